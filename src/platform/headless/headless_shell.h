#pragma once
// A shell without a screen: it keeps windows, the menu and launch at login as plain state and
// records every request of the core, in order, so tests and dure-cli can show what was asked.
// Pages talk to it through the same page bridge as on the desktop (platform/bridge): a test or
// dure-cli hands in a page's message for a window, and the bridge's own checks decide.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/bridge/page_bridge.h"
#include "platform/bridge/page_source.h"
#include "platform/pet_native.h"
#include "platform/shell.h"

namespace dure {

// Thrown by HeadlessShell::exit_process so a test can see the exit code.
struct ProcessExit : std::runtime_error {
  int code;
  explicit ProcessExit(int c) : std::runtime_error("process exit"), code(c) {}
};

class HeadlessShell : public Shell {
 public:
  // pages: the app's own page files (they outlive the shell); windows of the app's own pages
  // are made only for pages built in, so without them only outside pages open. access: who may
  // call what from a page.
  explicit HeadlessShell(const PageSource* pages = nullptr, PageAccess access = {});
  ~HeadlessShell() override;

  struct WindowState {
    WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool ignore_mouse = false;
    double scale = 1;
    Point inner_position{100, 100};  // also the outer frame's corner: no frames here
    std::optional<std::pair<double, double>> outer_size;  // physical: asked size x scale
    int64_t number = 0;  // the window number a native panel step answers
    std::string url;
    std::string origin;  // of the page the window shows now
  };
  struct Emitted {
    std::string target;  // "" for every window
    std::string event;
    Json payload;
  };

  void set_handlers(ShellHandlers handlers) override;
  const ShellHandlers& handlers() const { return handlers_; }

  ShellResult create_window(const WindowSpec& spec) override;
  bool window_exists(const std::string& label) override;
  ShellResult show_window(const std::string& label) override;
  ShellResult hide_window(const std::string& label) override;
  ShellResult unminimize_window(const std::string& label) override;
  ShellResult focus_window(const std::string& label) override;
  ShellResult close_window(const std::string& label) override;
  std::optional<bool> is_window_visible(const std::string& label) override;
  std::optional<bool> is_window_minimized(const std::string& label) override;
  std::optional<double> window_scale(const std::string& label) override;
  std::optional<Point> window_inner_position(const std::string& label) override;
  std::optional<Rect> window_outer_frame(const std::string& label) override;
  std::optional<Monitor> window_monitor(const std::string& label) override;
  ShellResult move_window(const std::string& label, Point logical) override;
  ShellResult resize_window(const std::string& label, double w, double h) override;
  ShellResult set_ignore_mouse(const std::string& label, bool ignore) override;
  ShellResult navigate_window(const std::string& label, const std::string& url) override;

  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override;

  ShellResult create_tray(const std::string& tooltip, const std::vector<MenuItem>& items) override;
  ShellResult set_menu_text(const std::string& item_id, const std::string& text) override;
  ShellResult set_menu_checked(const std::string& item_id, bool checked) override;
  ShellResult set_tray_tooltip(const std::string& text) override;
  ShellResult set_tray_title(const std::string& text) override;
  ShellResult popup_menu(const std::string& window, const std::vector<MenuItem>& items) override;

  std::optional<int> message_dialog(const std::string& parent, DialogKind kind,
                                    const std::string& title, const std::string& text,
                                    const std::vector<std::string>& buttons) override;
  ShellResult notify(const std::string& title, const std::string& body) override;
  ShellResult open_url(const std::string& url) override;
  Result<std::optional<std::string>> clipboard_png() override;

  std::optional<bool> autostart_enabled() override;
  ShellResult set_autostart(bool on) override;

  std::vector<Monitor> monitors() override;
  std::optional<Point> cursor_position() override;
  std::vector<std::string> startup_urls() override;

  // Records the pet's native steps as calls ({"op": "make_panel", "window": ...}; order_above
  // with "above"); its window list is whatever set_server_windows gave, and each of those calls
  // counts as a change for watch_windows.
  PetNative& pet_native() override;

  void release_instance() override;
  bool reclaim_instance() override;
  void run_on_main(std::function<void()> fn) override;
  [[noreturn]] void exit_process(int code) override;

  // A page's message from the window with this label, through the page bridge: the answer text
  // ({"ok":...}), or none when none came within the limit.
  std::optional<std::string> page_call(const std::string& label, const std::string& message,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30));
  // As if the window's page had gone to another origin.
  void set_page_origin(const std::string& label, const std::string& origin);

  // Inspection and scripting for tests.
  std::vector<Json> calls() const;       // every request, in order: {"op": ..., ...}
  std::vector<Emitted> emitted() const;  // every event the core sent, in order
  // The events that reached one window's page through the bridge, in order.
  std::vector<Emitted> received(const std::string& label) const;
  std::vector<MenuItem> tray_items() const;
  std::string tray_tooltip() const;
  std::string tray_title() const;
  std::optional<WindowState> window(const std::string& label) const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  void clear_records();

  void set_startup_urls(std::vector<std::string> urls);
  // What clipboard_png answers (none at first).
  void set_clipboard_png(Result<std::optional<std::string>> answer);
  void set_autostart_state(std::optional<bool> state);  // none: the question fails
  void set_open_failure(std::optional<std::string> error);
  void set_cursor(std::optional<Point> p);
  void set_monitors(std::vector<Monitor> m);
  void set_dialog_answer(std::optional<int> answer);
  void set_minimized(const std::string& label, bool minimized);
  // As if the window had come into view or gone out of it (covered, minimized, unmapped): the
  // window-event handler gets Seen with the flag; recorded as {"op": "seen", ...}.
  void set_window_seen(const std::string& label, bool seen);
  void set_window_scale(const std::string& label, double scale);
  void set_inner_position(const std::string& label, Point p);
  void set_outer_size(const std::string& label, double width, double height);  // physical
  // The window server's list (front-most first); none: the server gives no list.
  void set_server_windows(std::optional<std::vector<ServerWindow>> windows);
  // When set, every emitted event is also written as one JSON line to this sink.
  void set_event_sink(std::function<void(const Emitted&)> sink);

 private:
  class Host;
  class Native;
  void record(Json call);
  ShellResult need(const std::string& label, const char* op);

  mutable std::recursive_mutex mu_;
  const PageSource* pages_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<Native> native_;
  std::optional<std::vector<ServerWindow>> server_windows_;
  std::function<void()> windows_changed_;
  int64_t next_number_ = 0x3a00001;
  ShellHandlers handlers_;
  std::map<std::string, WindowState> windows_;
  std::vector<Json> calls_;
  std::vector<Emitted> emitted_;
  std::map<std::string, std::vector<Emitted>> received_;
  std::vector<MenuItem> tray_;
  bool tray_created_ = false;
  std::string tray_tooltip_, tray_title_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::string>> notes_;
  std::vector<std::string> startup_urls_;
  Result<std::optional<std::string>> clipboard_png_{std::nullopt};
  std::optional<bool> autostart_ = false;
  std::optional<std::string> open_failure_;
  std::optional<Point> cursor_;
  std::vector<Monitor> monitors_{Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, true}};
  std::optional<int> dialog_answer_;
  std::function<void(const Emitted&)> sink_;
};

}  // namespace dure
