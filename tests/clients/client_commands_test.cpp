#include "clients/client_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "client_fixture.h"
#include "clients/catalogue.h"
#include "platform/file_stamps.h"

namespace dure {
namespace {

using test::ClientHome;
using test::InProcess;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kIds = {"dsh",   "zcode",  "workbuddy",      "pi",     "opencode",
                                       "codex", "claude", "claude-desktop", "hermes", "qianwen",
                                       "trae",  "qoder",  "qoder-cn",       "cursor", "ima"};

TEST(Catalogue, FifteenRowsInOrder) {
  std::vector<std::string> ids;
  for (const auto& c : CLIENTS()) ids.push_back(c.id);
  EXPECT_EQ(ids, kIds);
  EXPECT_EQ(find_client("claude")->name, "Claude Code");
  for (const char* bad : {"Claude", "claude ", ""}) EXPECT_EQ(find_client(bad), nullptr) << bad;
  // Manual rows: present for the five hand-configured clients; only Trae's is a link.
  int manual = 0;
  for (const auto& c : CLIENTS()) manual += c.manual.has_value();
  EXPECT_EQ(manual, 5);
  EXPECT_EQ(find_client("trae")->manual, "trae-cn://");
  EXPECT_EQ(find_client("cursor")->manual, "");
}

TEST(Catalogue, ManualRowsAreSetUpByHand) {
  const Client& row = *find_client("trae");
  auto applied = row.apply(WriterContext{}, dure::Setup{});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "要在它自己的设置里添加，点「接入」照着填");
  EXPECT_THAT(row.read(WriterContext{}), IsEmpty());
  EXPECT_FALSE(find_client("ima")->restore(WriterContext{}).ok());
}

TEST(MaskKey, Table) {
  struct Case {
    std::string key, masked;
  };
  for (const auto& c : std::vector<Case>{
           {"sk-abcdefghi", "sk-abcd••••fghi"},  // 12 ASCII characters
           {"sk-abcdefgh", "••••"},              // 11
           {"sk-abcdefg国ijkl", "••••"},         // 17 bytes with one CJK character
           {"sk-abcdefghijk国mno", "••••"},      // 20 bytes with one CJK character
           {"sk-abcdefghijklmnopqrstuvwxyz", "sk-abcd••••wxyz"},
           {"", "••••"},
       }) {
    EXPECT_EQ(mask_key(c.key), c.masked) << c.key;
  }
  EXPECT_EQ(std::string("sk-abcdefghijk国mno").size(), 20u);
}

TEST(ClientsCommand, OnlyClaudeConfiguredThroughTheCli) {
  ClientHome h;
  h.make_dir(".claude");
  // A stored time after now fades nothing, so the scores read back as stored.
  test::write_file(h.data_dir / "usage.json",
                   R"({"claude":[2.5,99999999999],"codex":[1,99999999999]})");
  auto r = h.cli("clients");
  ASSERT_EQ(r.status, 0) << r.err;
  Json list = r.result();
  ASSERT_EQ(list.size(), 14u);  // dsh left out: not installed
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"]);
  EXPECT_EQ(ids, std::vector<std::string>(kIds.begin() + 1, kIds.end()));
  Json claude = list[5];
  EXPECT_EQ(claude.dump(),
            R"({"id":"claude","name":"Claude Code","about":"Anthropic 出品的终端编程智能体",)"
            R"("installed":true,"keys":[],"models":0,"multi":false,"manual":false,"used":2.5,)"
            R"("desktop":false})");
  for (const auto& e : list) {
    SCOPED_TRACE(e["id"].get<std::string>());
    EXPECT_EQ(e["installed"], e["id"] == "claude");
    EXPECT_EQ(e["used"], e["id"] == "claude" ? 2.5 : e["id"] == "codex" ? 1.0 : 0.0);
    EXPECT_TRUE(e["used"].is_number_float());
  }
  EXPECT_EQ(list[12]["manual"], true);  // cursor
  EXPECT_EQ(list[12]["desktop"], true);
  // Nothing asked Spotlight: no desktop client has its folder.
  EXPECT_THAT(h.calls("mdfind"), IsEmpty());
}

TEST(ClientsCommand, MasksAndMergesWhatTheReadOperationReports) {
  ClientHome h;
  h.make_dir(".codex");
  ScopedClientOperations ops("codex", {nullptr,
                                       [](const WriterContext&) {
                                         return std::vector<KeyUse>{{"sk-aaaaaaaaaaaaaaaa1111", 3},
                                                                    {"sk-bb", 1},
                                                                    {"sk-aaaaaaaaaaaaaaaa1111", 2}};
                                       },
                                       nullptr});
  InProcess p(h.settings);
  Reply r = p.call("clients");
  ASSERT_TRUE(r.ok) << r.error;
  Json codex = r.value[4];
  ASSERT_EQ(codex["id"], "codex");
  EXPECT_EQ(codex["keys"], Json({"sk-aaaa••••1111", "••••"}));
  EXPECT_EQ(codex["models"], 6);
}

// `clients` runs every few seconds; a client's files are read again only when one the reader
// looked at changed, appeared or went.
TEST(ClientsCommand, ReadsAClientsFilesAgainOnlyWhenOneChanged) {
  ClientHome h;
  set_stamp_settle_time(std::chrono::nanoseconds(0));
  int reads = 0;
  auto counted = [&reads](ReadOp real) {
    return ClientOperations{nullptr,
                            [&reads, real](const WriterContext& ctx) {
                              ++reads;
                              return real(ctx);
                            },
                            nullptr};
  };
  ScopedClientOperations codex("codex", counted(find_client("codex")->read));
  ScopedClientOperations opencode("opencode", counted(find_client("opencode")->read));
  const auto config = h.home / ".codex" / "config.toml";
  auto provider = [](const std::string& token) {
    return "[model_providers.brastonvik]\nname = \"Brastonvik\"\nexperimental_bearer_token = \"" +
           token + "\"\n";
  };
  test::write_file(config, provider("sk-aaaaaaaaaaaa1111"));
  test::write_file(h.home / ".codex" / "brastonvik-models.json", R"({"models":[{},{}]})");
  test::write_file(h.home / ".config/opencode/opencode.json",
                   R"({"provider":{"brastonvik":{"options":{"apiKey":"sk-oooooooooooo0000"}}}})");
  InProcess p(h.settings);
  auto entry = [&](const std::string& id) {
    Reply r = p.call("clients");
    EXPECT_TRUE(r.ok) << r.error;
    for (const auto& e : r.value)
      if (e["id"] == id) return Json::array({e["keys"], e["models"]});
    return Json();
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    Json codex;
    int reads;  // both readers together, so far
  };
  const Step steps[] = {
      {"first call", [] {}, Json::array({{"sk-aaaa••••1111"}, 2}), 2},
      {"nothing changed", [] {}, Json::array({{"sk-aaaa••••1111"}, 2}), 2},
      {"rewritten in place", [&] { test::write_file(config, provider("sk-bbbbbbbbbbbbb2222")); },
       Json::array({{"sk-bbbb••••2222"}, 2}), 3},
      {"replaced by a file of the same size",
       [&] {
         test::write_file(h.home / "next.toml", provider("sk-ccccccccccccc3333"));
         std::filesystem::rename(h.home / "next.toml", config);
       },
       Json::array({{"sk-cccc••••3333"}, 2}), 4},
      {"the second file changed",
       [&] { test::write_file(h.home / ".codex" / "brastonvik-models.json", R"({"models":[{}]})"); },
       Json::array({{"sk-cccc••••3333"}, 1}), 5},
      {"a file looked for appeared (OpenCode's first choice)",
       [&] {
         test::write_file(h.home / ".config/opencode/opencode.jsonc",
                          R"({"provider":{"brastonvik":{"options":{"apiKey":"sk-jjjjjjjjjjjj9999"}}}})");
       },
       Json::array({{"sk-cccc••••3333"}, 1}), 6},
      {"gone", [&] { std::filesystem::remove(config); }, Json::array({Json::array(), 0}), 7},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(entry("codex"), s.codex);
    EXPECT_EQ(reads, s.reads);
  }
  EXPECT_EQ(entry("opencode"), Json::array({{"sk-jjjj••••9999"}, 0}));

  // A file younger than the settle time is read on every call: a change within the same tick
  // of the file system's clock could keep its stamp.
  set_stamp_settle_time(std::chrono::seconds(2));
  test::write_file(config, provider("sk-dddddddddddd4444"));
  entry("codex");
  entry("codex");
  EXPECT_EQ(reads, 7 + 2);
}

TEST(ClientsCommand, NoHomeFolder) {
  ClientHome h;
  Settings s = h.settings;
  s.home.clear();
  InProcess p(s);
  for (const char* command : {"clients"}) EXPECT_EQ(p.call(command).error, "找不到用户目录");
  EXPECT_EQ(p.call("restore", {{"id", "claude"}}).error, "找不到用户目录");
}

TEST(ClientCommands, UnknownIdsAreRefusedFirst) {
  ClientHome h;
  for (const char* command : {"download", "launch", "restore", "uninstall"}) {
    for (const char* id : {"Claude", "claude ", "nope"}) {
      auto r = h.cli(command, {{"id", id}});
      EXPECT_EQ(r.error(), "没有这个客户端") << command << " " << id;
    }
  }
  EXPECT_THAT(h.calls(), IsEmpty());
}

TEST(ClientCommands, DownloadOpensThePage) {
  ClientHome h;
  const std::vector<std::string> origin = {"--set", "website_origin=http://127.0.0.1:9"};
  EXPECT_THAT(
      h.cli("download", {{"id", "codex"}}, origin).opened_urls(),
      ElementsAre("https://persistent.oaistatic.com/codex-app-prod/ChatGPT-latest-x64.dmg"));
  EXPECT_THAT(h.cli("download", {{"id", "claude"}}, origin).opened_urls(),
              ElementsAre("http://127.0.0.1:9/guide/clients/#claude-code"));
  EXPECT_THAT(h.cli("download", {{"id", "cursor"}}, origin).opened_urls(),
              ElementsAre("https://cursor.com/download"));

  InProcess p(h.settings);
  p.shell.set_open_failure("没有浏览器");
  EXPECT_EQ(p.call("download", {{"id", "pi"}}).error, "没有浏览器");
}

TEST(ClientCommands, RunningFromTheSystemTools) {
  ClientHome h;
  auto r = h.cli("running", Json::object(), {},
                 {{"DURE_FAKE_RUNNING_BUNDLES", "com.openai.codex cn.trae.app"},
                  {"DURE_FAKE_RUNNING_PROCS", "claude pi-not"},
                  {"DURE_FAKE_RUNNING_CMDLINES", "/usr/bin/python3 -m x.hermes_bootstrap run"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.result(), Json({"codex", "claude", "hermes", "trae"}));
  // One listing of each kind answers every row: no child per client.
  EXPECT_THAT(h.calls("lsappinfo"), ElementsAre(ElementsAre("lsappinfo", "list")));
  EXPECT_THAT(h.calls("ps"), ElementsAre(ElementsAre("ps", "-A", "-o", "ucomm="),
                                         ElementsAre("ps", "-A", "-ww", "-o", "args=")));
  EXPECT_THAT(h.calls("pgrep"), IsEmpty());

  // lsappinfo failing: applications count as not running; commands still use pgrep.
  h.clear_calls();
  r = h.cli("running", Json::object(), {},
            {{"DURE_FAKEBIN_FAIL", "lsappinfo"},
             {"DURE_FAKE_RUNNING_BUNDLES", "com.openai.codex"},
             {"DURE_FAKE_RUNNING_PROCS", "codex"}});
  EXPECT_EQ(r.result(), Json({"codex"}));
}

TEST(ClientCommands, RestoreRunsTheRowsOperation) {
  ClientHome h;
  ScopedClientOperations ops(
      "pi", {nullptr, nullptr, [&](const WriterContext& ctx) -> Result<std::string> {
               if (ctx.home != h.home) return Result<std::string>::fail("wrong home");
               return std::string("pi 还原好了");
             }});
  InProcess p(h.settings);
  EXPECT_EQ(p.call("restore", {{"id", "pi"}}).value, "pi 还原好了");
  EXPECT_EQ(p.call("restore", {{"id", "ima"}}).error,
            "它的设置是你自己填的，在它的「模型设置」里删掉那条自定义模型就行");
}

TEST(Uninstall, CommandLineAndRunningClientsAreRefused) {
  ClientHome h;
  for (const auto& [id, name] :
       std::vector<std::pair<std::string, std::string>>{{"claude", "Claude Code"}, {"pi", "pi"}}) {
    auto r = h.cli("uninstall", {{"id", id}}, {}, {{"DURE_FAKE_RUNNING_PROCS", id}});
    EXPECT_EQ(r.error(), name + " 是命令行工具，DUre 卸不了它，要用当初装它的办法卸");
  }
  EXPECT_THAT(h.calls(), IsEmpty());  // no process was looked at

  auto app = h.make_app(h.system_apps, "Claude.app", "com.anthropic.claudefordesktop");
  auto r = h.cli("uninstall", {{"id", "claude-desktop"}}, {},
                 {{"DURE_FAKE_RUNNING_BUNDLES", "com.anthropic.claudefordesktop"}});
  EXPECT_EQ(r.error(), "Claude 桌面版 正开着，先把它退出再卸载");
  EXPECT_TRUE(std::filesystem::exists(app));
}

TEST(Uninstall, MovesTheApplicationToTheTrash) {
  ClientHome h;
  auto app = h.make_app(h.system_apps, "Claude.app", "com.anthropic.claudefordesktop");
  std::filesystem::create_directories(h.home / ".Trash" / "Claude.app");
  auto r = h.cli("uninstall", {{"id", "claude-desktop"}});
  ASSERT_EQ(r.status, 0) << r.err << r.error();
  EXPECT_EQ(r.result(), "Claude 桌面版 已经挪进废纸篓，后悔了可以从废纸篓拖回来");
  EXPECT_FALSE(std::filesystem::exists(app));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(h.home / ".Trash"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "Claude.app");
  EXPECT_TRUE(std::regex_match(names[0], std::regex("Claude [0-9]{10}\\.app"))) << names[0];

  // Gone now: the not-found text.
  r = h.cli("uninstall", {{"id", "claude-desktop"}});
  EXPECT_EQ(r.error(), "没找到 Claude 桌面版 装在哪，可能已经删掉了");
}

TEST(Uninstall, OnlyAnExactIdentifierMatchIsMoved) {
  ClientHome h;
  std::filesystem::create_directories(h.home / ".Trash");
  // Its Info.plist holds the client's identifier as part of its own: detection may count it,
  // but it is not the client's application.
  auto helper = h.make_app(h.system_apps, "Qoder Helper.app", "com.qoder.app.helper");
  auto r = h.cli("uninstall", {{"id", "qoder"}});
  EXPECT_EQ(r.error(), "没找到 Qoder 装在哪，可能已经删掉了");
  EXPECT_TRUE(std::filesystem::exists(helper));

  auto real = h.make_app(h.home / "Applications", "Qoder.app", "com.qoder.app");
  r = h.cli("uninstall", {{"id", "qoder"}});
  EXPECT_EQ(r.status, 0) << r.error();
  EXPECT_TRUE(std::filesystem::exists(h.home / ".Trash" / "Qoder.app"));
  EXPECT_TRUE(std::filesystem::exists(helper));
}

TEST(Uninstall, ARenameFailureLeavesTheApplication) {
  ClientHome h;  // no ~/.Trash: the rename fails
  auto app = h.make_app(h.system_apps, "Cursor.app", "com.todesktop.230313mzl4w4u92");
  auto r = h.cli("uninstall", {{"id", "cursor"}});
  EXPECT_EQ(r.error(),
            "Cursor 挪不进废纸篓：No such file or directory。在「应用程序」里把它拖进废纸篓就行");
  EXPECT_TRUE(std::filesystem::exists(app));
}

}  // namespace
}  // namespace dure
