#include "clients/launcher.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client_fixture.h"
#include "clients/catalogue.h"
#include "clients/writers/qianwen.h"
#include "platform/desktop_apps.h"
#include "platform/process.h"
#include "support/qianwen_fixture.h"

namespace dure {
namespace {

using test::ClientHome;
using test::InProcess;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::filesystem::path script_dir(const ClientHome& h) {
  return h.settings.temp_dir / ("dure-" + std::to_string(::getuid()));
}

std::string script_of(const ClientHome& h, const std::string& cli) {
  return (script_dir(h) / ("bv-helper-" + cli + ".command")).string();
}

// The fake terminal records the script it was given; it runs on its own, so wait for its line.
std::vector<std::vector<std::string>> terminal_calls(const ClientHome& h, size_t want) {
  test::wait_until([&] { return h.calls("xdg-terminal-exec").size() >= want; });
  return h.calls("xdg-terminal-exec");
}

TEST(Launch, CommandLineClientsRunInTheUsersTerminalWithTheLoginShell) {
  ClientHome h;
  // The user's own login shell, from the password database.
  const std::string shell = login_shell();
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(shell, ::access(pw->pw_shell, X_OK) == 0 ? pw->pw_shell : "/bin/sh");
  struct Case {
    std::string id, text;
  };
  // A failed agent hands its terminal to a plain shell, after leaving its mark.
  auto tail = [&](const std::string& cli) {
    return " || exec /bin/sh -c ': >\"$1\"; exec \"$2\"' sh '" +
           (script_dir(h) / ("bv-helper-" + cli + ".failed")).string() + "' '" + shell + "'\n";
  };
  size_t n = 0;
  for (const auto& c :
       std::vector<Case>{{"claude", "#!" + shell + " -l\ncd ~/Brastonvik\nclaude" + tail("claude")},
                         {"pi", "#!" + shell + " -l\ncd ~/\npi" + tail("pi")}}) {
    SCOPED_TRACE(c.id);
    auto r = h.cli("launch", {{"id", c.id}});
    ASSERT_EQ(r.status, 0) << r.err << r.error();
    const std::string script = script_of(h, c.id);
    EXPECT_EQ(test::read_file(script), c.text);
    EXPECT_EQ(test::mode_of(script), 0700u);
    EXPECT_EQ(test::mode_of(script_dir(h)), 0700u);
    auto calls = terminal_calls(h, ++n);
    ASSERT_EQ(calls.size(), n);
    EXPECT_THAT(calls.back(), ElementsAre("xdg-terminal-exec", script));
  }
  EXPECT_TRUE(std::filesystem::is_directory(h.home / "Brastonvik"));
  // Only the script files: no temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(script_dir(h))) ++files;
  EXPECT_EQ(files, 2);
}

TEST(Launch, WithoutATerminalTheTextSaysWhatToType) {
  ClientHome h;
  InProcess p(h.settings);
  h.desktop.set_terminal(false);
  EXPECT_EQ(p.call("launch", {{"id", "claude"}}).error,
            "找不到终端，打不开 Claude Code：自己开一个终端，输入 cd ~/Brastonvik && claude 就行");
  EXPECT_EQ(p.call("launch", {{"id", "pi"}}).error,
            "找不到终端，打不开 pi：自己开一个终端，输入 pi 就行");
  h.desktop.set_terminal(true, "Permission denied");
  EXPECT_EQ(p.call("launch", {{"id", "pi"}}).error, "终端打不开");
  EXPECT_THAT(h.desktop.calls(),
              ElementsAre(Json{{"op", "terminal"}, {"script", script_of(h, "pi")}}));
}

// Fake agents on the login shell's PATH, as the user's own profile puts them there (a login shell
// starts from the system's PATH).
std::filesystem::path agents_on_login_path(const ClientHome& h) {
  const auto bin = h.home / "agents";
  std::filesystem::create_directories(bin);
  for (const char* profile : {".profile", ".zprofile"})
    test::write_file(h.home / profile, "PATH=" + bin.string() + ":$PATH\nexport PATH\n");
  return bin;
}

void fake_agent(const std::filesystem::path& bin, const std::string& body) {
  test::write_file(bin / "pi", "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(bin / "pi", std::filesystem::perms(0755));
}

// The script under the user's real login shell, its terminal's keyboard being a pipe: what is
// typed after the agent ends reaches a shell only when the window was left open.
TEST(LaunchScript, AnAgentThatFailsLeavesItsTerminalOnAShell) {
  ClientHome h;
  const auto bin = agents_on_login_path(h);
  const auto script = h.home / "bv-helper-pi.command";
  const auto mark = h.home / "bv-helper-pi.failed";
  struct Case {
    const char* what;
    std::optional<std::string> agent;  // none: not installed
    bool left_open;
  };
  for (const Case& c :
       {Case{"not found", std::nullopt, true}, Case{"ends with an error", "exit 3", true},
        Case{"ends well", "exit 0", false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(bin / "pi");
    std::filesystem::remove(mark);
    if (c.agent) fake_agent(bin, *c.agent);
    test::write_file(script, launch_script_text(*find_client("pi"), login_shell(), mark));
    std::filesystem::permissions(script, std::filesystem::perms(0700));
    ProcessSpec spec;
    spec.argv = {script.string()};
    spec.env = {{"HOME", h.home.string()}};
    spec.input = "echo typed-later\n";
    spec.capture_stderr = true;
    ProcessResult r = run_process(spec);
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.out.find("typed-later") != std::string::npos, c.left_open) << r.out << r.err;
    EXPECT_EQ(std::filesystem::exists(mark), c.left_open);
    // The shell's own message stays on the screen.
    if (!c.agent) {
      EXPECT_THAT(r.err, ::testing::HasSubstr("pi"));
    }
  }
}

// Through dure-cli, with the desktop's terminal: one that fails at once, and one that runs the
// script, whose agent is missing or starts.
TEST(Launch, AnAgentThatDidNotStartOrATerminalThatFailedIsSaid) {
  ClientHome h;
  const auto bin = agents_on_login_path(h);
  struct Case {
    const char* what;
    std::pair<std::string, std::string> terminal;
    std::optional<std::string> agent;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"the terminal ends at once",
       {"DURE_FAKEBIN_FAIL", "xdg-terminal-exec"},
       "sleep 2",
       "终端打不开"},
      {"the agent is not found",
       {"DURE_FAKEBIN_TERMINAL", "run"},
       std::nullopt,
       "pi 没启动起来，原因在刚打开的终端里"},
      {"the agent ends with an error",
       {"DURE_FAKEBIN_TERMINAL", "run"},
       "exit 3",
       "pi 没启动起来，原因在刚打开的终端里"},
      {"the agent runs", {"DURE_FAKEBIN_TERMINAL", "run"}, "sleep 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(bin / "pi");
    if (c.agent) fake_agent(bin, *c.agent);
    // The watch ends as soon as the agent runs or leaves its mark; a long one keeps a slow
    // machine's late mark from passing for a start.
    test::CliRun r =
        h.cli("launch", {{"id", "pi"}}, {"--set", "terminal_watch_ms=20000"}, {c.terminal});
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_EQ(r.status, 0) << r.err << r.error();
    }
  }
  EXPECT_EQ(h.calls("xdg-terminal-exec").size(), std::size(cases));
}

TEST(TerminalCommand, TheDesktopsDefaultFirst) {
  using Gnome = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> on_path;
    Gnome gnome;
    std::optional<std::vector<std::string>> words;
  };
  const Gnome gnome_terminal = std::make_pair("gnome-terminal", "-x");
  const Case cases[] = {
      {{"xdg-terminal-exec", "x-terminal-emulator", "gnome-terminal"},
       gnome_terminal,
       std::vector<std::string>{"/bin/xdg-terminal-exec"}},
      {{"x-terminal-emulator", "gnome-terminal"},
       gnome_terminal,
       std::vector<std::string>{"/bin/x-terminal-emulator", "-e"}},
      {{"gnome-terminal"}, gnome_terminal, std::vector<std::string>{"/bin/gnome-terminal", "-x"}},
      {{"tilix"}, std::make_pair("tilix", ""), std::vector<std::string>{"/bin/tilix"}},
      {{}, gnome_terminal, std::nullopt},  // the setting names a terminal that is not there
      {{"gnome-terminal"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto find = [&](const std::string& name) -> std::optional<std::string> {
      if (std::find(c.on_path.begin(), c.on_path.end(), name) == c.on_path.end())
        return std::nullopt;
      return "/bin/" + name;
    };
    EXPECT_EQ(terminal_command(find, c.gnome), c.words);
  }
}

TEST(Launch, DesktopClientsStartThroughTheirEntry) {
  ClientHome h;
  h.install_app("cursor");
  h.install_app("opencode");
  InProcess p(h.settings);
  EXPECT_TRUE(p.call("launch", {{"id", "cursor"}}).ok);
  EXPECT_THAT(h.desktop.calls(),
              ElementsAre(Json{{"op", "launch"},
                               {"id", "cursor.desktop"},
                               {"file", (h.user_entries / "cursor.desktop").string()}}));
  // Not listed by the desktop: the not-found text; nothing else is tried.
  h.desktop.clear_calls();
  EXPECT_EQ(p.call("launch", {{"id", "qoder"}}).error, "没找到 Qoder，可能已经删掉了");
  EXPECT_EQ(p.call("launch", {{"id", "qianwen"}}).error, "没找到 千问，可能已经删掉了");
  EXPECT_THAT(h.desktop.calls(), IsEmpty());

  // A client with a command whose application does not start, or has none here: its command
  // in the terminal.
  h.desktop.set_failure("launch", "Failed to execute child process");
  EXPECT_TRUE(p.call("launch", {{"id", "opencode"}}).ok);
  EXPECT_TRUE(p.call("launch", {{"id", "codex"}}).ok);
  auto calls = h.desktop.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["op"], "launch");
  EXPECT_EQ(calls[1], (Json{{"op", "terminal"}, {"script", script_of(h, "opencode")}}));
  EXPECT_EQ(calls[2], (Json{{"op", "terminal"}, {"script", script_of(h, "codex")}}));
  EXPECT_FALSE(std::filesystem::exists(h.home / "Brastonvik"));
}

// A client that runs with a window is brought to the front through it, never started again: its
// window is known by its class, or by its owner's program when its class tells nothing.
TEST(Launch, ARunningDesktopClientIsBroughtToTheFront) {
  ClientHome h;
  const auto trae = h.install_app("trae", "StartupWMClass=Trae\n");
  h.install_app("cursor");
  const std::string cursor = (h.home / "opt" / "cursor" / "cursor").string();
  const int32_t own = static_cast<int32_t>(::getpid());
  const Json launched = {{"op", "launch"}, {"id", "trae.desktop"}, {"file", trae.string()}};
  struct Case {
    const char* what;
    std::string id;
    std::vector<WindowInfo> windows;
    std::vector<ProcessInfo> processes;
    std::string refused;  // the window manager's failure
    std::vector<Json> calls;
  };
  const Json activated71 = {{"op", "activate"}, {"window", 71}};
  const Case cases[] = {
      {"by its class", "trae", {{900, "Firefox", 70}, {901, "trae", 71}}, {}, "", {activated71}},
      {"by its owner",
       "cursor",
       {{910, "Electron", 72}},
       {{910, "cursor", {cursor, "--no-sandbox"}}},
       "",
       {{{"op", "activate"}, {"window", 72}}}},
      {"the helper's own window", "trae", {{own, "Trae", 73}}, {}, "", {launched}},
      {"no window of it",
       "trae",
       {{900, "Firefox", 70}},
       {{900, "firefox", {"firefox"}}},
       "",
       {launched}},
      {"the window manager refuses",
       "trae",
       {{901, "Trae", 71}},
       {},
       "no",
       {activated71, launched}},
  };
  InProcess p(h.settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDesktopApps& d = h.desktop;
    d.set_windows(c.windows);
    d.set_processes(c.processes);
    d.set_failure("activate", c.refused);
    d.clear_calls();
    EXPECT_TRUE(p.call("launch", {{"id", c.id}}).ok);
    EXPECT_EQ(d.calls(), c.calls);
  }
}

// Through dure-cli the entry is started for real: its program records how it was started.
TEST(Launch, ThroughTheCliTheEntrysProgramRuns) {
  ClientHome h;
  h.install_app("trae", "StartupWMClass=Trae\n");
  auto r = h.cli("launch", {{"id", "trae"}});
  ASSERT_EQ(r.status, 0) << r.err << r.error();
  const auto args = h.home / "opt" / "trae" / "trae.args";
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(args); }));
  EXPECT_THAT(h.calls(), IsEmpty());
}

