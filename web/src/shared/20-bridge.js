// The way to the core, the same on every page. Inside the app the shell puts its bridge into the
// page before any script runs; a page on the app's own scheme without it is broken and must say
// so instead of showing made-up data. Only a page opened outside the app (an ordinary browser)
// runs in demo mode, and only where a demo back end is joined in.

const HOST =
    window.__DURE__ && typeof window.__DURE__.invoke === 'function' ? window.__DURE__ : null;
const APP_SCHEME = 'dure:';
const ON_APP_SCHEME = String(document.URL).startsWith(APP_SCHEME);
const DEMO = !HOST && !ON_APP_SCHEME;
const NO_BRIDGE = '页面没连上 DUre，退出 DUre 再打开试试';
const NO_DEMO = '这个页面要在 DUre 里打开';

// A rejection is always one ready-to-show text, whatever the bridge threw.
function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

function call(cmd, args = {}) {
  if (HOST) {
    return new Promise(resolve => resolve(HOST.invoke(cmd, args))).catch(e => {
      throw errorText(e);
    });
  }
  if (DEMO) return demoBackend(cmd, args);
  return Promise.reject(NO_BRIDGE);
}

// A command whose outcome the page does not need: not waited for, failures ignored.
function fire(cmd, args) {
  call(cmd, args).catch(() => {});
}

// Demo switch point: outside the app every call goes here. The demo back end (`demoCall`, with
// the host's invoke contract) is a source file of its own.
function demoBackend(cmd, args) {
  if (typeof demoCall === 'function') return demoCall(cmd, args);
  return Promise.reject(NO_DEMO);
}

// Events from the core and the other pages; only the host delivers them. Settles once the
// handler is registered (or could not be).
function listen(event, handler) {
  if (!HOST || typeof HOST.listen !== 'function') return Promise.resolve();
  return Promise.resolve()
      .then(() => HOST.listen(event, e => handler(e ? e.payload : undefined)))
      .catch(() => {});
}

// Events to every page (emit) or to the page of one window (emitTo: "main", "pet", "petchat");
// not waited for, failures ignored.
function emit(event, payload) {
  if (!HOST || typeof HOST.emit !== 'function') return;
  Promise.resolve().then(() => HOST.emit(event, payload)).catch(() => {});
}
function emitTo(target, event, payload) {
  if (!HOST || typeof HOST.emitTo !== 'function') return;
  Promise.resolve().then(() => HOST.emitTo(target, event, payload)).catch(() => {});
}
