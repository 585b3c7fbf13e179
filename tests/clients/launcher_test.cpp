#include "clients/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "client_fixture.h"
#include "clients/catalogue.h"
#include "clients/writers/qianwen.h"
#include "support/qianwen_fixture.h"

namespace dure {
namespace {

using test::ClientHome;
using ::testing::ElementsAre;

std::filesystem::path script_dir(const ClientHome& h) {
  return h.settings.temp_dir / ("dure-" + std::to_string(::getuid()));
}

TEST(Launch, CommandLineClientsGetAPrivateScript) {
  ClientHome h;
  struct Case {
    std::string id, text;
  };
  for (const auto& c : std::vector<Case>{{"claude", "#!/bin/zsh -l\ncd ~/Brastonvik\nclaude\n"},
                                         {"pi", "#!/bin/zsh -l\ncd ~/\npi\n"}}) {
    SCOPED_TRACE(c.id);
    h.clear_calls();
    auto r = h.cli("launch", {{"id", c.id}});
    ASSERT_EQ(r.status, 0) << r.err << r.error();
    auto script = script_dir(h) / ("bv-helper-" + c.id + ".command");
    EXPECT_EQ(test::read_file(script), c.text);
    EXPECT_EQ(test::mode_of(script), 0700u);
    EXPECT_EQ(test::mode_of(script_dir(h)), 0700u);
    EXPECT_THAT(h.calls(), ElementsAre(ElementsAre("open", script.string())));
  }
  EXPECT_TRUE(std::filesystem::is_directory(h.home / "Brastonvik"));
  // Only the script files: no temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(script_dir(h))) ++files;
  EXPECT_EQ(files, 2);
}

TEST(Launch, DesktopClientsOpenByIdentifier) {
  ClientHome h;
  auto r = h.cli("launch", {{"id", "dsh"}});
  EXPECT_EQ(r.status, 0) << r.error();
  EXPECT_THAT(h.calls(), ElementsAre(ElementsAre("open", "-b", "com.deepseek.dsh")));

  // Qianwen never connected: opened like any desktop client.
  h.clear_calls();
  r = h.cli("launch", {{"id", "qianwen"}});
  EXPECT_EQ(r.status, 0) << r.error();
  EXPECT_THAT(h.calls(), ElementsAre(ElementsAre("open", "-b", "com.alibaba.tongyi")));

  h.clear_calls();
  r = h.cli("launch", {{"id", "cursor"}}, {},
            {{"DURE_FAKE_OPEN_MISSING", "com.todesktop.230313mzl4w4u92"}});
  EXPECT_EQ(r.error(), "没找到 Cursor，可能已经删掉了");
}

TEST(Launch, CodexWithoutItsApplicationStartsTheCommand) {
  ClientHome h;
  auto r = h.cli("launch", {{"id", "codex"}}, {}, {{"DURE_FAKE_OPEN_MISSING", "com.openai.codex"}});
  ASSERT_EQ(r.status, 0) << r.error();
  auto script = script_dir(h) / "bv-helper-codex.command";
  EXPECT_EQ(test::read_file(script), "#!/bin/zsh -l\ncd ~/\ncodex\n");
  EXPECT_THAT(h.calls(), ElementsAre(ElementsAre("open", "-b", "com.openai.codex"),
                                     ElementsAre("open", script.string())));
  EXPECT_FALSE(std::filesystem::exists(h.home / "Brastonvik"));

  r = h.cli("launch", {{"id", "pi"}}, {}, {{"DURE_FAKEBIN_FAIL", "open"}});
  EXPECT_EQ(r.error(), "终端打不开");
}

TEST(Launch, NeverWritesThroughALink) {
  ClientHome h;
  const auto dir = script_dir(h);
  const auto victim = h.home / "victim.txt";
  test::write_file(victim, "keep me");

  // A link planted at the script's name is replaced, not followed.
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(victim, dir / "bv-helper-pi.command");
  auto r = h.cli("launch", {{"id", "pi"}});
  ASSERT_EQ(r.status, 0) << r.error();
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "bv-helper-pi.command"));
  EXPECT_EQ(test::read_file(dir / "bv-helper-pi.command"), "#!/bin/zsh -l\ncd ~/\npi\n");

