/*
 * Starts the app on the headless shell and checks what is left behind: files in the data
 * directory, recorded shell calls, the tray menu, the windows and the order of the events.
 * setup_app is tested as a whole and, in one test, as its two steps, setup_first_page before the
 * main loop and setup_rest after it. A test plants its input first, as marker files, arguments or
 * shell state, because the setup reads them once while it runs. The last tests cover the start of
 * the command line tool, which makes no windows or menu, and the callbacks the shell gets.
 */
#include "main/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "main/cli_support.h"
#include "main/composition.h"
#include "shell_fixture.h"

namespace dure {
namespace {

using test::ShellFixture;
using ::testing::ElementsAre;

// Compares the whole recorded object, so a call with one more field or another value does not
// count.
bool called(const HeadlessShell& shell, const Json& call) {
  auto calls = shell.calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(Startup, FirstStartCreatesTheDataDirectoryAndSwitchesLaunchAtLoginOn) {
  ShellFixture f;
  ASSERT_FALSE(std::filesystem::exists(f.data_dir));

  ASSERT_TRUE(setup_app(f.app, {}).ok());

  EXPECT_TRUE(std::filesystem::is_directory(f.data_dir));
  // The mask keeps the twelve permission bits, which must be exactly read, write and search for
  // the owner: nobody else may look into the directory.
  EXPECT_EQ(std::filesystem::status(f.data_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(f.data_dir / "autostart-set"));
  // The marker is empty because only its presence counts: it tells later starts that launch at
  // login was already switched on once.
  EXPECT_EQ(test::read_file(f.data_dir / "autostart-set"), "");
  EXPECT_TRUE(called(f.shell, {{"op", "set_autostart"}, {"on", true}}));

  // The menu in display order, the autostart mark following the switch made just before.
  struct Want {
    MenuItem::Kind kind;
    std::string id, text;
    bool enabled, checked;
  };
  using K = MenuItem::Kind;
  const std::vector<Want> want = {
      {K::Item, "balance", "余额 —", false, false},
      {K::Separator, "", "", true, false},
      {K::Item, "open", "打开 DUre", true, false},
      {K::Item, "wallet", "充值", true, false},
      {K::Separator, "", "", true, false},
      {K::Check, "autostart", "开机自动打开", true, true},
      {K::Check, "pet", "桌面 Vikko", true, true},
      {K::Item, "quit", "退出", true, false},
  };
  auto items = f.shell.tray_items();
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].kind, want[i].kind);
    EXPECT_EQ(items[i].id, want[i].id);
    EXPECT_EQ(items[i].text, want[i].text);
    EXPECT_EQ(items[i].enabled, want[i].enabled);
    EXPECT_EQ(items[i].checked, want[i].checked);
  }
  EXPECT_EQ(f.shell.tray_tooltip(), "DUre");
  EXPECT_TRUE(f.app.tray.has_value());

