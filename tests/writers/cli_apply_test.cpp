// Every writable client (the five command-line agents, DeepSeek Harness, Qianwen and the three
// desktop apps) connected in one `apply` through dure-cli, with the model facts from the fake
// service's pricing list, listed as connected, and each put back by `restore`.
#include <gtest/gtest.h>

#include "writer_test_util.h"

#ifdef DURE_HAVE_FAKE_SERVICE
#include "fake-service/fake_service.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// DeepSeek Harness and Qianwen bring their applications in their fixture HOMEs.
const char* const kClients[] = {"dsh",   "zcode",  "workbuddy",      "pi",     "opencode",
                                "codex", "claude", "claude-desktop", "hermes", "qianwen"};

TEST(ApplyThroughCli, ConnectsTheTenClientsAndRestoresEach) {
  test::use_fakebin();
  fake::FakeService service;
  service.set_pricing(Json::array(
      {{{"model_name", "deepseek-v4.1-flash"}, {"tags", "思考:minimal/low/high,不能看图"}},
       {{"model_name", "gpt-6.1-sol"}, {"tags", "思考:low/medium/xhigh,可关思考"}}}));
  ASSERT_GT(service.start(), 0);

  test::TempDir dir;
  const fs::path home = dir.path();
  std::map<std::string, std::string> typical;
  for (const char* id : kClients) {
    const fs::path fixture = test::fixture_dir(std::string(id) + "/typical/home");
    test::copy_tree(fixture, home);
    typical.merge(test::snapshot(fixture, false));
  }
  test::write_file(home / ".local" / "bin" / "opencode", "#!/bin/sh\n");  // OpenCode's command
  // The Claude desktop application as the desktop lists it (ZCode and WorkBuddy have no build
  // here: their folders are enough), and Qianwen's program beside its agent archive, under an
  // identity given by the setting.
  test::install_desktop_app(home / ".local/share/applications/claude-desktop.desktop", "Claude",
                            home / "opt/claude-desktop/claude-desktop");
  test::install_desktop_app(home / ".local/share/applications/qianwen.desktop", "千问",
                            test::qianwen_program_in(home));

  const std::vector<std::string> settings = {
      "--set", "website_origin=" + service.origin(),
      "--set", "api_base=" + service.api_base(),
      "--set", "app_identities=qianwen.desktop=qianwen.desktop"};
  std::vector<std::string> args = settings;
  for (const char* link :
       {"brastonvik://setup?key=sk-intl000000000000000001&models=gpt-6.1-sol,deepseek-v4.1-flash,"
        "claude-sonnet-5-5&group=%E5%9B%BD%E5%A4%96",
        "brastonvik://setup?key=sk-cn00000000000000000002&models=glm-5.3,kimi-k3&group=%E5%9B%BD%"
        "E6%A8%A1"}) {
    args.push_back("--link");
    args.push_back(link);
  }
  args.push_back("apply");
  args.push_back(
      Json({{"ids", kClients},
            {"picks",
             {{"gpt-6.1-sol", "deepseek-v4.1-flash", "claude-sonnet-5-5"}, {"glm-5.3", "kimi-k3"}}},
            {"main", 0},
            {"default", "deepseek-v4.1-flash"}})
          .dump());
  test::CliRun run = test::run_cli(home, args);
  ASSERT_EQ(run.status, 0) << run.err;
  Json results = run.result();
  ASSERT_TRUE(results.is_array()) << run.err << run.error();
  std::vector<std::string> names;
  for (const auto& r : results) {
    names.push_back(r["name"]);
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"DeepSeek Harness", "ZCode", "WorkBuddy", "pi", "OpenCode",
                                      "Codex", "Claude Code", "Claude 桌面版", "Hermes", "千问"}));

  Json saved = Json::parse(test::read_file(home / ".local/share/ai.brastonvik.helper/setups.json"));
  for (const char* id : kClients) EXPECT_TRUE(saved.contains(id)) << id;

  // The facts came from the service: the catalogue lists the default first with its levels.
  Json catalogue = Json::parse(test::read_file(home / ".codex" / "brastonvik-models.json"));
  EXPECT_EQ(catalogue["models"][0]["slug"], "deepseek-v4.1-flash");
  EXPECT_EQ(catalogue["models"][0]["default_reasoning_level"], "high");
  EXPECT_EQ(catalogue["models"][0]["supported_reasoning_levels"].size(), 3u);
  EXPECT_EQ(catalogue["models"][0]["input_modalities"], Json::array({"text"}));
  EXPECT_NE(test::read_file(home / ".codex" / "config.toml").find(service.api_base()),
            std::string::npos);

  // The clients list shows every one of them connected, with its keys and model count.
  std::vector<std::string> list = settings;
  list.push_back("clients");
  test::CliRun clients = test::run_cli(home, list);
  ASSERT_EQ(clients.status, 0) << clients.err;
  std::map<std::string, Json> rows;
  for (const Json& row : clients.result()) rows[row["id"]] = row;
  const Json intl = "sk-intl••••0001", cn = "sk-cn00••••0002";
  EXPECT_EQ(rows["zcode"]["keys"], Json({intl, cn}));
  EXPECT_EQ(rows["zcode"]["models"], 5);
  EXPECT_EQ(rows["workbuddy"]["keys"], Json({intl, cn}));
  EXPECT_EQ(rows["workbuddy"]["models"], 5);
  EXPECT_EQ(rows["claude-desktop"]["keys"], Json({intl}));
  EXPECT_EQ(rows["claude-desktop"]["models"], 1);
  EXPECT_EQ(rows["dsh"]["keys"], Json({intl, cn}));
  EXPECT_EQ(rows["dsh"]["models"], 5);
  EXPECT_EQ(rows["qianwen"]["keys"], Json({intl}));
  EXPECT_EQ(rows["qianwen"]["models"], 3);
  for (const char* id : kClients) EXPECT_TRUE(rows[id]["installed"].get<bool>()) << id;

  for (const char* id : kClients) {
    std::vector<std::string> restore = settings;
    restore.push_back("restore");
    restore.push_back(Json({{"id", id}}).dump());
    test::CliRun back = test::run_cli(home, restore);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.result().is_string()) << id << ": " << back.error();
  }
  std::map<std::string, std::string> now;
  for (const auto& [rel, text] : test::snapshot(home, false))
    if (typical.count(rel) || rel.starts_with(".codex/") || rel.starts_with(".zcode/") ||
        rel.starts_with(".workbuddy/") || rel.starts_with(".config/Claude-3p/") ||
        rel.starts_with(".dsh/") || rel.starts_with(".brastonvik/"))
      now[rel] = text;
  test::expect_same_files(now, typical, "after restore");
}

}  // namespace
}  // namespace dure
#endif
