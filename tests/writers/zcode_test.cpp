// ZCode: where its data directory is, the order of providers, models the user switched off, the
// default model, the proxy note, hooks next to the user's own, and the files it refuses to touch.
#include "clients/writers/zcode.h"

#include <gtest/gtest.h>

#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Fixture for the tests that run against one prepared home folder. Its path helpers all build on
// home(), and json() and put() read and write whole files, so a test changes a setting by parsing
// the file, editing the value and putting it back.
class Zcode : public test::WriterTest {
 protected:
  void SetUp() override {
    test::WriterTest::SetUp();
    // A file holding just a line feed is enough for zcode_apply to go ahead. Without it the apply
    // is refused, which is why the test of that refusal removes the file again.
    write_file(providers(), "\n");  // ZCode was opened once
  }
  fs::path providers() const { return home() / ".zcode" / "v2" / "provider_config.json"; }
  fs::path agent() const { return home() / ".zcode" / "cli" / "config.json"; }
  fs::path setting() const { return home() / ".zcode" / "v2" / "setting.json"; }
  Json json(const fs::path& file) const { return Json::parse(read_file(file)); }
  void put(const fs::path& file, const Json& value) const { write_file(file, value.dump(2)); }
  // Returns a reference into root, so a caller can change the rule in place and then put() the
  // whole document. The reference is good only while root lives and its rule list is not rebuilt.
  Json& rule(Json& root, const std::string& provider, const std::string& model) const {
    for (Json& r : root["config"]["modelConfigRules"]["providerModelRules"])
      if (r["providerId"] == provider && r["modelId"] == model) return r;
    // A missing rule fails the test by name here, instead of handing back something the caller
    // would edit without effect.
    throw std::runtime_error("no rule " + provider + "/" + model);
  }
};

TEST(ZcodeDataDir, Table) {
  test::TempDir dir;
  const fs::path home = dir.path();
  const fs::path setting = home / ".zcode" / "v2" / "setting.json";
  struct Case {
    const char* text;  // nullptr: no file
    fs::path expected;
  };
  // The value is trimmed before use: "  /Volumes/Work/zc \t" gives /Volumes/Work/zc/.zcode/v2. A
  // value of only blanks, where U+3000 counts as a blank too, is the same as none. A number,
  // cut-off JSON or a top-level array also falls back to the folder under home instead of raising
  // an error.
  for (const Case& c : std::vector<Case>{
           {nullptr, home / ".zcode/v2"},
           {"{\"dataBaseDir\": \"  /Volumes/Work/zc \\t\"}", "/Volumes/Work/zc/.zcode/v2"},
           // Relative: under the home folder, whatever folder the helper was started from.
           {"{\"dataBaseDir\": \"Work/zc\"}", home / "Work/zc/.zcode/v2"},
           {"{\"dataBaseDir\": \" \\u3000 \"}", home / ".zcode/v2"},
           {"{\"dataBaseDir\": 7}", home / ".zcode/v2"},
           {"{\"dataBaseDir\": ", home / ".zcode/v2"},
           {"[\"dataBaseDir\"]", home / ".zcode/v2"},
       }) {
    // Clears the previous case's file, so that the nullptr case really runs without one. Removing
    // a file that is not there is no error.
    fs::remove(setting);
    if (c.text) write_file(setting, c.text);
    EXPECT_EQ(zcode_data_dir(home), c.expected) << (c.text ? c.text : "(none)");
  }
}

