#pragma once
// The page bridge: how the app's own pages talk to the helper, the same for every shell.
//
// A page posts a message {"cmd": <name>, "args": {...}} and gets exactly one answer,
// {"ok": true, "value": ...} or {"ok": false, "error": <text>}, as JSON text. Events reach a
// page as a script that calls window.__DURE_EVENT__(<event>, <payload>). The shell only carries
// the raw messages and runs the scripts; the bridge decides: the calling window must show the
// app's own pages, its current origin must be the app's (the window's, not what the page says
// about itself), and a built-in operation needs the window's grant. Windows that show anything
// else (an outside page such as "pay", or an app window whose page went elsewhere) call nothing
// and hear no event.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge/page_access.h"
#include "platform/json.h"
#include "platform/shell.h"

namespace dure {

// A window as the bridge sees it.
struct PageWindow {
  std::string label;
  bool app_page = false;  // shows the app's own pages: it carries the bridge
  std::string origin;     // of the page it shows now
};

// One event for one window.
struct PageEvent {
  std::string target;  // "" when it went to every window
  std::string event;
  Json payload;
  std::string script;  // what runs in the page
};

// What the bridge asks of the shell that carries it, on the shell's UI thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual std::vector<PageWindow> page_windows() = 0;
  // Runs the event's script in the window's page.
  virtual void deliver(const std::string& label, const PageEvent& event) = 0;
  // The built-in window operations, for a window that exists.
  virtual bool window_visible(const std::string& label) = 0;
  virtual bool window_minimized(const std::string& label) = 0;
  virtual double window_scale_factor(const std::string& label) = 0;
  // As the window's own close button: the core hears CloseRequested and may hide the window
  // instead; a window still visible afterwards closes.
  virtual void request_close(const std::string& label) = 0;
  // "light", "dark", or none for the system's own choice.
  virtual void set_theme(const std::optional<std::string>& theme) = 0;
  virtual void start_dragging(const std::string& label) = 0;
};

// Takes one answer text; may be called from any thread.
using PageAnswer = std::function<void(const std::string& text)>;

class PageBridge {
 public:
  PageBridge(PageHost& host, PageAccess access);

  // The helper's commands (ShellHandlers::invoke).
  void set_invoke(decltype(ShellHandlers::invoke) invoke);

  // A message from the page of the window with this label. The answer comes exactly once: before
  // return, or later from any thread for a command that runs as a task; a command that drops
  // its responder unanswered is answered "no answer".
  void receive(const std::string& label, std::string_view message, PageAnswer answer);

  // An event to every window that may hear it now, or to the one with this label.
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);

  // The guard on every event: the window shows the app's own pages at the app's origin.
  static bool hears_events(const PageWindow& window);

 private:
  Reply builtin(const std::string& label, const std::string& name, const Json& args);
  void send(const std::string& target, const std::string& event, const Json& payload);

  PageHost& host_;
  PageAccess access_;
  decltype(ShellHandlers::invoke) invoke_;
};

// {"ok":true,"value":...} or {"ok":false,"error":"..."}
std::string reply_text(const Reply& reply);
// The script that hands an event to a page.
std::string event_script(const std::string& event, const Json& payload);
// The page side of the bridge, run at document start in the app's own pages of the window with
// this label: window.__DURE__ (invoke, listen, emit, emitTo) over the WebKit message handler
// "dure".
std::string bridge_script(const std::string& label);

}  // namespace dure
