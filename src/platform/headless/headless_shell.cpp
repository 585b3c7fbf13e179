/*
 * Answers the app's requests to its desktop out of one set of fields, guarded by a recursive mutex
 * so that a method can call another while holding it. A request is logged first and then applied,
 * so failed ones show in the log too, while plain window queries leave no trace. Page messages
 * enter by page_call and go through the bridge, which sees the shell through Host; events travel
 * back from emit through the bridge to Host, which files them per window. Callbacks for window
 * events, emitted events and window-list changes are copied under the lock and called after that
 * scope ends.
 */
#include "platform/headless/headless_shell.h"

#include <condition_variable>

#include "platform/url.h"

namespace dure {

using Lock = std::lock_guard<std::recursive_mutex>;

// What the page bridge sees of this shell: its windows as plain state.
class HeadlessShell::Host : public PageHost {
 public:
  explicit Host(HeadlessShell& shell) : s_(shell) {}

  std::vector<PageWindow> page_windows() override {
    Lock l(s_.mu_);
    std::vector<PageWindow> out;
    // The second field is true for a window of the app's own pages, the reverse of outside_page.
    for (const auto& [label, w] : s_.windows_)
      out.push_back({label, !w.spec.outside_page, w.origin});
    return out;
  }

  // A delivery made from within emit or emit_to locks the mutex a second time on the same thread,
  // which only a recursive mutex allows. The label is not checked, so events can be filed for a
  // window that is gone.
  void deliver(const std::string& label, const PageEvent& e) override {
    Lock l(s_.mu_);
    s_.received_[label].push_back({e.target, e.event, e.payload});
  }

  // window() hands back a copy made under the lock, so the field can be read afterwards without
  // holding it. An unknown label reads as not visible.
  bool window_visible(const std::string& label) override {
    auto w = s_.window(label);
    return w && w->visible;
  }
  bool window_minimized(const std::string& label) override {
    auto w = s_.window(label);
    return w && w->minimized;
  }
  double window_scale_factor(const std::string& label) override {
    auto w = s_.window(label);
    return w ? w->scale : 1.0;
  }

  // Asks the handler first, then closes. A closed window leaves two entries in the log,
  // "request_close" and then "close"; a hidden one leaves no "close" from here.
  void request_close(const std::string& label) override {
    decltype(ShellHandlers::window_event) handler;
    {
      Lock l(s_.mu_);
      s_.record({{"op", "request_close"}, {"window", label}});
      handler = s_.handlers_.window_event;
    }
    // Called outside the scope above, so this method holds no lock while the handler works. The
    // check that follows reads the state anew: a window that the handler already closed gives no
    // value, counts as not visible and is not closed twice.
    if (handler) handler(label, {WindowEvent::Kind::CloseRequested});
    // The window closes unless the handler hid it.
    if (s_.is_window_visible(label).value_or(false)) s_.close_window(label);
  }

  // Only logged, with no theme kept; an absent theme is written as JSON null.
  void set_theme(const std::optional<std::string>& theme) override {
    Lock l(s_.mu_);
    s_.record({{"op", "set_theme"}, {"theme", theme ? Json(*theme) : Json(nullptr)}});
  }

  void start_dragging(const std::string& label) override {
    Lock l(s_.mu_);
    s_.record({{"op", "start_dragging"}, {"window", label}});
  }

 private:
  HeadlessShell& s_;
};

// The pet's native steps, recorded; every step of a window that exists succeeds.
class HeadlessShell::Native : public PetNative {
 public:
  explicit Native(HeadlessShell& shell) : s_(shell) {}