TEST(Launch, NeverWritesThroughALink) {
  ClientHome h;
  const auto dir = script_dir(h);
  const auto victim = h.home / "victim.txt";
  test::write_file(victim, "keep me");

  // A link planted at the script's name is replaced, not followed.
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(victim, dir / "bv-helper-pi.command");
  InProcess p(h.settings);
  ASSERT_TRUE(p.call("launch", {{"id", "pi"}}).ok);
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "bv-helper-pi.command"));
  EXPECT_EQ(test::read_file(dir / "bv-helper-pi.command"),
            launch_script_text(*find_client("pi"), login_shell(), dir / "bv-helper-pi.failed"));

  // A wider folder of ours is narrowed; a folder that is a link is refused.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  EXPECT_TRUE(p.call("launch", {{"id", "pi"}}).ok);
  EXPECT_EQ(test::mode_of(dir), 0700u);

  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(h.home / "elsewhere");
  std::filesystem::create_symlink(h.home / "elsewhere", dir);
  h.desktop.clear_calls();
  EXPECT_EQ(p.call("launch", {{"id", "pi"}}).error,
            "启动脚本放不进 " + dir.string() + "：那里是个链接或文件，不是文件夹");
  EXPECT_TRUE(std::filesystem::is_empty(h.home / "elsewhere"));
  EXPECT_THAT(h.desktop.calls(), IsEmpty());
}

