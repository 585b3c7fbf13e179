#pragma once
// The desktop shell as the core sees it: windows known by label, events to the pages, the
// status-bar menu, pop-up menus, dialogs, notifications, the URL opener, launch at login,
// monitors and the pointer. The core may call any method from any thread; an implementation
// carries the work out on its UI thread. Two implementations: gtk/ (the desktop) and headless/
// (records what was asked; tests and dure-cli).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace dure {

struct Point {
  double x = 0, y = 0;
};
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct WindowSpec {
  std::string label;
  std::string page;           // path inside the app's own pages ("index.html"), or an outside URL
  bool outside_page = false;  // true for a page that is not the app's own (no bridge at all)
  std::string title;
  double width = 0, height = 0;                       // logical units
  std::optional<std::pair<double, double>> position;  // logical; centred when absent
  bool visible = false;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool transparent = false;
  // false: the page is painted without GL compositing even under automation (small windows that
  // animate: no GL driver and no layer buffers in the web process for them). Outside automation
  // no page is composited.
  bool gpu_compositing = true;
  bool always_on_top = false;
  bool focus = true;  // may take the keyboard focus
  bool skip_taskbar = false;
  bool all_workspaces = false;
  // Where the window takes the mouse while it takes it at all, in logical units inside the
  // window; the whole window when absent. Elsewhere clicks reach the windows behind it.
  std::optional<Rect> input_region;
  // The title bar lies over the page (when decorated): no strip above the page, the window
  // buttons float over its top-left corner, and the page's drag regions move the window.
  bool title_bar_overlay = false;
  // For a window with an outside page: asked on the UI thread, before the first load and for
  // every navigation after it, with the address about to load; false refuses the navigation.
  std::function<bool(const std::string& url)> navigation_guard;
};

struct WindowEvent {
  // Seen: whether any of the window can be seen changed (it was mapped or unmapped, minimized or
  // brought back, moved to another workspace, wholly covered or uncovered).
  enum class Kind { FocusGained, FocusLost, CloseRequested, Resized, Moved, Destroyed, Seen };
  Kind kind;
  double width = 0, height = 0;  // physical pixels, for Resized
  bool seen = false;             // for Seen
};

// The largest picture taken from the clipboard (the pages refuse larger files too).
inline constexpr size_t kClipboardPictureBytes = 20000000;
// Failures of clipboard_png.
inline constexpr char kClipboardPictureTooBig[] = "图片太大了，截个图再发";
inline constexpr char kClipboardPictureUnreadable[] = "剪贴板里的图片读不出来，截个图再粘贴";

// What a message dialog tells: its icon and how the desktop announces it.
enum class DialogKind { Information, Error };

struct MenuItem {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

struct Monitor {
  Rect frame;      // physical pixels
  Rect work_area;  // physical pixels
  double scale = 1;
  bool primary = false;
};

class PetNative;

// Outcome of a shell operation that may fail with a system text.
struct ShellResult {
  bool ok = true;
  std::string error;
  static ShellResult success() { return {}; }
  static ShellResult failure(std::string text) { return {false, std::move(text)}; }
};

// How a command call is answered: exactly once, with a JSON value or an error text.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  static Reply of(Json v) { return {true, std::move(v), {}}; }
  static Reply fail(std::string text) { return {false, nullptr, std::move(text)}; }
};
using Responder = std::function<void(const Reply&)>;

// What the core gives the shell to call back. All of them run on the UI thread.
struct ShellHandlers {
  // A page called a command of the helper. Returns false when the name is not a command (the
  // shell then rejects the call with its not-found text).
  std::function<bool(const std::string& window, const std::string& name, Json args,
                     Responder respond)>
      invoke;
  std::function<void(const std::string& window, const WindowEvent& event)> window_event;
  std::function<void(const std::string& item_id)> menu_event;
  std::function<void(const std::string& action_id)> notification_action;
  std::function<void(const std::vector<std::string>& urls)> deep_links;
  std::function<void()> reopen;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_handlers(ShellHandlers handlers) = 0;