  // Gives the number that create_window assigned. Zero means no such window and cannot clash with
  // a real one, since the numbering starts above zero and counts up.
  int64_t make_panel(const std::string& label) override {
    Lock l(s_.mu_);
    s_.record({{"op", "make_panel"}, {"window", label}});
    auto it = s_.windows_.find(label);
    return it == s_.windows_.end() ? 0 : it->second.number;
  }
  void make_key_panel(const std::string& label) override { step("make_key_panel", label); }
  void disable_occlusion_detection(const std::string& label) override {
    step("disable_occlusion_detection", label);
  }
  void rejoin_current_space(const std::string& label) override {
    step("rejoin_current_space", label);
  }
  // Logs the request without reordering anything: the list from window_list stays as it was
  // scripted.
  void order_above(const std::string& label, int64_t number) override {
    Lock l(s_.mu_);
    s_.record({{"op", "order_above"}, {"window", label}, {"above", number}});
  }
  bool has_native_window(const std::string& label) override { return s_.window_exists(label); }
  std::optional<std::vector<ServerWindow>> window_list() override {
    Lock l(s_.mu_);
    return s_.server_windows_;
  }
  // Holds one callback at a time, so a second call replaces the first. It is run by
  // set_server_windows.
  bool watch_windows(std::function<void()> changed) override {
    Lock l(s_.mu_);
    s_.record({{"op", "watch_windows"}});
    s_.windows_changed_ = std::move(changed);
    return true;
  }

 private:
  // Logs the step under its name without looking the window up, so a step for an unknown label is
  // logged as well.
  void step(const char* op, const std::string& label) {
    Lock l(s_.mu_);
    s_.record({{"op", op}, {"window", label}});
  }
  HeadlessShell& s_;
};

// The bridge is built on *host_, so host_ must be declared before bridge_ in the class: members
// are initialised in declaration order, whatever the order here. Host and Native only store the
// reference to the shell, whose remaining members are not yet built at that point.
HeadlessShell::HeadlessShell(const PageSource* pages, PageAccess access)
    : pages_(pages),
      host_(std::make_unique<Host>(*this)),
      bridge_(std::make_unique<PageBridge>(*host_, std::move(access))),
      native_(std::make_unique<Native>(*this)) {}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::set_handlers(ShellHandlers handlers) {
  Lock l(mu_);
  // Must come before the move below, which would leave handlers.invoke in an unspecified state.
  bridge_->set_invoke(handlers.invoke);
  handlers_ = std::move(handlers);
}

// Turns the bridge's callback into a blocking call. It does not take the shell's lock, so an
// answer worked out on another thread can still use the shell while this one waits.
std::optional<std::string> HeadlessShell::page_call(const std::string& label,
                                                    const std::string& message,
                                                    std::chrono::milliseconds limit) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> text;
  };
  // Shared with the callback, because an answer may arrive after the limit, when this call has
  // returned; the callback's own reference keeps the mutex and the text alive until then.
  auto waiter = std::make_shared<Waiter>();
  bridge_->receive(label, message, [waiter](const std::string& text) {
    std::lock_guard<std::mutex> l(waiter->mu);
    // The first answer stands; a later one is ignored.
    if (!waiter->text) waiter->text = text;
    waiter->cv.notify_all();
  });
  // Locked only after receive has returned. This mutex is not recursive, so holding it earlier
  // would deadlock if the bridge answered within that call.
  std::unique_lock<std::mutex> l(waiter->mu);
  // The predicate is tested before waiting, so an answer that is already there returns at once,
  // and a spurious wake-up goes back to waiting.
  waiter->cv.wait_for(l, limit, [&] { return waiter->text.has_value(); });
  return waiter->text;
}

void HeadlessShell::set_page_origin(const std::string& label, const std::string& origin) {
  Lock l(mu_);
  // The count check matters here and in the setters below: indexing the map with an unknown label
  // would create an empty window.
  if (windows_.count(label)) windows_[label].origin = origin;
}

// Takes no lock itself; callers must hold mu_, which also keeps the log in the order of the
// requests.
void HeadlessShell::record(Json call) { calls_.push_back(std::move(call)); }

// Common start of the window requests: logs first, then checks that the window exists. The caller
// must keep the lock from here through its own change, or the window could vanish in between.
ShellResult HeadlessShell::need(const std::string& label, const char* op) {
  record({{"op", op}, {"window", label}});
  if (!windows_.count(label)) return ShellResult::failure("window not found: " + label);
  return ShellResult::success();
}