// Starts from a file that mixes leftovers of ours with the user's entries. An id is ours when it
// is "brastonvik" or starts with "brastonvik-": "brastonvik-old" goes from every list, while
// "brastonvikx" only shares the letters and has to stay.
TEST_F(Zcode, OursFirstInTheWritersOrderThenTheUsers) {
  put(providers(),
      {{"config",
        {{"providerOrder", {"brastonvik-old", "zhipu", "brastonvikx"}},
         {"providerConfigRules",
          {{"providerRules", {{{"providerId", "zhipu"}}, {{"providerId", "brastonvik-old"}}}}}},
         {"modelConfigRules",
          {{"providerModelRules", {{{"providerId", "brastonvik-old"}}, {{"providerId", "zhipu"}}}},
           {"manualProviderModelRules",
            {{{"providerId", "brastonvik"}}, {{"providerId", "mine"}}}}}}}}});
  dure::Setup setup;
  setup.keys.push_back(test::key_set("sk-pro00000000000000000000000000000000000003", "国外满血",
                                     {"claude-opus-5", "claude-sonnet-5-5"}, "claude-sonnet-5-5"));
  setup.keys.push_back(test::key_set(test::kKeyCn, "国模", {"glm-5.3", "kimi-k3"}, "kimi-k3"));
  setup.keys.push_back(test::key_set(test::kKeyIntl, "", {"gpt-6.1-sol"}, "gpt-6.1-sol"));
  // An index into keys, so the main key is the second one, whose default model is kimi-k3. That
  // choice decides both the first provider in the file and the default selection checked at the
  // end.
  setup.main = 1;
  Result<std::string> r = zcode_apply(ctx(), setup);
  ASSERT_TRUE(r.ok()) << r.error();
  // The reply names the providers in the order of the keys, unlike the file, where the main key's
  // provider leads. The count is 2 + 2 + 1 models.
  EXPECT_TRUE(
      r->starts_with("已加供应商 Brastonvik 国外满血 · Claude、Brastonvik 国模、Brastonvik"
                     "（5 个模型），"))
      << *r;

  Json root = json(providers());
  EXPECT_EQ(root["config"]["providerOrder"], Json({"brastonvik-cn", "brastonvik-intl-pro-claude",
                                                   "brastonvik", "zhipu", "brastonvikx"}));
  std::vector<std::string> rules;
  for (const Json& p : root["config"]["providerConfigRules"]["providerRules"])
    rules.push_back(p["providerId"]);
  // One entry fewer than providerOrder: "brastonvikx" was only in the order list, and the apply
  // does not make up a rule for it.
  EXPECT_EQ(rules, (std::vector<std::string>{"brastonvik-cn", "brastonvik-intl-pro-claude",
                                             "brastonvik", "zhipu"}));
  Json& models = root["config"]["modelConfigRules"]["providerModelRules"];
  EXPECT_EQ(models[0], Json({{"providerId", "zhipu"}})) << "the user's rules stay before ours";
  // One rule of zhipu plus one for each of the five models; the rule of "brastonvik-old" is gone.
  EXPECT_EQ(models.size(), 6u);
  // The manual list is cleaned by the same test of the id, although this setup uses the id
  // "brastonvik" again.
  EXPECT_EQ(root["config"]["modelConfigRules"]["manualProviderModelRules"],
            Json::array({{{"providerId", "mine"}}}));

  // The Claude-only provider: Anthropic-style, and the 147-byte expression the repair pass also
  // writes in place of the older one.
  const Json& claude = root["config"]["providerConfigRules"]["providerRules"][1]["config"]["api"];
  // Compares the whole object, so an additional field in "api" would fail as well. Index 1 is the
  // Claude provider in the order checked above.
  EXPECT_EQ(claude,
            Json({{"type", "anthropic-messages"}, {"baseUrl", "https://api.brastonvik.com"}}));
  const std::string map = rule(root, "brastonvik-intl-pro-claude",
                               "claude-opus-5")["config"]["optionSpecs"]["reasoningLevel"]["map"];
  // The map is stored as the text of an expression, not as JSON. For the level "disabled" it
  // yields thinking switched off; for another level, say "high", it yields adaptive thinking with
  // "effort" set to "high".
  EXPECT_EQ(map,
            R"(reasoningLevel == "disabled" ? {"thinking": {"type": "disabled"}} : {"thinking": )"
            R"({"type": "adaptive"}, "output_config": {"effort": reasoningLevel}})");
  EXPECT_EQ(map.size(), 147u);
  EXPECT_EQ(root["config"]["defaultModelSelection"],
            Json({{"providerId", "brastonvik-cn"},
                  {"modelId", "kimi-k3"},
                  {"options", {{"reasoningLevel", "high"}}}}));
}

// The first apply creates the rules, the test then edits them as a user would, and the second
// apply has to respect the edits. Only a real false counts as switched off, so "no" becomes true
// again. The default model is the exception: it is switched on even after a false, since the
// selection points at it.
TEST_F(Zcode, SwitchedOffModelsStayOffButTheDefaultComesBack) {
  ASSERT_TRUE(zcode_apply(ctx(), test::sample_setup()).ok());
  Json root = json(providers());
  rule(root, "brastonvik-intl", "deepseek-v4-pro")["config"]["enabled"] = false;
  rule(root, "brastonvik-intl", "gpt-6.1-sol")["config"]["enabled"] = false;  // the default
  rule(root, "brastonvik-cn", "kimi-k3")["config"]["enabled"] = "no";         // not a boolean
  put(providers(), root);
  ASSERT_TRUE(zcode_apply(ctx(), test::sample_setup()).ok());
  root = json(providers());
  EXPECT_EQ(rule(root, "brastonvik-intl", "deepseek-v4-pro")["config"]["enabled"], false);
  EXPECT_EQ(rule(root, "brastonvik-intl", "gpt-6.1-sol")["config"]["enabled"], true);
  EXPECT_EQ(rule(root, "brastonvik-cn", "kimi-k3")["config"]["enabled"], true);
  EXPECT_EQ(rule(root, "brastonvik-cn", "glm-5.3")["config"]["enabled"], true);
}