  // The pet's windows exist, hidden; the main window is in front and the pet in.
  auto pet = f.shell.window("pet");
  auto bubble = f.shell.window("petchat");
  ASSERT_TRUE(pet && bubble);
  EXPECT_EQ(pet->spec.page, "pet.html");
  EXPECT_EQ(pet->spec.title, "DUre");
  EXPECT_EQ(bubble->spec.page, "bubble.html");
  EXPECT_EQ(bubble->spec.title, "Vikko");
  EXPECT_FALSE(pet->visible);
  EXPECT_FALSE(bubble->visible);
  EXPECT_TRUE(f.visible("main"));
  EXPECT_TRUE(f.shell.window("main")->focused);
  // The whole list is compared, so a pet-out sent along the way would fail here too.
  EXPECT_THAT(f.events(), ElementsAre("shown true", "pet-in null"));
}

// Before the main loop only what the first page needs; menu, launch at login, the pet and the
// threads come after the first page was asked for, the pet following the main window's state
// at that time.
TEST(Startup, TheFirstPageStepLeavesTheRestForLater) {
  // Both rounds do the same up to the gap between the two steps; only what happens in that gap
  // differs.
  for (bool closed_meanwhile : {false, true}) {
    SCOPED_TRACE(closed_meanwhile ? "main window closed before the rest" : "main in sight");
    ShellFixture f;
    // The login is planted to show that the first step already loads it, before the page asks for
    // it.
    test::write_file(f.data_dir / "session", "bvt_first");
    ASSERT_TRUE(setup_first_page(f.app).ok());
    EXPECT_TRUE(f.visible("main"));
    EXPECT_EQ(f.app.session.get(), "bvt_first");
    EXPECT_TRUE(f.shell.tray_items().empty());
    EXPECT_FALSE(f.shell.window_exists("pet"));
    EXPECT_FALSE(std::filesystem::exists(f.data_dir / "autostart-set"));
    EXPECT_THAT(f.events(), ElementsAre("shown true"));

    // Hidden after the first step showed it, so the second step must look at the window as it is
    // now instead of relying on how the app was started.
    if (closed_meanwhile) f.shell.hide_window("main");
    ASSERT_TRUE(setup_rest(f.app, {}).ok());
    EXPECT_FALSE(f.shell.tray_items().empty());
    EXPECT_TRUE(std::filesystem::exists(f.data_dir / "autostart-set"));
    ASSERT_TRUE(f.shell.window_exists("pet"));
    // The pet is out exactly when the main window is out of sight, both as a window and in the
    // shared state.
    EXPECT_EQ(f.visible("pet"), closed_meanwhile);
    EXPECT_EQ(pet_state().get().out, closed_meanwhile);
  }
}

TEST(Startup, LaterStartsKeepTheUsersChoiceOfLaunchAtLogin) {
  struct Case {
    const char* name;
    // What the shell answers when asked whether launch at login is on.
    std::optional<bool> service;  // none: the question fails
    bool switched_on_again;
    bool checked;
  };
  // When the service says on, the switch is made once more and the menu is marked. When it says
  // off, or cannot say, nothing is switched and the mark stays away, so a choice made outside the
  // app is kept.
  for (const Case& c : {Case{"off", false, false, false}, Case{"on", true, true, true},
                        Case{"question fails", std::nullopt, false, false}}) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    // With this marker in place the start is no longer a first one, and the unconditional
    // switching on is skipped.
    test::write_file(f.data_dir / "autostart-set", "");
    f.shell.set_autostart_state(c.service);

    ASSERT_TRUE(setup_app(f.app, {}).ok());

    EXPECT_EQ(called(f.shell, {{"op", "set_autostart"}, {"on", true}}), c.switched_on_again);
    // No case may switch it off: a start either repeats the on or leaves the service alone.
    EXPECT_FALSE(called(f.shell, {{"op", "set_autostart"}, {"on", false}}));
    auto items = f.shell.tray_items();
    auto autostart = std::find_if(items.begin(), items.end(),
                                  [](const MenuItem& i) { return i.id == "autostart"; });
    ASSERT_NE(autostart, items.end());
    EXPECT_EQ(autostart->checked, c.checked);
  }
}

TEST(Startup, HiddenStartShowsOnlyThePetOrNothing) {
  {
    SCOPED_TRACE("pet on");
    // The fixture's main window is 440 by 620, so half-way across is 220 and 30 % down is 186. The
    // expected point 320, 286 is that offset from a window corner at 100, 100.
    ShellFixture f({"--hidden"});
    ASSERT_TRUE(setup_app(f.app, {}).ok());
    EXPECT_FALSE(f.visible("main"));
    EXPECT_TRUE(f.visible("pet"));
    // The pet comes out of the (hidden) main window: half-way across, 30 % down.
    EXPECT_THAT(f.events(), ElementsAre("pet-out [320.0,286.0]"));
    EXPECT_TRUE(pet_state().get().out);
  }
  {
    SCOPED_TRACE("pet off");
    ShellFixture f({"--hidden"});
    // The user's choice against the pet is a marker file too, and it wins over the hidden start:
    // neither window is shown.
    test::write_file(f.data_dir / "pet-off", "");
    ASSERT_TRUE(setup_app(f.app, {}).ok());
    EXPECT_FALSE(f.visible("main"));
    EXPECT_FALSE(f.visible("pet"));
    EXPECT_FALSE(pet_state().get().out);
    auto items = f.shell.tray_items();
    EXPECT_FALSE(std::find_if(items.begin(), items.end(), [](const MenuItem& i) {
                   return i.id == "pet";
                 })->checked);
  }
  {
    SCOPED_TRACE("an argument that only looks like it");
    // The argument must be exactly --hidden; a value behind it or missing dashes make it an
    // ordinary start.
    ShellFixture f({"--hidden=1", "hidden"});
    ASSERT_TRUE(setup_app(f.app, {}).ok());
    EXPECT_TRUE(f.visible("main"));
  }
}