// A duplicate label or a page that is not built in fails with the windows unchanged and no number
// used up, though the request is already in the log.
ShellResult HeadlessShell::create_window(const WindowSpec& spec) {
  Lock l(mu_);
  Json call{{"op", "create_window"}, {"window", spec.label}, {"page", spec.page}};
  if (spec.outside_page) {
    call["title"] = spec.title;
    call["width"] = spec.width;
    call["height"] = spec.height;
  }
  record(std::move(call));
  if (windows_.count(spec.label))
    return ShellResult::failure("a window with the label `" + spec.label + "` already exists");
  if (!spec.outside_page && !page_built_in(pages_, spec.page))
    return ShellResult::failure("asset not found: /" + spec.page);
  WindowState w;
  w.spec = spec;
  w.visible = spec.visible;
  w.url = spec.page;
  w.origin = spec.outside_page ? url_origin(spec.page) : kAppOrigin;
  w.number = next_number_++;
  // The guard runs under the lock and before the window is stored, so a guard that looks for this
  // label does not find it yet. A refusal still ends in success, with an empty url and the origin
  // "null".
  if (spec.navigation_guard && !spec.navigation_guard(spec.page)) {
    // The window stays, on no page.
    record({{"op", "refused"}, {"window", spec.label}, {"url", spec.page}});
    w.url.clear();
    w.origin = "null";
  }
  windows_[spec.label] = w;
  return ShellResult::success();
}

bool HeadlessShell::window_exists(const std::string& label) {
  Lock l(mu_);
  return windows_.count(label) > 0;
}

ShellResult HeadlessShell::show_window(const std::string& label) {
  Lock l(mu_);
  auto r = need(label, "show");
  if (r.ok) windows_[label].visible = true;
  return r;
}

ShellResult HeadlessShell::hide_window(const std::string& label) {
  Lock l(mu_);
  auto r = need(label, "hide");
  if (r.ok) {
    windows_[label].visible = false;
    // A hidden window loses the focus, and no other window gains it.
    windows_[label].focused = false;
  }
  return r;
}

ShellResult HeadlessShell::unminimize_window(const std::string& label) {
  Lock l(mu_);
  auto r = need(label, "unminimize");
  if (r.ok) windows_[label].minimized = false;
  return r;
}

ShellResult HeadlessShell::focus_window(const std::string& label) {
  Lock l(mu_);
  auto r = need(label, "focus");
  if (r.ok) {
    // Clearing every window first keeps at most one focused. Visibility and minimizing are left
    // alone.
    for (auto& [name, w] : windows_) w.focused = false;
    windows_[label].focused = true;
  }
  return r;
}

// Forgets the window's state but not the events filed under its label, which last until
// clear_records. The label can then be used again and gets a new number.
ShellResult HeadlessShell::close_window(const std::string& label) {
  Lock l(mu_);
  auto r = need(label, "close");
  if (r.ok) windows_.erase(label);
  return r;
}

// No value means no such window, as opposed to false for a hidden one. Minimizing is tracked
// apart, so a minimized window can still count as visible.
std::optional<bool> HeadlessShell::is_window_visible(const std::string& label) {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.visible;
}

std::optional<bool> HeadlessShell::is_window_minimized(const std::string& label) {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.minimized;
}

std::optional<double> HeadlessShell::window_scale(const std::string& label) {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.scale;
}

std::optional<Point> HeadlessShell::window_inner_position(const std::string& label) {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.inner_position;
}

std::optional<Rect> HeadlessShell::window_outer_frame(const std::string& label) {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const auto& w = it->second;
  // A size given by set_outer_size wins, even after a later resize. Otherwise the logical size is
  // scaled: 400 x 300 at scale 1.5 gives 600 x 450.
  auto [width, height] = w.outer_size.value_or(
      std::pair<double, double>{w.spec.width * w.scale, w.spec.height * w.scale});
  return Rect{w.inner_position.x, w.inner_position.y, width, height};
}

// The monitor whose frame holds the window's top-left corner.
std::optional<Monitor> HeadlessShell::window_monitor(const std::string& label) {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  Point p = it->second.inner_position;
  for (const auto& m : monitors_) {
    const Rect& f = m.frame;
    // The right and bottom edges are outside: on a 1920 wide monitor at 0, x = 1919 matches and x
    // = 1920 belongs to a neighbour, if there is one. Where frames overlap, the first in the list
    // wins.
    if (p.x >= f.x && p.x < f.x + f.w && p.y >= f.y && p.y < f.y + f.h) return m;
  }
  return std::nullopt;
}

