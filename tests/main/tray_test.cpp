/*
 * Sends tray menu ids and notification action ids into the app over a headless shell, then checks
 * what changed. The pet switch shows in three places: the checked menu item, the pet-off file,
 * which exists while the switch is off, and the pet window, whose visibility also depends on the
 * main window. The switches are toggles, so the order of calls within a test decides what a click
 * means. Tests that read menu items run setup_app first.
 */
#include "main/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/startup.h"
#include "main/windows.h"
#include "shell_fixture.h"

namespace dure {
namespace {

using test::ShellFixture;

// An unknown id is recorded as a failure as well as answered with false, so
// EXPECT_FALSE(checked(...)) cannot pass on an item that is gone.
bool checked(const HeadlessShell& shell, const std::string& id) {
  for (const auto& i : shell.tray_items())
    if (i.id == id) return i.checked;
  ADD_FAILURE() << "no menu item " << id;
  return false;
}

struct StartedFixture : ShellFixture {
  // EXPECT rather than ASSERT: gtest's fatal assertions return a void expression from the
  // function, which a constructor does not allow.
  StartedFixture() { EXPECT_TRUE(setup_app(app, {}).ok()); }
};

TEST(TrayMenu, PetSwitchWritesTheMarkerAndFollowsTheMainWindow) {
  StartedFixture f;
  ASSERT_TRUE(checked(f.shell, "pet"));

  // Main window shown: switched off, the pet stays in.
  on_tray_menu_event(f.app, "pet");
  EXPECT_TRUE(std::filesystem::exists(f.data_dir / "pet-off"));
  EXPECT_FALSE(checked(f.shell, "pet"));
  EXPECT_FALSE(f.visible("pet"));

  // Main window closed: switched on, the pet comes out at once.
  on_window_event(f.app, "main", {WindowEvent::Kind::CloseRequested});
  EXPECT_FALSE(f.visible("pet"));
  on_tray_menu_event(f.app, "pet");
  EXPECT_FALSE(std::filesystem::exists(f.data_dir / "pet-off"));
  EXPECT_TRUE(checked(f.shell, "pet"));
  EXPECT_TRUE(f.visible("pet"));

  // Switched on while the main window is minimized: the pet comes out too.
  on_tray_menu_event(f.app, "pet");
  // The third click, so the switch is off again; the fourth one below is the switch-on under test.
  EXPECT_FALSE(f.visible("pet"));
  show_main_window(f.app);
  // This has to follow show_main_window, since that call unminimizes the window.
  f.shell.set_minimized("main", true);
  on_tray_menu_event(f.app, "pet");
  EXPECT_TRUE(f.visible("pet"));
}

TEST(TrayMenu, PetSwitchCreatesAMissingDataDirectory) {
  ShellFixture f;
  f.create_pet();
  // The directory goes after the pet is made, so the click itself has to create it before it can
  // write the marker.
  std::filesystem::remove_all(f.data_dir);
  on_tray_menu_event(f.app, "pet");
  EXPECT_TRUE(std::filesystem::exists(f.data_dir / "pet-off"));
}

TEST(TrayMenu, AutostartTwiceReturnsToTheFirstState) {
  for (bool first : {false, true}) {
    SCOPED_TRACE(first);
    StartedFixture f;
    f.shell.set_autostart_state(first);
    on_tray_menu_event(f.app, "autostart");
    EXPECT_EQ(f.shell.autostart_enabled(), !first);
    EXPECT_EQ(checked(f.shell, "autostart"), !first);
    on_tray_menu_event(f.app, "autostart");
    EXPECT_EQ(f.shell.autostart_enabled(), first);
    EXPECT_EQ(checked(f.shell, "autostart"), first);
  }
  // A failed question counts as off: the switch turns it on.
  StartedFixture f;
  f.shell.set_autostart_state(std::nullopt);
  on_tray_menu_event(f.app, "autostart");
  EXPECT_EQ(f.shell.autostart_enabled(), true);
  EXPECT_TRUE(checked(f.shell, "autostart"));
}

TEST(TrayMenu, PetHideLeavesTheSwitchOn) {
  StartedFixture f;
  on_window_event(f.app, "main", {WindowEvent::Kind::CloseRequested});
  ASSERT_TRUE(f.visible("pet"));
  on_tray_menu_event(f.app, "pet-hide");
  EXPECT_FALSE(f.visible("pet"));
  EXPECT_TRUE(checked(f.shell, "pet"));
  EXPECT_FALSE(std::filesystem::exists(f.data_dir / "pet-off"));
  // The next time the main window hides, the pet is back.
  on_tray_menu_event(f.app, "pet-open");
  EXPECT_TRUE(f.visible("main"));
  on_window_event(f.app, "main", {WindowEvent::Kind::CloseRequested});
  EXPECT_TRUE(f.visible("pet"));
}

TEST(TrayMenu, WalletOpenAndQuit) {
  StartedFixture f;
  f.shell.hide_window("main");
  on_tray_menu_event(f.app, "open");
  EXPECT_TRUE(f.visible("main"));

  on_tray_menu_event(f.app, "wallet");
  EXPECT_EQ(f.shell.opened_urls(),
            std::vector<std::string>{std::string(test::kClosedOrigin) + "/wallet"});
  EXPECT_GT(f.app.hot.load(), 0u);

  f.shell.clear_records();
  // Ids match exactly: a capital letter or a trailing space makes an id unknown, and an unknown id
  // leads to no shell call.
  for (const char* ignored : {"balance", "Quit", "quit ", ""}) on_tray_menu_event(f.app, ignored);
  EXPECT_TRUE(f.shell.calls().empty());

  try {
    // The end of the process arrives here as a thrown ProcessExit; the line after this one runs
    // only if the call returned.
    on_tray_menu_event(f.app, "quit");
    ADD_FAILURE() << "quit did not end the process";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST(NotificationAction, TapOpensTheWallet) {
  ShellFixture f;
  on_notification_action(f.app, "default");
  on_notification_action(f.app, "Tap");
  EXPECT_TRUE(f.shell.opened_urls().empty());
  EXPECT_EQ(f.app.hot.load(), 0u);
  on_notification_action(f.app, "tap");
  EXPECT_EQ(f.shell.opened_urls(),
            std::vector<std::string>{std::string(test::kClosedOrigin) + "/wallet"});
  EXPECT_GT(f.app.hot.load(), 0u);
}

}  // namespace
}  // namespace dure
