#pragma once
// The desktop shell on GTK3 and WebKitGTK 4.1. Windows are known by label; the app's own pages
// come from the scheme "dure" (origin dure://app) out of the page files the app hands over;
// windows that show them get the page bridge (platform/bridge), which checks every call against
// the window's current origin and the app's grants before it runs. A window with an outside page
// ("pay") gets no bridge, no message handler and no events.
//
// Any thread may call the Shell methods; the work is carried out on the GTK main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge/page_access.h"
#include "platform/bridge/page_source.h"
#include "platform/desktop_apps.h"
#include "platform/result.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace dure {

class GtkShell : public Shell {
 public:
  // pages: the app's own page files, which outlive the shell; access: who may call what.
  GtkShell(const Settings& settings, const PageSource& pages, PageAccess access,
           std::vector<std::string> args, std::filesystem::path executable);
  ~GtkShell() override;

  // Becomes the one running helper, or hands this launch's URLs to the running one (then the
  // process should end with 0). Call before start().
  SingleInstance::Role claim_instance();
  // Opens the display and sets up WebKit; fails when that is not possible.
  Status start();
  // Creates the declared window (hidden; the one automation sessions drive), runs the first
  // setup step, then the main loop; the rest of the setup runs from the loop when it is idle
  // after the first request for a page (or 10 s into the loop, should none come). Fails with
  // the first step's failure, or never returns normally while the loop runs.
  Status run(const WindowSpec& main_window, const std::function<Status()>& first_page,
             std::function<void()> rest);

  void set_handlers(ShellHandlers handlers) override;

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

  PetNative& pet_native() override;

  // The desktop's applications with this shell's startup notification for launches and its
  // window list (platform/desktop_apps.h); lives as long as the shell.
  DesktopApps& desktop_apps();

  void run_on_main(std::function<void()> fn) override;
  void release_instance() override;
  bool reclaim_instance() override;
  [[noreturn]] void exit_process(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dure