ShellResult HeadlessShell::move_window(const std::string& label, Point logical) {
  Lock l(mu_);
  auto r = need(label, "move");
  if (r.ok) {
    auto& w = windows_[label];
    // Stored in physical pixels: (200, 100) at scale 1.5 becomes (300, 150). A later change of
    // scale does not convert it again.
    w.inner_position = {logical.x * w.scale, logical.y * w.scale};
  }
  return r;
}

ShellResult HeadlessShell::resize_window(const std::string& label, double width, double height) {
  Lock l(mu_);
  auto r = need(label, "resize");
  if (r.ok) {
    // The size stays logical here; window_outer_frame applies the scale when asked.
    windows_[label].spec.width = width;
    windows_[label].spec.height = height;
  }
  return r;
}

ShellResult HeadlessShell::set_ignore_mouse(const std::string& label, bool ignore) {
  Lock l(mu_);
  auto r = need(label, "ignore_mouse");
  if (r.ok) windows_[label].ignore_mouse = ignore;
  return r;
}

ShellResult HeadlessShell::navigate_window(const std::string& label, const std::string& url) {
  Lock l(mu_);
  auto r = need(label, "navigate");
  if (!r.ok) return r;
  // As on the desktop, a window of the app's own pages stays on the app's origin.
  auto& w = windows_[label];
  // A refused address leaves url and origin as they were, yet the result is still success; the
  // refusal shows only as a "refused" entry after "navigate".
  if (w.spec.navigation_guard && !w.spec.navigation_guard(url)) {
    record({{"op", "refused"}, {"window", label}, {"url", url}});
    return r;
  }
  w.url = url;
  if (w.spec.outside_page) w.origin = url_origin(url);
  return r;
}

// Logs the event, passes it to the bridge, then calls the sink. The log holds what was sent,
// whether or not a window received it.
void HeadlessShell::emit(const std::string& event, const Json& payload) {
  std::function<void(const Emitted&)> sink;
  Emitted e{"", event, payload};
  {
    Lock l(mu_);
    emitted_.push_back(e);
    sink = sink_;
    bridge_->emit(event, payload);
  }
  // Runs on the local copy, outside the scope above, so a sink may be replaced meanwhile without
  // disturbing this call.
  if (sink) sink(e);
}

// Same path as emit, for one label; the label is not checked against the windows, so the event is
// logged even when none has it.
void HeadlessShell::emit_to(const std::string& label, const std::string& event,
                            const Json& payload) {
  std::function<void(const Emitted&)> sink;
  Emitted e{label, event, payload};
  {
    Lock l(mu_);
    emitted_.push_back(e);
    sink = sink_;
    bridge_->emit_to(label, event, payload);
  }
  if (sink) sink(e);
}

ShellResult HeadlessShell::create_tray(const std::string& tooltip,
                                       const std::vector<MenuItem>& items) {
  Lock l(mu_);
  record({{"op", "create_tray"}});
  // A second call replaces the whole menu and the tooltip but keeps the title.
  tray_ = items;
  tray_tooltip_ = tooltip;
  tray_created_ = true;
  return ShellResult::success();
}

// Changes the first tray item with this id. An unknown id fails but is logged all the same.
ShellResult HeadlessShell::set_menu_text(const std::string& item_id, const std::string& text) {
  Lock l(mu_);
  record({{"op", "set_menu_text"}, {"id", item_id}, {"text", text}});
  for (auto& item : tray_)
    if (item.id == item_id) {
      item.text = text;
      return ShellResult::success();
    }
  return ShellResult::failure("menu item not found: " + item_id);
}

ShellResult HeadlessShell::set_menu_checked(const std::string& item_id, bool checked) {
  Lock l(mu_);
  record({{"op", "set_menu_checked"}, {"id", item_id}, {"checked", checked}});
  for (auto& item : tray_)
    if (item.id == item_id) {
      item.checked = checked;
      return ShellResult::success();
    }
  return ShellResult::failure("menu item not found: " + item_id);
}

ShellResult HeadlessShell::set_tray_tooltip(const std::string& text) {
  Lock l(mu_);
  record({{"op", "set_tray_tooltip"}, {"text", text}});
  tray_tooltip_ = text;
  return ShellResult::success();
}

ShellResult HeadlessShell::set_tray_title(const std::string& text) {
  Lock l(mu_);
  record({{"op", "set_tray_title"}, {"text", text}});
  tray_title_ = text;
  return ShellResult::success();
}