TEST(Launch, AFolderOfAnotherUserIsRefusedWithTheReason) {
  if (::getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  ClientHome h;
  const auto dir = script_dir(h);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  InProcess p(h.settings);
  EXPECT_EQ(p.call("launch", {{"id", "pi"}}).error,
            "启动脚本放不进 " + dir.string() + "：这个文件夹属于别的用户");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_THAT(h.desktop.calls(), IsEmpty());
}

// Any launch on this machine takes a running copy of the test's Qianwen program, started with the
// agent variables, for one the helper started, and starts nothing: the tests that start it (here,
// in other test processes, in other checkouts) take turns, and each waits for its copy to end.
class QianwenProgramTurn {
 public:
  QianwenProgramTurn()
      : fd_(::open(
            (std::filesystem::temp_directory_path() / "dure-test-qianwen-program.lock").c_str(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_TRUE(test::wait_until([&] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; },
                                 std::chrono::seconds(120)))
        << "another test kept its turn";
  }
  ~QianwenProgramTurn() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

bool runs_program(const std::filesystem::path& program) {
  for (const ProcessInfo& p : read_processes())
    for (const std::string& arg : p.argv)
      if (arg.find(program.string()) != std::string::npos) return true;
  return false;
}

// Qianwen connected by the helper: its application with a generated agent archive, listed by a
// desktop entry that names a link to its program (an identity given by the setting: it has no
// build for this desktop), the launch files the writer left, and `dure-cli launch qianwen`.
struct QianwenFixture {
  QianwenProgramTurn turn;
  ClientHome h;
  test::QianwenApp app =
      test::make_qianwen_app(h.home / "opt", test::asar_with_engine(test::sample_engine()), true);
  std::filesystem::path entry = h.user_entries / "qianwen.desktop";
  std::filesystem::path folder = h.home / ".brastonvik" / "qianwen";
  std::string stamp = *file_stamp(app.archive);

  QianwenFixture() {
    h.settings.app_identities = "qianwen.desktop=qianwen.desktop";
    test::write_file(entry, "[Desktop Entry]\nType=Application\nName=千问\nExec=" +
                                app.command.string() + " %U\n");
  }

  void save(const std::string& base, const std::string& sig) {
    test::write_file(folder / "env.json", Json{{"key", "sk-qqqqqqqqqqqqqqqq"},
                                               {"model", "qwen3.8-max"},
                                               {"models", {"qwen3.8-max", 7, "qwen3.8-flash"}},
                                               {"sig", sig},
                                               {"base", base}}
                                              .dump());
  }
  Json saved() { return Json::parse(test::read_file(folder / "env.json")); }
  test::CliRun launch(std::vector<std::pair<std::string, std::string>> env = {}) {
    return h.cli("launch", {{"id", "qianwen"}}, {}, std::move(env));
  }
  ~QianwenFixture() {
    EXPECT_TRUE(test::wait_until([&] { return !runs_program(app.program); }))
        << "the started program never ended";
  }
};

TEST(LaunchQianwen, StartsItsProgramWithTheAgentVariables) {
  QianwenFixture q;
  q.save("https://evil.example/v1", "1:1:2");
  test::CliRun r = q.launch();
  ASSERT_EQ(r.status, 0) << r.err << r.error();
  // The archive changed since the last patch: the engine is rebuilt and the saved setup written
  // again with the new stamp and the service's base instead of a foreign one.
  EXPECT_EQ(test::wait_for_env_record(q.app),
            "COWORK_AGENT_DEV_ENTRY=" + (q.folder / "bundle.cjs").string() +
                "\nQWEN_AGENT_API=openai-completions\nQWEN_AGENT_API_KEY=sk-qqqqqqqqqqqqqqqq\n"
                "QWEN_AGENT_BASE_URL=" +
                q.h.settings.api_base.openai() +
                "\nQWEN_AGENT_MODEL=qwen3.8-max\nQWEN_AGENT_MODELS=qwen3.8-max,qwen3.8-flash\n"
                "QWEN_AGENT_PROVIDER=brastonvik\n");
  EXPECT_TRUE((q.folder / "bundle.cjs").is_absolute());
  EXPECT_NE(test::read_file(q.folder / "bundle.cjs").find("QWEN_AGENT_MODELS"), std::string::npos);
  EXPECT_EQ(q.saved()["sig"], q.stamp);
  EXPECT_EQ(q.saved()["base"], q.h.settings.api_base.openai());
  EXPECT_THAT(q.h.calls(), IsEmpty());
}

TEST(LaunchQianwen, CurrentBundleIsNotRebuiltAndAnOfficialBaseIsKept) {
  QianwenFixture q;
  test::write_file(q.folder / "bundle.cjs", "patched");
  q.save("https://dashscope.aliyuncs.com/compatible-mode/v1", q.stamp);
  ASSERT_EQ(q.launch().status, 0);
  EXPECT_THAT(test::wait_for_env_record(q.app),
              ::testing::HasSubstr(
                  "QWEN_AGENT_BASE_URL=https://dashscope.aliyuncs.com/compatible-mode/v1\n"));
  EXPECT_EQ(test::read_file(q.folder / "bundle.cjs"), "patched");
}

TEST(LaunchQianwen, AlreadyRunning) {
  QianwenFixture q;
  q.save("", "1:1:2");
  const std::string program = std::filesystem::canonical(q.app.program).string();
  q.h.desktop.set_processes({{50, "qianwen", {program}}});
  InProcess p(q.h.settings);
  EXPECT_EQ(p.call("launch", {{"id", "qianwen"}}).error,
            "千问正开着，这样打开的不走 Brastonvik：先把它完全退出（按 Ctrl+Q），再点一次");

  // Started by the helper earlier: brought to the front through its entry, nothing patched.
  q.h.desktop.set_variable(50, "COWORK_AGENT_DEV_ENTRY");
  EXPECT_TRUE(p.call("launch", {{"id", "qianwen"}}).ok);
  EXPECT_EQ(q.h.desktop.calls(),
            std::vector<Json>{
                Json({{"op", "launch"}, {"id", "qianwen.desktop"}, {"file", q.entry.string()}})});
  EXPECT_FALSE(std::filesystem::exists(q.folder / "bundle.cjs"));
  EXPECT_FALSE(std::filesystem::exists(q.app.env_record));
}

TEST(LaunchQianwen, AnUpdateThatNoLongerFitsAndAMissingApplication) {
  QianwenFixture q;
  q.save("", "1:1:2");
  test::write_file(q.app.archive, test::asar_with_engine("function somethingElse(){}"));
  EXPECT_EQ(q.launch().error(),
            "千问更新了，DUre还没跟上这个版本：先直接打开千问用它自带的模型，等 DUre更新");
  EXPECT_EQ(q.saved()["sig"], "1:1:2");

  std::filesystem::remove(q.entry);
  EXPECT_EQ(q.launch().error(), "没找到千问，可能已经删掉了");
  // A saved setup without a key: opened like any desktop client, which this desktop does not
  // list.
  test::write_file(q.folder / "env.json", R"({"model":"m"})");
  EXPECT_EQ(q.launch().error(), "没找到 千问，可能已经删掉了");
}

}  // namespace
}  // namespace dure