  // Windows.
  virtual ShellResult create_window(const WindowSpec& spec) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  virtual ShellResult show_window(const std::string& label) = 0;
  virtual ShellResult hide_window(const std::string& label) = 0;
  virtual ShellResult unminimize_window(const std::string& label) = 0;
  virtual ShellResult focus_window(const std::string& label) = 0;
  virtual ShellResult close_window(const std::string& label) = 0;
  virtual std::optional<bool> is_window_visible(const std::string& label) = 0;
  virtual std::optional<bool> is_window_minimized(const std::string& label) = 0;
  virtual std::optional<double> window_scale(const std::string& label) = 0;
  // Top-left corner of the content area on the desktop, physical pixels.
  virtual std::optional<Point> window_inner_position(const std::string& label) = 0;
  // Outer frame on the desktop (the window manager's frame included), physical pixels.
  virtual std::optional<Rect> window_outer_frame(const std::string& label) = 0;
  // The monitor the window is on; none when it is on none.
  virtual std::optional<Monitor> window_monitor(const std::string& label) = 0;
  virtual ShellResult move_window(const std::string& label, Point logical) = 0;
  virtual ShellResult resize_window(const std::string& label, double w, double h) = 0;
  virtual ShellResult set_ignore_mouse(const std::string& label, bool ignore) = 0;
  virtual ShellResult navigate_window(const std::string& label, const std::string& url) = 0;

  // Events to the pages. emit reaches every window that shows the app's own pages; emit_to one
  // such window by label. Windows with an outside page never receive events.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;

  // Status-bar icon with its menu.
  virtual ShellResult create_tray(const std::string& tooltip,
                                  const std::vector<MenuItem>& items) = 0;
  virtual ShellResult set_menu_text(const std::string& item_id, const std::string& text) = 0;
  virtual ShellResult set_menu_checked(const std::string& item_id, bool checked) = 0;
  virtual ShellResult set_tray_tooltip(const std::string& text) = 0;
  virtual ShellResult set_tray_title(const std::string& text) = 0;
  // A native pop-up menu over a window, at the pointer; choices reach the menu handler.
  virtual ShellResult popup_menu(const std::string& window, const std::vector<MenuItem>& items) = 0;

  // Message dialogs, modal over the window `parent` when it exists (else on their own), drawn as
  // the kind says: answers the index of the chosen button, or none when closed otherwise.
  virtual std::optional<int> message_dialog(const std::string& parent, DialogKind kind,
                                            const std::string& title, const std::string& text,
                                            const std::vector<std::string>& buttons) = 0;
  // Desktop notification; a click on it reaches the notification handler as "tap".
  virtual ShellResult notify(const std::string& title, const std::string& body) = 0;
  // Opens an address with the default handler.
  virtual ShellResult open_url(const std::string& url) = 0;
  // The picture on the clipboard as PNG bytes (the clipboard's own PNG when it offers one, else
  // its picture encoded as PNG), at most kClipboardPictureBytes; none when it holds no picture.
  // Fails with a ready-to-show text. Waits for the clipboard's owner; never on the main thread.
  virtual Result<std::optional<std::string>> clipboard_png() = 0;

  // Launch at login.
  virtual std::optional<bool> autostart_enabled() = 0;
  virtual ShellResult set_autostart(bool on) = 0;

  // Monitors and the pointer.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Point> cursor_position() = 0;  // physical pixels on the desktop

  // The desktop pet's native window steps and the window server's list (platform/pet_native.h).
  virtual PetNative& pet_native() = 0;

  // URLs the process was opened with.
  virtual std::vector<std::string> startup_urls() = 0;

  // The single-instance hand-over socket: released right before a restart starts the new
  // process (which must become the running instance), taken back when that start failed.
  virtual void release_instance() {}
  virtual bool reclaim_instance() { return true; }

  // Runs a function on the UI thread (at once when called there).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the process with the code, after flushing standard streams.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace dure