// Logs the id and text of the items and returns at once: no choice is made and no handler is
// called. The tray's own items are untouched.
ShellResult HeadlessShell::popup_menu(const std::string& window,
                                      const std::vector<MenuItem>& items) {
  Lock l(mu_);
  Json ids = Json::array();
  for (const auto& i : items) ids.push_back(Json{{"id", i.id}, {"text", i.text}});
  record({{"op", "popup_menu"}, {"window", window}, {"items", ids}});
  return ShellResult::success();
}

// Does not wait for anyone: the answer is the one set beforehand by set_dialog_answer, and none
// until then.
std::optional<int> HeadlessShell::message_dialog(const std::string& parent, DialogKind kind,
                                                 const std::string& title, const std::string& text,
                                                 const std::vector<std::string>& buttons) {
  Lock l(mu_);
  // The parent as the dialog gets it: only a window that exists.
  Json over = windows_.count(parent) ? Json(parent) : Json(nullptr);
  record({{"op", "message_dialog"},
          {"parent", over},
          {"kind", kind == DialogKind::Error ? "error" : "information"},
          {"title", title},
          {"text", text},
          {"buttons", buttons}});
  return dialog_answer_;
}

// The scripted answer is copied, not used up, so repeated calls give the same one.
Result<std::optional<std::string>> HeadlessShell::clipboard_png() {
  Lock l(mu_);
  record({{"op", "clipboard_png"}});
  return clipboard_png_;
}

void HeadlessShell::set_clipboard_png(Result<std::optional<std::string>> answer) {
  Lock l(mu_);
  clipboard_png_ = std::move(answer);
}

ShellResult HeadlessShell::notify(const std::string& title, const std::string& body) {
  Lock l(mu_);
  record({{"op", "notify"}, {"title", title}, {"body", body}});
  notes_.emplace_back(title, body);
  return ShellResult::success();
}

ShellResult HeadlessShell::open_url(const std::string& url) {
  Lock l(mu_);
  record({{"op", "open_url"}, {"url", url}});
  // With a failure set, the attempt appears in calls() but not in opened_urls().
  if (open_failure_) return ShellResult::failure(*open_failure_);
  opened_.push_back(url);
  return ShellResult::success();
}

// Unlike the window queries, this question is logged.
std::optional<bool> HeadlessShell::autostart_enabled() {
  Lock l(mu_);
  record({{"op", "autostart_enabled"}});
  return autostart_;
}

ShellResult HeadlessShell::set_autostart(bool on) {
  Lock l(mu_);
  record({{"op", "set_autostart"}, {"on", on}});
  // Also replaces a scripted "no answer", so the question succeeds from then on.
  autostart_ = on;
  return ShellResult::success();
}

std::vector<Monitor> HeadlessShell::monitors() {
  Lock l(mu_);
  return monitors_;
}

std::optional<Point> HeadlessShell::cursor_position() {
  Lock l(mu_);
  return cursor_;
}

PetNative& HeadlessShell::pet_native() { return *native_; }

std::vector<std::string> HeadlessShell::startup_urls() {
  Lock l(mu_);
  return startup_urls_;
}

void HeadlessShell::release_instance() {
  Lock l(mu_);
  record({{"op", "release_instance"}});
}

bool HeadlessShell::reclaim_instance() {
  Lock l(mu_);
  record({{"op", "reclaim_instance"}});
  return true;
}

// Runs fn at once on the calling thread and returns when it is done. fn may call the shell, as the
// mutex is recursive, but must not wait for another thread that needs the shell, because the lock
// is held throughout.
void HeadlessShell::run_on_main(std::function<void()> fn) {
  // One "main thread": calls are serialised under the shell's lock.
  Lock l(mu_);
  fn();
}

// Logs the exit before throwing, so the entry is there for whoever catches ProcessExit. The inner
// scope releases this method's lock before the throw.
void HeadlessShell::exit_process(int code) {
  {
    Lock l(mu_);
    record({{"op", "exit"}, {"code", code}});
  }
  throw ProcessExit(code);
}