// The first apply sets our default, then the user picks another model. The second apply must leave
// that choice alone and say so in its reply, even though no rule in this file mentions zhipu.
TEST_F(Zcode, TheUsersLaterDefaultStays) {
  ASSERT_TRUE(zcode_apply(ctx(), test::sample_setup()).ok());
  Json root = json(providers());
  const Json mine = {{"providerId", "zhipu"}, {"modelId", "glm-4.6"}};
  root["config"]["defaultModelSelection"] = mine;
  put(providers(), root);
  Result<std::string> r = zcode_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("个模型），默认模型还是你原来选的；"), std::string::npos) << *r;
  EXPECT_EQ(json(providers())["config"]["defaultModelSelection"], mine);
}

TEST_F(Zcode, ProxyNote) {
  const std::string note =
      "；ZCode 设置里配了代理：在「不使用代理的地址」里加上 127.0.0.1 再重开 "
      "ZCode，生图工具才连得上";
  struct Case {
    Json setting;
    bool noted;
  };
  for (const Case& c : std::vector<Case>{
           {{{"httpProxy", "http://10.0.0.2:7890"}}, true},
           {{{"httpProxy", "http://10.0.0.2:7890"}, {"httpProxyNoProxy", "localhost, *.corp"}},
            true},
           {{{"httpProxy", "http://10.0.0.2:7890"}, {"httpProxyNoProxy", 5}}, true},
           {{{"httpProxy", "http://10.0.0.2:7890"}, {"httpProxyNoProxy", "localhost,127.0.0.1/8"}},
            false},
           {{{"httpProxy", "http://10.0.0.2:7890"}, {"httpProxyNoProxy", "a.cn,  *  "}}, false},
           {{{"httpProxy", "  "}}, false},
           {{{"httpProxy", nullptr}}, false},
           {Json::object(), false},
       }) {
    put(setting(), c.setting);
    Result<std::string> r = zcode_apply(ctx(), test::sample_setup());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->ends_with("原来开着的任务要退出 ZCode 重开）" + note), c.noted)
        << c.setting.dump();
    // Together with the check above this pins the note to the end of the reply and, where it is
    // not due, makes sure it is not somewhere in the middle either.
    EXPECT_EQ(r->find(note) != std::string::npos, c.noted) << c.setting.dump();
  }
}

TEST_F(Zcode, HooksNextToTheUsersOnlyWhileZcodeRunsHooks) {
  const Json users = {{"hooks", {{{"type", "command"}, {"command", "say done"}}}}};
  struct Case {
    Json enabled;  // null: missing
    bool installed;
  };
  // Only the boolean true lets our hook in beside a user's handler; a missing switch and the
  // string "true" both count as off.
  for (const Case& c :
       std::vector<Case>{{nullptr, false}, {false, false}, {"true", false}, {true, true}}) {
    Json hooks = {{"events", {{"Stop", {users}}}}};
    // Null stands for leaving the key out, so that case writes no "enabled" at all.
    if (!c.enabled.is_null()) hooks["enabled"] = c.enabled;
    put(agent(), {{"hooks", hooks}});
    Result<std::string> r = zcode_apply(ctx(), test::sample_setup());
    ASSERT_TRUE(r.ok()) << r.error();
    const Json after = json(agent());
    // The image tool does not depend on the hook switch, so it is registered in all four cases.
    EXPECT_TRUE(after["mcp"]["servers"].contains("brastonvik-image")) << c.enabled;
    if (c.installed) {
      EXPECT_NE(r->find("；任务进度提示已打开；"), std::string::npos) << *r;
      EXPECT_EQ(after["hooks"]["events"]["Stop"].size(), 2u);
      EXPECT_EQ(after["hooks"]["events"]["Stop"][0], users);
    } else {
      EXPECT_NE(r->find("（任务进度提示没打开：ZCode 里的钩子是关着的）"), std::string::npos) << *r;
      // The whole object must be equal, so the apply may not add the missing switch or turn it on:
      // that would start the user's own handlers.
      EXPECT_EQ(after["hooks"], hooks) << "no hook is written";
    }
  }

  // Only our own handlers, with the switch off: it is turned on.
  test::TempDir dir;
  write_file(dir.path() / ".zcode/v2/provider_config.json", "");
  ASSERT_TRUE(zcode_apply(test::writer_ctx(dir.path()), test::sample_setup()).ok());
  Json ours = json(dir.path() / ".zcode/cli/config.json");
  ours["hooks"]["enabled"] = false;
  // A copy of our handler under an event where the install does not want it. The install has to
  // remove it and, as nothing else is left there, the event's key too.
  ours["hooks"]["events"]["PostToolUse"] = ours["hooks"]["events"]["Stop"];
  put(dir.path() / ".zcode/cli/config.json", ours);
  ASSERT_TRUE(install_zcode_hooks(test::writer_ctx(dir.path())).ok());
  Json fixed = json(dir.path() / ".zcode/cli/config.json");
  EXPECT_EQ(fixed["hooks"]["enabled"], true);
  EXPECT_FALSE(fixed["hooks"]["events"].contains("PostToolUse"));
}

