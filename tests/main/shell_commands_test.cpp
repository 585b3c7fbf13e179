/*
 * Runs the shell's own commands in two ways: through dure-cli as a separate process, judged by its
 * exit status, output and the files it leaves, and inside the test process on a ShellFixture whose
 * window scale, pointer, clipboard and browser are scripted. The last test holds the command table
 * against a list written by hand and checks on which thread each command answers. Tests in the
 * process share the clock, the waiting sign-in page and the image switch, so a test that replaces
 * the clock or the page puts it back, and the fixture resets the switch.
 */
#include "main/shell_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "account/login_page.h"
#include "image/image_commands.h"
#include "main/composition.h"
#include "platform/clock.h"
#include "shell_fixture.h"

namespace dure {
namespace {

using test::ShellFixture;
using test::TempDir;
using ::testing::ElementsAre;

// dure-cli with a temporary HOME and the fake macOS tools first on PATH.
struct Cli {
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir home;
  std::filesystem::path data_dir = home.path() / ".local/share/ai.brastonvik.helper";
  std::filesystem::path log = home.path() / "fakebin.log";

  // Starts a new process each time, so nothing but the files under home carries over from one run
  // to the next. extra holds options such as --set.
  test::CliRun run(const std::string& command, const Json& args = Json::object(),
                   std::vector<std::pair<std::string, std::string>> env = {},
                   std::vector<std::string> extra = {}) {
    // The fake tools come before the real PATH, so they win over tools of the same name.
    env.emplace_back("PATH", std::string(DURE_FAKEBIN) + ":" + std::getenv("PATH"));
    env.emplace_back("DURE_FAKEBIN_LOG", log.string());
    // The options already in extra stay in front; the command and then its arguments as JSON text
    // close the line.
    extra.push_back(command);
    extra.push_back(args.dump());
    return test::run_cli(home.path(), extra, env);
  }
};

// The switch is stored as the presence of the file image-off: there means off, absent means on.
// Each setting is made twice, so creating a marker that exists and removing one that is gone must
// both succeed. The first run also has to make the data directory.
TEST(ShellCommandsCli, SetImageTogglesTheMarkerInAFreshHome) {
  Cli cli;
  ASSERT_FALSE(std::filesystem::exists(cli.data_dir));
  for (int i = 0; i < 2; ++i) {
    auto r = cli.run("set_image", {{"on", false}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.result(), nullptr);
    EXPECT_EQ(test::read_file(cli.data_dir / "image-off"), "");
  }
  // Asked in a process that never ran set_image, so the answer can only come from the marker.
  EXPECT_EQ(cli.run("image_on").result(), false);
  for (int i = 0; i < 2; ++i) {
    auto r = cli.run("set_image", {{"on", true}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(cli.data_dir / "image-off"));
  }
  EXPECT_EQ(cli.run("image_on").result(), true);
}

TEST(ShellCommandsCli, OpenPageKnowsFourPages) {
  Cli cli;
  const std::vector<std::string> origin = {"--set", "website_origin=http://127.0.0.1:9"};
  struct Case {
    std::string name, url, error;
  };
  // Names are matched exactly: a capital letter, a trailing space or an empty name is refused and
  // opens nothing. The name is not always the path, as logs leads to /usage-logs.
  for (const auto& c : std::vector<Case>{{"keys", "http://127.0.0.1:9/keys", ""},
                                         {"logs", "http://127.0.0.1:9/usage-logs", ""},
                                         {"sign-up", "http://127.0.0.1:9/sign-up", ""},
                                         {"wallet", "http://127.0.0.1:9/wallet", ""},
                                         {"Wallet", "", "没有这个页面"},
                                         {"wallet ", "", "没有这个页面"},
                                         {"", "", "没有这个页面"}}) {
    SCOPED_TRACE(c.name);
    auto r = cli.run("open_page", {{"name", c.name}}, {}, origin);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.opened_urls(),
              c.url.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.url});
  }
}

TEST(ShellCommandsCli, LoginAgainOfficialConsoleAndCursorWithoutState) {
  Cli cli;
  // A fresh process has no sign-in page waiting, which is the same answer as for one that ran out.
  EXPECT_EQ(cli.run("login_again").error(), "授权页已经过期了，点「登录」重新开");
  EXPECT_EQ(cli.run("official_console", {{"id", "openai"}}).error(), "没有这家");
  EXPECT_EQ(cli.run("official_console", {{"id", "DeepSeek"}}).error(), "没有这家");
  auto r = cli.run("official_console", {{"id", "kimi"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.opened_urls(), ElementsAre("https://platform.moonshot.cn/console/api-keys"));
  EXPECT_EQ(cli.run("watch_balance").result(), nullptr);
  // No window and no pointer in the headless shell.
  EXPECT_EQ(cli.run("cursor").result(), nullptr);
  // Nothing has installed an update in a fresh process.
  EXPECT_EQ(cli.run("updated").result(), nullptr);
}

TEST(ShellCommandsCli, CopyHandsTheTextToTheClipboardTool) {
  Cli cli;
  // The fake pbcopy leaves what it read on its standard input beside the log.
  auto stdin_file = cli.log.string() + ".pbcopy.stdin";
  // An empty text, and one with multi-byte characters and a final newline, must both arrive byte
  // for byte.
  for (std::string text : {std::string(), std::string("密钥 sk-测试 🚀🧪 end\n")}) {
    SCOPED_TRACE(text);
    // The log grows with each call; without this the exact comparison below would also see the
    // round before.
    std::filesystem::remove(cli.log);
    auto r = cli.run("copy", {{"text", text}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.result(), nullptr);
    EXPECT_EQ(test::read_file(stdin_file), text);
    // pbcopy reads its input by the locale, so a UTF-8 one has to be set for the Chinese text and
    // the emoji to survive.
    EXPECT_EQ(test::read_file(cli.log), "pbcopy\tLC_ALL=en_US.UTF-8\n");
  }
  auto failed = cli.run("copy", {{"text", "x"}}, {{"DURE_FAKEBIN_FAIL", "pbcopy"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.error(), "复制不了");
  // The argument check answers before the command's body, naming both the key and the command.
  EXPECT_EQ(cli.run("copy", Json::object()).error(),
            "invalid args `text` for command `copy`: command copy missing required key text");
}

// In the test process itself: the pages' window, the pointer and the browser are scripted.

TEST(ShellCommands, CursorIsInLogicalUnitsOfTheCallingWindow) {
  struct Case {
    double window_scale, primary_scale;
    Point cursor, inner;
    Json want;
  };
  // The pointer is divided by the primary monitor's scale and the window's inner corner by the
  // window's own scale, then subtracted. With window scale 2 and primary scale 1, 150/1 - 200/2
  // gives 50 and 120/1 - 200/2 gives 20. A pointer left of or above the window gives negative
  // numbers: 0/1.5 - 300/1.5 is -200.
  const std::vector<Case> cases = {
      {1, 1, {150, 120}, {100, 100}, {50.0, 20.0}},
      {2, 2, {300, 240}, {200, 200}, {50.0, 20.0}},
      {2, 1, {150, 120}, {200, 200}, {50.0, 20.0}},
      {1, 2, {300, 240}, {100, 100}, {50.0, 20.0}},
      {1, 1, {50, 120}, {100, 100}, {-50.0, 20.0}},
      {1.5, 1.5, {0, 0}, {300, 150}, {-200.0, -100.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.dump());
    ShellFixture f;
    Dispatcher d(f.app);
    install_shell_commands(d);
    f.shell.set_window_scale("main", c.window_scale);
    f.shell.set_inner_position("main", c.inner);
    f.shell.set_cursor(c.cursor);
    // The primary monitor is second in the list and may differ in scale from the first, so taking
    // the first one's scale would fail the rows with a primary scale other than 1.
    f.shell.set_monitors({Monitor{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 1, false},
                          Monitor{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, c.primary_scale, true}});
    Reply reply;
    // cursor is a synchronous command, so reply is filled by the time the call returns.
    d.invoke_handler("main", "cursor", Json::object(), [&](const Reply& r) { reply = r; });
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, c.want);
  }
  // A reading that fails answers null.
  ShellFixture f;
  f.shell.set_cursor(Point{1, 1});
  // The fixture made only the main window, so petchat has no position to read.
  EXPECT_FALSE(cursor_in_window(f.app, "petchat"));
  f.shell.set_monitors({});
  EXPECT_FALSE(cursor_in_window(f.app, "main"));
  // Its rectangles are empty, yet the answer comes: of the monitor only the scale and the primary
  // mark matter here.
  f.shell.set_monitors({Monitor{{}, {}, 1, true}});
  EXPECT_TRUE(cursor_in_window(f.app, "main"));
  f.shell.set_cursor(std::nullopt);
  EXPECT_FALSE(cursor_in_window(f.app, "main"));
}

// Freezes the wall time at millis, which a test may change, while steady time goes on as usual.
struct FixedClock : Clock {
  int64_t millis;
  explicit FixedClock(int64_t m) : millis(m) {}
  int64_t unix_millis() override { return millis; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  // Returns at once and leaves millis alone, so code that sleeps neither waits nor sees a later
  // time.
  void sleep_for(std::chrono::milliseconds) override {}
};

TEST(ShellCommands, WalletWatchesTheBalanceEvenWhenTheBrowserFails) {
  FixedClock fixed(1'700'000'000'123);
  set_clock(&fixed);
  ShellFixture f;
  f.shell.set_open_failure("no browser here");
  EXPECT_EQ(open_page(f.app, "keys").error(), "no browser here");
  // Opening the keys page starts no balance watch; only the wallet does.
  EXPECT_EQ(f.app.hot.load(), 0u);
  EXPECT_EQ(open_page(f.app, "wallet").error(), "no browser here");
  // The milliseconds are cut to whole seconds: 1'700'000'000'123 gives 1'700'000'000, and 600
  // seconds of watching are added.
  EXPECT_EQ(f.app.hot.load(), 1'700'000'600u);

  // A clock before 1970 reads as 0.
  fixed.millis = 0;
  // The new deadline replaces the old one even though it is earlier: 0 + 600, not the larger value
  // from before.
  watch_balance(f.app);
  EXPECT_EQ(f.app.hot.load(), 600u);
  // The clock in use points at a local of this test, so it has to be taken back before that goes
  // out of scope.
  set_clock(nullptr);
}

TEST(ShellCommands, LoginAgainReopensTheWaitingSignInPage) {
  ShellFixture f;
  Dispatcher d(f.app);
  install_shell_commands(d);
  // Returning the reply straight away works because login_again is synchronous.
  auto call = [&] {
    Reply reply;
    d.invoke_handler("main", "login_again", Json::object(), [&](const Reply& r) { reply = r; });
    return reply;
  };
  login_page().set("http://127.0.0.1:9/helper-login?code_challenge=c&state=s&port=1");
  EXPECT_TRUE(call().ok);
  EXPECT_THAT(f.shell.opened_urls(),
              ElementsAre("http://127.0.0.1:9/helper-login?code_challenge=c&state=s&port=1"));
  f.shell.set_open_failure("no browser here");
  EXPECT_EQ(call().error, "打不开浏览器：no browser here");
  // The waiting page belongs to the whole process; emptying it also leaves nothing for later
  // tests.
  login_page().set(std::nullopt);
  EXPECT_EQ(call().error, "授权页已经过期了，点「登录」重新开");
}

// The help chat asks for the clipboard's picture when the web view's paste event carries none.
TEST(ShellCommands, ClipboardImageAnswersThePictureAsAPngDataUrl) {
  using Answer = Result<std::optional<std::string>>;
  struct Case {
    const char* what;
    Answer clipboard;
    Json value;
    std::string error;
  };
  // The eight bytes of the picture become twelve base64 characters, the last one padding. An empty
  // clipboard is a success with null, not an error, while the size failure is turned into a
  // sentence for the user.
  const Case cases[] = {
      {"a picture", Answer(std::optional<std::string>(std::string("\x89PNG\r\n\x1a\n", 8))),
       "data:image/png;base64,iVBORw0KGgo=", ""},
      {"no picture", Answer(std::optional<std::string>()), nullptr, ""},
      {"too large", Answer::fail(kClipboardPictureTooBig), nullptr, "图片太大了，截个图再发"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    Dispatcher d(f.app);
    install_shell_commands(d);
    f.shell.set_clipboard_png(c.clipboard);
    // This command runs on a task, so the test has to wait for the reply instead of reading it
    // after the call.
    auto waited =
        d.invoke_and_wait("main", "clipboard_image", Json::object(), std::chrono::seconds(30));
    ASSERT_TRUE(waited.reply);
    EXPECT_EQ(waited.reply->ok, c.error.empty());
    EXPECT_EQ(waited.reply->value, c.value);
    EXPECT_EQ(waited.reply->error, c.error);
  }
}

TEST(ShellCommands, SetImageKeepsTheSwitchWhenTheMarkerCannotBeWritten) {
  ShellFixture f;
  // A file where the app data directory should be.
  test::write_file(f.data_dir, "");
  // The switch in memory must not move when the marker could not be written, or the running app
  // and the next start would disagree.
  EXPECT_FALSE(set_image(f.app, false).ok());
  EXPECT_TRUE(image_tool_switch().load());
}

TEST(DispatchTable, KnowsAllFiftyFourNamesAndAnswersEachOnce) {
  // The names the pages call and where each runs, written out here, not read back from the table.
  constexpr auto S = CommandKind::Sync;
  constexpr auto A = CommandKind::Async;
  const std::map<std::string, CommandKind> expected = {
      {"copy", S},       {"cursor", S},          {"image_on", S},      {"set_image", S},
      {"open_page", S},  {"watch_balance", S},   {"login_again", S},   {"official_console", S},
      {"updated", S},    {"restart", S},         {"login", A},         {"logout", A},
      {"account", A},    {"refresh_balance", A}, {"topup", A},         {"topup_info", A},
      {"redeem", A},     {"checkin_status", A},  {"checkin", A},       {"tokens", A},
      {"token_save", A}, {"token_status", A},    {"token_delete", A},  {"token_copy", A},
      {"create", A},     {"groups", A},          {"choose", A},        {"health", A},
      {"chat", A},       {"clients", A},         {"download", A},      {"launch", A},
      {"running", A},    {"restore", A},         {"uninstall", A},     {"preview", S},
      {"copy_key", S},   {"guide_mcp", A},       {"open_guide", S},    {"apply", A},
      {"officials", S},  {"official_switch", A}, {"official_back", A}, {"pet_open", S},
      {"pet_menu", S},   {"pet_chat", S},        {"pet_dock", S},      {"pet_place", S},
      {"pet_hello", S},  {"pet_solid", S},       {"pet_rejoin", S},    {"pet_targets", S},
      {"pet_watch", S},  {"clipboard_image", A},
  };
  // Guards the list above: a name entered twice would collapse into one key of the map.
  ASSERT_EQ(expected.size(), 54u);
  std::map<std::string, CommandKind> table;
  for (const auto& def : command_defs()) table[def.name] = def.kind;
  EXPECT_EQ(table, expected);

  ShellFixture f;
  // With no bodies installed, calling restart or logout below has no effect beyond the error it
  // answers.
  Dispatcher bare(f.app);
  std::mutex mu;
  std::condition_variable cv;
  // Changed by callbacks on several threads, so it and answered_on are touched under mu while
  // those can run.
  int answered = 0;
  std::map<std::string, std::thread::id> answered_on;
  const auto caller = std::this_thread::get_id();
  for (const auto& [name, kind] : expected) {
    // Shared and captured by value, because a task's callback may run after this round of the loop
    // has ended. name is copied into the lambda for the same reason.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(bare.invoke_handler("main", name, Json::object(),
                                    [&, done, name = name](const Reply& r) {
                                      EXPECT_FALSE(r.ok) << name;
                                      // With no body a command answers not-found; arguments are
                                      // checked first.
                                      if (r.error.rfind("invalid args", 0) != 0) {
                                        EXPECT_EQ(r.error, "Command " + name + " not found");
                                      }
                                      // exchange hands back the former value, so a true here means
                                      // the command had already answered.
                                      EXPECT_FALSE(done->exchange(true)) << name << " twice";
                                      std::lock_guard<std::mutex> l(mu);
                                      answered_on[name] = std::this_thread::get_id();
                                      ++answered;
                                      cv.notify_all();
                                    }))
        << name;
    // Only synchronous commands must have answered when invoke_handler returns; the others may
    // still be on their way.
    if (kind == CommandKind::Sync) {
      EXPECT_TRUE(*done) << name << " answered late";
    }
  }
  // A name outside the table is reported by the return value false. Matching is exact: capitals,
  // trailing spaces, beginnings of real names and the empty text do not count.
  for (const char* name : {"Copy", "copy ", "pet", "restart_now", ""})
    EXPECT_FALSE(bare.invoke_handler("main", name, Json::object(), [](const Reply&) {})) << name;
  // Held from the wait until the threads have been compared, as answered_on is filled under the
  // same lock.
  std::unique_lock<std::mutex> l(mu);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return answered == 54; }));
  // Synchronous commands answer on the caller's thread, the others on a task's.
  for (const auto& [name, kind] : expected)
    EXPECT_EQ(answered_on[name] == caller, kind == CommandKind::Sync) << name;
  l.unlock();

  // The shell's own bodies are in this build.
  Dispatcher full(f.app);
  // Being in the table and having a body are separate things, as the bare dispatcher above shows,
  // so the bodies are asked for by name.
  install_all_commands(full);
  for (const char* name : {"copy", "cursor", "image_on", "set_image", "open_page", "watch_balance",
                           "login_again", "official_console", "updated", "restart"})
    EXPECT_TRUE(full.has_body(name)) << name;
}

}  // namespace
}  // namespace dure