std::vector<Json> HeadlessShell::calls() const {
  Lock l(mu_);
  return calls_;
}
std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
  Lock l(mu_);
  return emitted_;
}
std::vector<HeadlessShell::Emitted> HeadlessShell::received(const std::string& label) const {
  Lock l(mu_);
  auto it = received_.find(label);
  return it == received_.end() ? std::vector<Emitted>{} : it->second;
}
std::vector<MenuItem> HeadlessShell::tray_items() const {
  Lock l(mu_);
  return tray_;
}
std::string HeadlessShell::tray_tooltip() const {
  Lock l(mu_);
  return tray_tooltip_;
}
std::string HeadlessShell::tray_title() const {
  Lock l(mu_);
  return tray_title_;
}
// A snapshot: later changes to the window do not show in it, nor do changes to it reach the shell.
std::optional<HeadlessShell::WindowState> HeadlessShell::window(const std::string& label) const {
  Lock l(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
std::vector<std::string> HeadlessShell::opened_urls() const {
  Lock l(mu_);
  return opened_;
}
std::vector<std::pair<std::string, std::string>> HeadlessShell::notifications() const {
  Lock l(mu_);
  return notes_;
}
// Empties only the logs. Windows, tray, handlers and scripted answers stay, so a test can set up
// first and then check just what follows.
void HeadlessShell::clear_records() {
  Lock l(mu_);
  calls_.clear();
  emitted_.clear();
  received_.clear();
  opened_.clear();
  notes_.clear();
}
void HeadlessShell::set_startup_urls(std::vector<std::string> urls) {
  Lock l(mu_);
  startup_urls_ = std::move(urls);
}
void HeadlessShell::set_autostart_state(std::optional<bool> state) {
  Lock l(mu_);
  autostart_ = state;
}
// No value lets open_url succeed again.
void HeadlessShell::set_open_failure(std::optional<std::string> error) {
  Lock l(mu_);
  open_failure_ = std::move(error);
}
void HeadlessShell::set_cursor(std::optional<Point> p) {
  Lock l(mu_);
  cursor_ = p;
}
void HeadlessShell::set_monitors(std::vector<Monitor> m) {
  Lock l(mu_);
  monitors_ = std::move(m);
}
void HeadlessShell::set_dialog_answer(std::optional<int> answer) {
  Lock l(mu_);
  dialog_answer_ = answer;
}
// Changes the state silently; the window-event handler hears nothing, unlike with set_window_seen.
void HeadlessShell::set_minimized(const std::string& label, bool minimized) {
  Lock l(mu_);
  if (windows_.count(label)) windows_[label].minimized = minimized;
}
// Only reports: the stored visible and minimized flags do not change, and the label need not
// belong to a window.
void HeadlessShell::set_window_seen(const std::string& label, bool seen) {
  decltype(ShellHandlers::window_event) handler;
  {
    Lock l(mu_);
    record({{"op", "seen"}, {"window", label}, {"seen", seen}});
    handler = handlers_.window_event;
  }
  WindowEvent ev{WindowEvent::Kind::Seen};
  ev.seen = seen;
  if (handler) handler(label, ev);
}
// The stored position is physical and stays put, while a frame size worked out from the logical
// size grows or shrinks with the scale.
void HeadlessShell::set_window_scale(const std::string& label, double scale) {
  Lock l(mu_);
  if (windows_.count(label)) windows_[label].scale = scale;
}
void HeadlessShell::set_inner_position(const std::string& label, Point p) {
  Lock l(mu_);
  if (windows_.count(label)) windows_[label].inner_position = p;
}
void HeadlessShell::set_outer_size(const std::string& label, double width, double height) {
  Lock l(mu_);
  if (windows_.count(label)) windows_[label].outer_size = std::pair<double, double>{width, height};
}
// The list is stored before the callback runs, so a callback that asks for window_list gets the
// new one. It runs even when the list is the same as before or absent.
void HeadlessShell::set_server_windows(std::optional<std::vector<ServerWindow>> windows) {
  std::function<void()> changed;
  {
    Lock l(mu_);
    server_windows_ = std::move(windows);
    changed = windows_changed_;
  }
  if (changed) changed();
}
void HeadlessShell::set_event_sink(std::function<void(const Emitted&)> sink) {
  Lock l(mu_);
  sink_ = std::move(sink);
}

}  // namespace dure