TEST(Startup, ADeepLinkAtStartShowsTheMainWindowEvenWhenHidden) {
  ShellFixture f({"--hidden"});
  // The web address is passed over and, of the two links with the app's own scheme, only the first
  // is kept.
  f.shell.set_startup_urls({"https://example.test/", "brastonvik://setup?key=sk-1&models=a",
                            "brastonvik://setup?key=sk-2"});
  ASSERT_TRUE(setup_app(f.app, {}).ok());
  EXPECT_EQ(f.app.link.get(), std::vector<std::string>{"brastonvik://setup?key=sk-1&models=a"});
  EXPECT_TRUE(f.visible("main"));
  EXPECT_FALSE(f.visible("pet"));
  // The hidden start runs its course first and lets the pet out; the link then brings up the main
  // window, which takes the pet back in.
  EXPECT_THAT(f.events(),
              ElementsAre("pet-out [320.0,286.0]", "link null", "shown true", "pet-in null"));
}

TEST(Startup, LoadsTheStoredLoginAndTheImageSwitch) {
  struct Case {
    std::optional<std::string> session_file;
    bool image_off;
    std::optional<std::string> session;
  };
  // Blanks and line ends around the stored login are cut off. A text that is not a login counts as
  // none, the same as a missing file.
  for (const Case& c :
       {Case{"  bvt_abc123\n", false, "bvt_abc123"}, Case{"not-a-token", true, std::nullopt},
        Case{std::nullopt, false, std::nullopt}}) {
    SCOPED_TRACE(c.session_file.value_or("(no file)"));
    ShellFixture f;
    if (c.session_file) test::write_file(f.data_dir / "session", *c.session_file);
    if (c.image_off) test::write_file(f.data_dir / "image-off", "");
    // A login already in memory must give way to what the file says, even when that is nothing;
    // without it the empty cases would pass untouched.
    f.app.session.set("bvt_stale");
    ASSERT_TRUE(setup_app(f.app, {}).ok());
    EXPECT_EQ(f.app.session.get(), c.session);
    // The marker says off, so the switch is its opposite.
    EXPECT_EQ(image_tool_switch().load(), !c.image_off);
  }
}

TEST(Startup, EndsWhenTheDataDirectoryCannotBeResolved) {
  ShellFixture f;
  // Both have to be empty, so that no place for the data directory can be derived from either.
  f.app.settings.home.clear();
  f.app.settings.data_home.clear();
  EXPECT_EQ(setup_app(f.app, {}).error(), "找不到用户目录");
  // The setup stops at this error, before the menu is made.
  EXPECT_TRUE(f.shell.tray_items().empty());
}

TEST(Startup, GoesOnWithoutThePetWhenItsWindowsCannotBeMade) {
  ShellFixture f;
  // Takes the pet's label beforehand, so making the pet's own window fails on the duplicate.
  WindowSpec taken;
  taken.label = "pet";
  taken.page = "index.html";
  ASSERT_TRUE(f.shell.create_window(taken).ok);
  // The failure is reported on standard error only, so that is where the test has to read it; the
  // result stays ok.
  testing::internal::CaptureStderr();
  auto result = setup_app(f.app, {});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(err, "pet: 窗口没建出来 a window with the label `pet` already exists\n");
  EXPECT_TRUE(f.visible("main"));
  // The pet's window is made first, and once it fails the bubble is not tried.
  EXPECT_FALSE(f.shell.window_exists("petchat"));
}

// The background threads start detached, in their order, after the stored login is loaded.
std::mutex g_mu;
std::condition_variable g_cv;
// Filled under g_mu. These are globals because the threads are detached and their functions
// capture nothing, so a local of the test could be gone while a thread still uses it.
std::vector<std::string> g_started;
// Notes the thread's name and whether the login was already there when it ran, which shows that
// loading came first.
void record(App& app, const char* name) {
  std::lock_guard<std::mutex> l(g_mu);
  g_started.push_back(std::string(name) + (app.session.get() ? " signed in" : ""));
  g_cv.notify_all();
}

