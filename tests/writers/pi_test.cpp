// pi: providers in models.json, defaults, thinking levels and enabled models in settings.json,
// the image tool in mcp.json, and the comment refusal.
#include "clients/writers/pi.h"

#include <gtest/gtest.h>

#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Each test puts JSON files into .pi/agent under the fixture's home, runs pi_apply or pi_restore,
// and compares what is there afterwards. Apply replaces the app's own entries, keeps the user's,
// and adds new ones at the end; restore takes the app's entries out again. The helpers address the
// same folder, so a test can change a file between two calls and see how the next one treats it.
class Pi : public test::WriterTest {
 protected:
  fs::path file(const char* name) const { return home() / ".pi" / "agent" / name; }
  // Throws when the file is missing or malformed, which fails the test at that point.
  Json json(const char* name) const { return Json::parse(read_file(file(name))); }
  void put(const char* name, const Json& value) const { write_file(file(name), value.dump(2)); }
  // Gives the keys in the order of the file, not sorted, so a test can tell an entry kept in place
  // from one removed and added again.
  std::vector<std::string> keys_of(const Json& object) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
};

TEST_F(Pi, ProvidersReplacedUsersKept) {
  put("models.json", {{"providers",
                       {{"brastonvik", {{"apiKey", "old"}}},
                        {"brastonvik-cn", {{"apiKey", "old"}}},
                        {"openrouter", {{"apiKey", "k"}}},
                        {"brastonvikx", {{"apiKey", "mine"}}}}}});
  ASSERT_TRUE(pi_apply(ctx(), test::sample_setup()).ok());
  // The old "brastonvik-cn" was removed before the new one was added, so it now stands last.
  // "brastonvikx" has no dash after the app's name and counts as the user's.
  EXPECT_EQ(keys_of(json("models.json")["providers"]),
            (std::vector<std::string>{"openrouter", "brastonvikx", "brastonvik-intl",
                                      "brastonvik-intl-claude", "brastonvik-cn"}));
  // One entry for each provider written, with its model count. The first key appears twice because
  // its Claude model goes under a provider of its own: 3 models and 1.
  EXPECT_EQ(pi_read(ctx()),
            (std::vector<KeyUse>{{test::kKeyIntl, 3}, {test::kKeyIntl, 1}, {test::kKeyCn, 2}}));
  Json claude = json("models.json")["providers"]["brastonvik-intl-claude"];
  // The Anthropic provider gets the address without /v1.
  EXPECT_EQ(claude["baseUrl"], "https://api.brastonvik.com");
  EXPECT_EQ(claude["api"], "anthropic-messages");
  EXPECT_EQ(claude["compat"],
            Json({{"supportsLongCacheRetention", false}, {"forceAdaptiveThinking", true}}));
}

TEST_F(Pi, CommentLinesAreRefused) {
  const std::string commented = "{\n  \t// pi reads this\n  \"providers\": {}\n}\n";
  write_file(file("models.json"), commented);
  Result<std::string> r = pi_apply(ctx(), test::sample_setup());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "pi 的 models.json 里有 // 注释，DUre改不了：删掉注释再点接入");
  EXPECT_EQ(read_file(file("models.json")), commented);
  // The refusal comes before any write, so the other file is not created either.
  EXPECT_FALSE(fs::exists(file("settings.json")));

  write_file(file("models.json"),
             "{\"providers\": {\"x\": {\"baseUrl\": \"https://x.example/v1\"}}}\r\n");
  EXPECT_TRUE(pi_apply(ctx(), test::sample_setup()).ok()) << "\"//\" inside a value is no comment";
}

TEST_F(Pi, DefaultsKeptAfterTheUserChoseTheirOwn) {
  ASSERT_TRUE(pi_apply(ctx(), test::sample_setup()).ok());
  // The first apply set the app's defaults; changing them in the file stands for the user choosing
  // another model in pi.
  Json s = json("settings.json");
  s["defaultProvider"] = "anthropic";
  s["defaultModel"] = "claude-sonnet-4-5";
  put("settings.json", s);
  Result<std::string> r = pi_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("，默认模型还是你原来选的；"), std::string::npos) << *r;
  EXPECT_EQ(json("settings.json")["defaultProvider"], "anthropic");
  EXPECT_EQ(json("settings.json")["defaultModel"], "claude-sonnet-4-5");
}