  // A wider folder of ours is narrowed; a folder that is a link is refused.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  EXPECT_EQ(h.cli("launch", {{"id", "pi"}}).status, 0);
  EXPECT_EQ(test::mode_of(dir), 0700u);

  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(h.home / "elsewhere");
  std::filesystem::create_symlink(h.home / "elsewhere", dir);
  h.clear_calls();
  r = h.cli("launch", {{"id", "pi"}});
  EXPECT_EQ(r.error(), "启动脚本放不进 " + dir.string() + "：那里是个链接或文件，不是文件夹");
  EXPECT_TRUE(std::filesystem::is_empty(h.home / "elsewhere"));
  EXPECT_TRUE(h.calls().empty());
}

TEST(Launch, AFolderOfAnotherUserIsRefusedWithTheReason) {
  if (::getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  ClientHome h;
  const auto dir = script_dir(h);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  auto r = h.cli("launch", {{"id", "pi"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error(), "启动脚本放不进 " + dir.string() + "：这个文件夹属于别的用户");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_TRUE(h.calls().empty());
}

// Qianwen connected by the helper: its application with a generated agent archive, the launch
// files the writer left, and `dure-cli launch qianwen` with the fake macOS tools.
struct QianwenFixture {
  ClientHome h;
  test::QianwenApp app =
      test::make_qianwen_app(h.system_apps, test::asar_with_engine(test::sample_engine()), true);
  std::filesystem::path folder = h.home / ".brastonvik" / "qianwen";
  std::string stamp = *file_stamp(app.archive);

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
                q.h.settings.api_base +
                "\nQWEN_AGENT_MODEL=qwen3.8-max\nQWEN_AGENT_MODELS=qwen3.8-max,qwen3.8-flash\n"
                "QWEN_AGENT_PROVIDER=brastonvik\n");
  EXPECT_TRUE((q.folder / "bundle.cjs").is_absolute());
  EXPECT_NE(test::read_file(q.folder / "bundle.cjs").find("QWEN_AGENT_MODELS"), std::string::npos);
  EXPECT_EQ(q.saved()["sig"], q.stamp);
  EXPECT_EQ(q.saved()["base"], q.h.settings.api_base);
  EXPECT_TRUE(q.h.calls("open").empty());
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
  test::CliRun r =
      q.launch({{"DURE_FAKE_RUNNING_BUNDLES", "com.alibaba.tongyi"},
                {"DURE_FAKE_PS_OUTPUT", "/Applications/Qianwen.app/Contents/MacOS/Qianwen"}});
  EXPECT_EQ(r.error(), "千问正开着，这样打开的不走 Brastonvik：先把它完全退出（按 ⌘Q），再点一次");

  // Started by the helper earlier: only brought to the front, nothing patched.
  q.h.clear_calls();
  r = q.launch(
      {{"DURE_FAKE_RUNNING_BUNDLES", "com.alibaba.tongyi"},
       {"DURE_FAKE_PS_OUTPUT",
        "/Applications/Qianwen.app/Contents/MacOS/Qianwen COWORK_AGENT_DEV_ENTRY=/x/bundle.cjs"}});
  EXPECT_EQ(r.status, 0) << r.error();
  EXPECT_THAT(q.h.calls("open"), ElementsAre(ElementsAre("open", "-b", "com.alibaba.tongyi")));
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

  std::filesystem::remove(q.app.app / "Contents" / "Info.plist");
  EXPECT_EQ(q.launch().error(), "没找到千问，可能已经删掉了");
  // A saved setup without a key: opened like any desktop client.
  test::write_file(q.folder / "env.json", R"({"model":"m"})");
  q.h.clear_calls();
  EXPECT_EQ(q.launch().status, 0);
  EXPECT_THAT(q.h.calls(), ElementsAre(ElementsAre("open", "-b", "com.alibaba.tongyi")));
}

}  // namespace
}  // namespace dure
