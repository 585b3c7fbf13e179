#pragma once
// The GTK shell's own state, shared by its units: gtk_shell.cpp (start, the main loop, threads),
// gtk_windows.cpp (windows and their events), gtk_pages.cpp (the app's scheme, navigation, the
// page bridge's messages and events), gtk_menus.cpp (the status-bar icon and menus) and
// gtk_desktop.cpp (dialogs, notifications, the opener, launch at login, monitors, the pointer).
// Everything here lives on the GTK main thread.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/bridge/page_bridge.h"
#include "platform/bridge/page_source.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/pet_native.h"

namespace dure::gtk {

struct Window {
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool app_page = false;  // shows the app's own pages: bridge, events, app origin only
  bool iconified = false;
  // What may be seen of the window: mapped, and not wholly covered (X visibility events; with a
  // compositor the server reports every window as uncovered). `seen` is the last state reported.
  bool mapped = false;
  bool covered = false;
  bool seen = false;
  bool key_panel = false;       // a pet panel that takes the focus when shown (gtk_pet.cpp)
  int width = -1, height = -1;  // last reported size, logical
  GtkShell::Impl* shell = nullptr;
};

struct MenuEntry {
  GtkWidget* item = nullptr;
  gulong handler = 0;
};

// A monitor in physical pixels (gtk_desktop.cpp).
Monitor monitor_of(GdkMonitor* m);

}  // namespace dure::gtk

namespace dure {

struct GtkShell::Impl : PageHost {
  using Window = gtk::Window;

  Settings settings;
  const PageSource& pages;
  std::vector<std::string> args;
  std::filesystem::path executable;
  SingleInstance instance;
  ShellHandlers handlers;
  PageBridge bridge;
  std::thread::id main_thread;
  std::string main_label;  // the window automation sessions drive

  WebKitWebContext* web_context = nullptr;
  WebKitSettings* plain_settings = nullptr;  // of the views painted without GL compositing
  bool skip_gl_check = false;  // WebKit's GL check is switched off until the settings are made
  std::map<std::string, std::unique_ptr<Window>> windows;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::map<std::string, gtk::MenuEntry> tray_items;
  std::string icon_file;
  bool notify_ready = false;
  std::unique_ptr<PetNative> pet_native;      // gtk_pet.cpp, made on first use
  std::unique_ptr<DesktopApps> desktop_apps;  // gtk_desktop.cpp, made on first use
  // The system's own choice, read before the app first sets one (reading it builds GTK's
  // settings, which is not done ahead of the first page).
  std::optional<gboolean> system_prefers_dark;
  // The setup step that waits for the first request for a page (GtkShell::run).
  std::function<void()> setup_rest;
  bool setup_rest_due = false;

  Impl(const Settings& s, const PageSource& p, PageAccess access, std::vector<std::string> a,
       std::filesystem::path e);

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Runs fn on the main thread later.
  void post(std::function<void()> fn);
  // Runs the waiting setup step from the loop once it is idle; run_setup_rest runs it once.
  void setup_rest_when_idle();
  void run_setup_rest();

  // Runs f on the main thread and waits for its answer.
  template <class F>
  auto sync(F f) -> decltype(f()) {
    if (on_main()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto answer = task.get_future();
    post([&task] { task(); });
    return answer.get();
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void report(const std::string& label, const WindowEvent& e) {
    if (handlers.window_event) handlers.window_event(label, e);
  }

  // gtk_windows.cpp
  ShellResult create(const WindowSpec& spec);
  void close_on_request(Window* w);

  // gtk_pages.cpp
  void register_scheme();
  // The bridge's script and message channel for a window of the app's own pages.
  void connect_page(Window* w, WebKitUserContentManager* content);
  // App windows stay on the app's origin; no page opens new windows.
  void watch_navigation(Window* w);
  std::string current_origin(Window* w);

  // PageHost (gtk_pages.cpp and gtk_windows.cpp)
  std::vector<PageWindow> page_windows() override;
  void deliver(const std::string& label, const PageEvent& event) override;
  bool window_visible(const std::string& label) override;
  bool window_minimized(const std::string& label) override;
  double window_scale_factor(const std::string& label) override;
  void request_close(const std::string& label) override;
  void set_theme(const std::optional<std::string>& theme) override;
  void start_dragging(const std::string& label) override;

  // gtk_menus.cpp
  GtkWidget* build_menu(const std::vector<MenuItem>& items,
                        std::map<std::string, gtk::MenuEntry>* keep);
  void prepare_icon();
};

namespace gtk {

// The windows the window manager manages (every desktop, minimized ones too), with their owner's
// process id and class name; none without an EWMH window manager. On the main thread.
std::optional<std::vector<WindowInfo>> managed_windows();
// Asks the window manager to activate the window as the user's own choice would; false without
// an EWMH window manager that offers it. On the main thread.
bool activate_window(uint64_t id);

inline ShellResult no_window(const std::string& label) {
  return ShellResult::failure("window not found: " + label);
}

// Runs f with the labelled window on the main thread.
template <class F>
ShellResult window_op(GtkShell::Impl& s, const std::string& label, F f) {
  return s.sync([&] {
    Window* w = s.find(label);
    if (!w) return no_window(label);
    if constexpr (std::is_void_v<decltype(f(w))>) {
      f(w);
      return ShellResult::success();
    } else {
      return f(w);
    }
  });
}

template <class T, class F>
std::optional<T> window_query(GtkShell::Impl& s, const std::string& label, F f) {
  return s.sync([&]() -> std::optional<T> {
    Window* w = s.find(label);
    if (!w) return std::nullopt;
    return f(w);
  });
}

}  // namespace gtk
}  // namespace dure
