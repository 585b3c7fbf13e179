/*
 * Builds the JavaScript that gives a page its window.__DURE__ object. A call made there is turned
 * into JSON text, posted over the WebKit message handler and settled by the answer: the promise
 * resolves with the value or rejects with the error. Listeners live in the page alone: listen adds
 * its handler once the native side has agreed, so an event delivered before that answer does not
 * reach it. deliver, exposed as window.__DURE_EVENT__, hands a native event to each handler of
 * that name; a handler that throws is logged and the others still run.
 */
#include "platform/bridge/page_bridge.h"

namespace dure {

namespace {

// Runs at document start in the top frame of the app's own pages, before any page script. The
// native side answers each message with {"ok": true, "value": ...} or {"ok": false, "error": ...}
// as JSON text; it decides on its own (window label, current origin, grants) what may run.
constexpr const char* kBridge = R"JS(
(function () {
  'use strict';
  if (window.__DURE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.dure;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const label = __LABEL__;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return Promise.resolve(post(message)).then(function (answer) {
      const a = JSON.parse(answer);
      if (a.ok) return a.value;
      throw a.error;
    });
  }

  const listeners = new Map();
  let nextId = 1;
  function listen(event, handler) {
    return invoke('event|listen', { event: event }).then(function () {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler: handler });
      return function unlisten() {
        if (!listeners.delete(id)) return;
        invoke('event|unlisten', { event: event }).catch(function () {});
      };
    });
  }
  function deliver(event, payload) {
    listeners.forEach(function (l) {
      if (l.event !== event) return;
      try {
        l.handler({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  const api = Object.freeze({
    label: label,
    invoke: invoke,
    listen: listen,
    emit: function (event, payload) {
      return invoke('event|emit', { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return invoke('event|emit_to', {
        target: target, event: event, payload: payload === undefined ? null : payload });
    },
  });
  Object.defineProperty(window, '__DURE__', { value: api, enumerable: true });
  Object.defineProperty(window, '__DURE_EVENT__', { value: deliver });

  // An element marked data-drag-region moves the window on a primary-button press.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    invoke('window|start_dragging', {}).catch(function () {});
  }, true);
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string script = kBridge;
  const std::string token = "__LABEL__";
  script.replace(script.find(token), token.size(), Json(label).dump(-1, ' ', true));
  return script;
}

}  // namespace dure