TEST(Startup, StartsTheBackgroundThreadsInOrder) {
  ShellFixture f;
  test::write_file(f.data_dir / "session", "bvt_x");
  // An entry without a function is skipped, not started, so two of these three report.
  const std::vector<BackgroundThread> threads = {
      {"worker", [](App& a) { record(a, "worker"); }},
      {"endpoint", nullptr},
      {"repair", [](App& a) { record(a, "repair"); }},
  };
  ASSERT_TRUE(setup_app(f.app, threads).ok());
  std::unique_lock<std::mutex> l(g_mu);
  // The predicate covers threads that reported before the wait began; ten seconds only bound a
  // failure.
  ASSERT_TRUE(g_cv.wait_for(l, std::chrono::seconds(10), [] { return g_started.size() == 2; }));
  // Each thread runs on its own, so only the set is certain; both saw the stored login.
  std::sort(g_started.begin(), g_started.end());
  EXPECT_THAT(g_started, ElementsAre("repair signed in", "worker signed in"));

  // The real list names the four threads in their start order.
  std::vector<std::string> names;
  for (const auto& t : background_threads()) names.push_back(t.name);
  EXPECT_THAT(names, ElementsAre("worker", "endpoint", "repair", "poller"));
}

TEST(CliStart, ReadsTheStoredStateWithoutWindowsOrMenu) {
  ShellFixture f;
  test::write_file(f.data_dir / "session", "bvt_cli\n");
  test::write_file(f.data_dir / "image-off", "");
  // Drops the fixture's own create_window call, so an empty list below means that prepare_cli_app
  // asked the shell for nothing.
  f.shell.clear_records();
  prepare_cli_app(f.app);
  EXPECT_EQ(f.app.session.get(), "bvt_cli");
  EXPECT_FALSE(image_tool_switch().load());
  EXPECT_TRUE(f.shell.calls().empty());
  EXPECT_FALSE(f.app.tray.has_value());
}

TEST(ShellHandlers, RouteEveryCallbackToItsHandler) {
  ShellFixture f;
  Dispatcher dispatcher(f.app);
  install_all_commands(dispatcher);
  // The callbacks below act on what the setup made: the main window, the pet and the menu.
  ASSERT_TRUE(setup_app(f.app, {}).ok());
  ShellHandlers h = make_shell_handlers(f.app, dispatcher);

  Reply reply;
  // image_on is synchronous, so the reply can be read on the next line. The return value only says
  // whether the command is known.
  EXPECT_TRUE(h.invoke("main", "image_on", Json::object(), [&](const Reply& r) { reply = r; }));
  EXPECT_TRUE(reply.ok && reply.value == true);
  EXPECT_FALSE(h.invoke("main", "no_such_command", Json::object(), [](const Reply&) {}));

  // A request to close hides the main window instead of ending it, which is why reopen can show it
  // again.
  h.window_event("main", {WindowEvent::Kind::CloseRequested});
  EXPECT_FALSE(f.visible("main"));
  h.reopen();
  EXPECT_TRUE(f.visible("main"));

  // The fixture's settings point the website at the test's closed origin, so the opened address
  // starts with that.
  h.notification_action("tap");
  EXPECT_EQ(f.shell.opened_urls(),
            std::vector<std::string>{std::string(test::kClosedOrigin) + "/wallet"});

  h.deep_links({"brastonvik://setup?key=k"});
  EXPECT_EQ(f.app.link.get(), std::vector<std::string>{"brastonvik://setup?key=k"});

  // The pet was on, as no marker existed, so choosing its menu entry switches it off and writes
  // the marker.
  h.menu_event("pet");
  EXPECT_TRUE(std::filesystem::exists(f.data_dir / "pet-off"));

  // The shell's word that a window went out of sight reaches that window's page.
  f.shell.set_handlers(h);
  // Clears what the calls above sent, so the one event counted below comes from the change of
  // sight.
  f.shell.clear_records();
  f.shell.set_window_seen("main", false);
  ASSERT_EQ(f.shell.emitted().size(), 1u);
  // The event is addressed to the one window it concerns, not sent to all.
  EXPECT_EQ(f.shell.emitted()[0].target, "main");
  EXPECT_EQ(f.shell.emitted()[0].event, "seen");
  EXPECT_EQ(f.shell.emitted()[0].payload, false);
}

}  // namespace
}  // namespace dure
