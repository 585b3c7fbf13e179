/*
 * Builds the status-bar menu, hands it to the shell and carries out what its items ask for. The
 * ids given to the items at build time are the strings the event handler later matches, so an id
 * has to change in both places. The two check items read their state afresh on every click instead
 * of trusting the mark shown.
 */
#include "main/tray.h"

#include <filesystem>

#include "main/shell_commands.h"
#include "main/windows.h"
#include "pet/pet_windows.h"

namespace dure {

namespace {

MenuItem item(const char* id, const char* text, bool enabled = true) {
  return MenuItem{MenuItem::Kind::Item, id, text, enabled, false};
}
MenuItem check(const char* id, const char* text, bool checked) {
  return MenuItem{MenuItem::Kind::Check, id, text, true, checked};
}
MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, "", "", true, false}; }

// Writes or deletes the marker "pet-off"; every failure is ignored.
void write_pet_marker(App& app, bool pet_off) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return;
  if (pet_off) {
    write_marker(*dir.path, "pet-off");
  } else {
    // The error_code overload keeps a failed removal from throwing; a marker that is already
    // absent is no error.
    std::error_code ec;
    std::filesystem::remove(*dir.path / "pet-off", ec);
  }
}

// True when the main window is missing, hidden (or its visibility is unknown) or minimized.
bool main_out_of_sight(App& app) {
  if (!app.shell.window_exists(kMainWindow)) return true;
  auto visible = app.shell.is_window_visible(kMainWindow);
  if (!visible || !*visible) return true;
  // An unknown minimized state counts as in sight, while an unknown visibility above counts as out
  // of sight.
  return app.shell.is_window_minimized(kMainWindow).value_or(false);
}

void switch_pet(App& app) {
  // Read before the marker is written, since the old state decides both the marker and the new
  // mark.
  bool was_on = pet_enabled(app);
  write_pet_marker(app, was_on);
  // Switching on while the main window is in sight leaves the pet in.
  show_pet(app, !was_on && main_out_of_sight(app));
  // The mark shows the new choice even when the marker could not be changed; the pet itself
  // follows the marker.
  app.shell.set_menu_checked("pet", !was_on);
}

void switch_autostart(App& app) {
  bool on = app.shell.autostart_enabled().value_or(false);
  app.shell.set_autostart(!on);
  // Read back from the shell, so a refused change leaves the mark at the real state.
  app.shell.set_menu_checked("autostart", app.shell.autostart_enabled().value_or(false));
}

}  // namespace

std::vector<MenuItem> build_tray_menu(App& app) {
  bool autostart = app.shell.autostart_enabled().value_or(false);
  bool pet = pet_enabled(app);
  return {item("balance", "余额 —", false),
          separator(),
          item("open", "打开 DUre"),
          item("wallet", "充值"),
          separator(),
          check("autostart", "开机自动打开", autostart),
          check("pet", "桌面 Vikko", pet),
          item("quit", "退出")};
}

Status create_tray(App& app) {
  auto menu = build_tray_menu(app);
  ShellResult r = app.shell.create_tray(kDisplayName, menu);
  if (!r.ok) return Status::fail(r.error);
  // Registered after the shell has succeeded, so a failed creation leaves app.tray untouched.
  app.tray = Tray{};
  return {};
}

void on_tray_menu_event(App& app, const std::string& id) {
  if (id == "open" || id == "pet-open") {
    show_main_window(app);
  } else if (id == "wallet") {
    open_page(app, "wallet");
  } else if (id == "pet-hide") {
    show_pet(app, false);
  } else if (id == "quit") {
    app.shell.exit_process(0);
  } else if (id == "pet") {
    switch_pet(app);
  } else if (id == "autostart") {
    switch_autostart(app);
  }
}

void on_notification_action(App& app, const std::string& action) {
  if (action == "tap") open_page(app, "wallet");
}

}  // namespace dure