TEST_F(Pi, ThinkingLevels) {
  dure::Setup setup = test::sample_setup();
  // qwen3.8-max offers low, medium and xhigh and can switch thinking off; glm-5.3 cannot.
  setup.keys[1].models = {"glm-5.3", "kimi-k3", "qwen3.8-max"};
  put("models.json", {{"providers", {{"brastonvik-cn", {{"apiKey", "old"}}}}}});
  // One entry for each rule: another provider's stays; a level the model offers stays ("max", and
  // "off" for qwen3.8-max); a level it lacks is replaced ("off" for glm-5.3); a model or provider
  // no longer written goes; a value that is not a text is replaced.
  put("settings.json", {{"modelThinkingLevels",
                         {{"anthropic/claude-x", "low"},
                          {"brastonvik-cn/kimi-k3", "max"},
                          {"brastonvik-cn/glm-5.3", "off"},
                          {"brastonvik-cn/qwen3.8-max", "off"},
                          {"brastonvik-cn/gone-model", "high"},
                          {"brastonvik-old/kimi-k3", "high"},
                          {"brastonvik-intl/gpt-6.1-sol", 3}}}});
  ASSERT_TRUE(pi_apply(ctx(), setup).ok());
  Json levels = json("settings.json")["modelThinkingLevels"];
  // kimi-k3 and qwen3.8-max kept their places. glm-5.3 was dropped and added again with the models
  // that had no level, in setup order, so it comes last.
  EXPECT_EQ(keys_of(levels),
            (std::vector<std::string>{
                "anthropic/claude-x", "brastonvik-cn/kimi-k3", "brastonvik-cn/qwen3.8-max",
                "brastonvik-intl/gpt-6.1-sol", "brastonvik-intl/deepseek-v4.1-flash",
                "brastonvik-intl/deepseek-v4-pro", "brastonvik-intl-claude/claude-sonnet-5-5",
                "brastonvik-cn/glm-5.3"}));
  EXPECT_EQ(levels["brastonvik-cn/kimi-k3"], "max");
  EXPECT_EQ(levels["brastonvik-cn/qwen3.8-max"], "off");
  EXPECT_EQ(levels["brastonvik-intl/gpt-6.1-sol"], "xhigh") << "no high: the last level";
  EXPECT_EQ(levels["brastonvik-cn/glm-5.3"], "high");
}

TEST_F(Pi, EnabledModels) {
  dure::Setup setup = test::sample_setup();
  setup.keys[0].default_model = "deepseek-v4.1-flash";
  // The old provider's pattern goes. The entry with ":high" stays, because its provider is still
  // written, and so does the 7, which is no reference at all.
  put("settings.json", {{"enabledModels", Json::array({"openrouter/kimi", "brastonvik-old/*",
                                                       "brastonvik-intl/gpt-6.1-sol:high", 7})}});
  ASSERT_TRUE(pi_apply(ctx(), setup).ok());
  EXPECT_EQ(json("settings.json")["enabledModels"],
            Json::array({"openrouter/kimi", "brastonvik-intl/gpt-6.1-sol:high", 7,
                         "brastonvik-intl-claude/*", "brastonvik-cn/*",
                         "brastonvik-intl/deepseek-v4.1-flash"}));

  put("settings.json", {{"enabledModels", Json::array()}});
  ASSERT_TRUE(pi_apply(ctx(), setup).ok());
  EXPECT_EQ(json("settings.json")["enabledModels"], Json::array()) << "an empty list stays empty";

  ASSERT_TRUE(pi_restore(ctx()).ok());
  // The defaults and thinking levels that apply added are gone, while the user's empty list
  // remains.
  EXPECT_EQ(json("settings.json"), Json({{"enabledModels", Json::array()}}));
}

TEST_F(Pi, RestoreWithoutCleanBackup) {
  put("settings.json", {{"defaultProvider", "brastonvik"},
                        {"defaultModel", "glm-5.3"},
                        {"enabledModels", nullptr},
                        {"theme", "dark"}});
  ASSERT_TRUE(pi_restore(ctx()).ok());
  // The default model goes along with the app's default provider, and the null list goes too; only
  // the user's own setting is left.
  EXPECT_EQ(json("settings.json"), Json({{"theme", "dark"}}));

  const std::string unmarked = "{\"modelThinkingLevels\": {}}";
  write_file(file("settings.json"), unmarked);
  ASSERT_TRUE(pi_restore(ctx()).ok());
  // Compared as bytes: with nothing of the app's in the file, restore must not even reformat it or
  // drop the empty object.
  EXPECT_EQ(read_file(file("settings.json")), unmarked);
}

TEST_F(Pi, ImageToolFailureDoesNotFailTheApply) {
  // Valid JSON, but a list where an object belongs. Only the image tool depends on this file, so
  // the reason is added to the success text.
  write_file(file("mcp.json"), "[]");
  Result<std::string> r = pi_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->ends_with("新开的会话（/new 或重新打开 pi）生效（生图工具没装上：格式不认识）"))
      << *r;
}

TEST_F(Pi, BrokenFilesAreRefusedAndKept) {
  struct Case {
    std::string models;
    std::string settings;
    std::string error;  // a prefix when it ends in "："
  };
  // Each file is tried both as text that does not parse and as JSON of the wrong top-level type,
  // which give different messages.
  const std::vector<Case> cases = {
      {"{\"providers\": ", "", "models.json 解析不了："},
      {"[]", "", "格式不认识"},
      {"", "{\"defaultProvider\": ", "settings.json 解析不了："},
      {"", "[\"x\"]", "settings.json 格式不认识"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path agent = dir.path() / ".pi" / "agent";
    // An empty text means that the file does not exist, not that it is empty.
    if (!c.models.empty()) write_file(agent / "models.json", c.models);
    if (!c.settings.empty()) write_file(agent / "settings.json", c.settings);
    Result<std::string> r = pi_apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_FALSE(r.ok());
    test::expect_error_text(r.error(), c.error);
    if (!c.models.empty()) {
      EXPECT_EQ(read_file(agent / "models.json"), c.models);
    }
    if (!c.settings.empty()) {
      EXPECT_EQ(read_file(agent / "settings.json"), c.settings);
    }
    // Every file is judged before the first write: nothing is written.
    EXPECT_EQ(fs::exists(agent / "models.json"), !c.models.empty());
    // Apply also writes mcp.json, so its absence shows that the refusal stopped that step as well.
    EXPECT_FALSE(fs::exists(agent / "mcp.json"));
  }
}

}  // namespace
}  // namespace dure