TEST_F(Zcode, WithoutItsProviderFileNothingIsTouched) {
  fs::remove(providers());
  write_file(agent(), "{\"model\": \"inherit\"}");
  const auto before = test::snapshot(home());
  // First the file is missing, then a folder has its name; both are answered with the same advice
  // to update and open ZCode.
  for (bool as_folder : {false, true}) {
    if (as_folder) fs::create_directories(providers());
    Result<std::string> r = zcode_apply(ctx(), test::sample_setup());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "ZCode 版本太旧或还没打开过：先在 ZCode 里检查更新、升到最新版并打开一次，"
              "再回来点接入");
    test::expect_same_files(test::snapshot(home()), before, "after the refused apply");
  }
}

TEST_F(Zcode, BrokenFiles) {
  // provider_config.json: the apply stops and nothing is written.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"{\"config\": ", "provider_config.json 解析不了："}, {"[1]", "格式不认识"}}) {
    write_file(providers(), text);
    const auto before = test::snapshot(home());
    Result<std::string> r = zcode_apply(ctx(), test::sample_setup());
    ASSERT_FALSE(r.ok());
    test::expect_error_text(r.error(), error);
    test::expect_same_files(test::snapshot(home()), before, text);
  }

  // The agent's file only costs the hooks and the image tool, and stays as it is.
  write_file(providers(), "");
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"{\"mcp\": {", "config.json 解析不了："}, {"[]", "格式不认识"}}) {
    write_file(agent(), text);
    Result<std::string> r = zcode_apply(ctx(), test::sample_setup());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(agent()), text);
    // Hooks and image tool live in the same file but fail separately, so the reply gives the
    // reason once for each.
    const size_t hooks = r->find("（任务进度提示没打开：" + error);
    const size_t image = r->find("（生图工具没装上：" + error);
    EXPECT_NE(hooks, std::string::npos) << *r;
    EXPECT_NE(image, std::string::npos) << *r;
    EXPECT_TRUE(r->ends_with("）")) << *r;
    // The hint about new tasks would be wrong here, as neither of the two was installed.
    EXPECT_EQ(r->find("新建的任务里才有"), std::string::npos) << *r;
  }

  // Restore: a provider file that does not parse any more ends it.
  write_file(providers(), "{\"providerOrder\": [\"brastonvik\"");
  Result<std::string> r = zcode_restore(ctx());
  ASSERT_FALSE(r.ok());
  test::expect_error_text(r.error(), "provider_config.json 解析不了：");
}

// The user's own hook switch, off before the first connection, is off again after restore.
TEST_F(Zcode, RestorePutsTheUsersHookSwitchBack) {
  // In none of these files does the user have a handler, so the apply may turn the switch on. The
  // cases differ in what restore must bring back: false, or no "enabled" key at all.
  for (const std::string& before : {
           std::string("{\n  \"hooks\": {\n    \"enabled\": false\n  }\n}\n"),
           std::string("{\n  \"hooks\": {\n    \"events\": {}\n  },\n  \"x\": 1\n}\n"),
           std::string("{\n  \"hooks\": {\n    \"enabled\": false,\n    \"events\": {\n"
                       "      \"Stop\": []\n    }\n  }\n}\n"),
       }) {
    test::TempDir dir;
    write_file(dir.path() / ".zcode/v2/provider_config.json", "");
    write_file(dir.path() / ".zcode/cli/config.json", before);
    ASSERT_TRUE(zcode_apply(test::writer_ctx(dir.path()), test::sample_setup()).ok());
    EXPECT_EQ(json(dir.path() / ".zcode/cli/config.json")["hooks"]["enabled"], true);
    ASSERT_TRUE(zcode_restore(test::writer_ctx(dir.path())).ok());
    Json expected = Json::parse(before);
    // Restore keeps an "events" object that was there before but leaves it empty, so the third
    // case's empty "Stop" list is not expected back. In the first case the key must be gone again.
    if (expected["hooks"].contains("events")) expected["hooks"]["events"] = Json::object();
    EXPECT_EQ(json(dir.path() / ".zcode/cli/config.json"), expected) << before;
  }
}

}  // namespace
}  // namespace dure
