// The official-provider switch through dure-cli: the key's format and its check at the provider
// (the provider's origin pointed at the fake service), the clients moved to the provider's key set
// and back, and the user's saved keys never lost to a file that could not be read.
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "platform/utf8.h"
#include "writers/writer_test_util.h"

#ifdef DURE_HAVE_FAKE_SERVICE
#include "fake-service/fake_service.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// The setup link handed to apply. Its models list holds the same two ids that connect_two picks.
const char* const kLink =
    "brastonvik://setup?key=sk-cn000000000000000000000000000000000000000002"
    "&models=deepseek-v4.1-flash,glm-5.3&group=%E5%9B%BD%E6%A8%A1";

// One fake service plays both the Brastonvik service and the provider, next to a temporary client
// home. gtest builds a new fixture for each test, so saved keys, scripts and the request log do
// not carry over between tests.
class OfficialSwitch : public ::testing::Test {
 protected:
  fake::FakeService service;
  test::ClientHome h;

  // The service must be listening before cli runs, because cli puts its origin and API base into
  // the arguments. A failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_GT(service.start(), 0); }

  // Runs one command with its origins pointed at the fake service. An empty deepseek_origin means
  // the fake service as well; passing another one moves only the provider. The strings in more go
  // last on the command line.
  test::CliRun cli(const std::string& command, const Json& args = Json::object(),
                   const std::string& deepseek_origin = "",
                   const std::vector<std::string>& more = {}) {
    std::vector<std::string> extra = {
        "--set",
        "website_origin=" + service.origin(),
        "--set",
        "api_base=" + service.api_base(),
        "--set",
        "official_origin_deepseek=" +
            (deepseek_origin.empty() ? service.origin() : deepseek_origin)};
    extra.insert(extra.end(), more.begin(), more.end());
    return h.cli(command, args, extra);
  }
  // Counts requests for this path since the log was last cleared, so a test that expects an exact
  // number clears the log first.
  size_t probes() const { return service.requests_to("/v1/models").size(); }
  // The result is a pair: [0] lists the providers with their has_key flag, and [1] is the provider
  // switched on, or null when none is.
  Json officials() { return cli("officials").result(); }

  // Claude Code and Codex connected to the service through apply.
  void connect_two() {
    for (const char* id : {"codex", "claude"})
      test::copy_tree(test::fixture_dir(std::string(id) + "/typical/home"), h.home);
    // The empty third argument keeps the default provider origin; it is there only to reach the
    // extra arguments behind it.
    test::CliRun run =
        cli("apply",
            {{"ids", {"codex", "claude"}},
             {"picks", Json::array({Json::array({"deepseek-v4.1-flash", "glm-5.3"})})},
             {"main", 0},
             {"default", "glm-5.3"}},
            "", {"--link", kLink});
    ASSERT_EQ(run.status, 0) << run.err << run.error();
    // Clients are reported one by one with their own ok flag, so the exit status alone would not
    // show which of them failed.
    for (const auto& r : run.result()) ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  }
  // Reads the model from Claude Code's own settings file, so the tests see what the client would
  // use and not what the helper reports.
  std::string claude_model() {
    return Json::parse(test::read_file(h.home / ".claude/settings.json"))["model"];
  }
};

TEST_F(OfficialSwitch, TheKeyIsCheckedBeforeAnythingIsKept) {
  const std::string refused = "DeepSeek 官方不认这个 key：看看复制全了没有，或者去官网新建一个";
  const std::string no_client = "还没有智能体接着 Brastonvik，先在首页接一个";
  const std::string bad_format = "key 格式不对，只粘 key 本身";
  struct Case {
    int status;  // the provider's answer; 0: no script
    std::string key;
    std::string error;
    size_t probes;
  };
  // The rows show the order of the checks: format, then the provider, then whether a client is
  // linked. A badly formed key gives 0 probes, and a good one is sent before the missing client is
  // noticed. Only 401 and 403 count as a refusal; 404 and 500 say nothing about the key and let it
  // pass. Blanks around a key are trimmed but one inside is an error, and 256 characters is the
  // longest key accepted.
  const std::vector<Case> cases = {
      {401, "sk-official", refused, 1},
      {403, "sk-official", refused, 1},
      {404, "sk-official", no_client, 1},
      {500, "  sk-official\t", no_client, 1},
      {0, "sk-off icial", bad_format, 0},
      {0, "sk-\"x", bad_format, 0},
      {0, "sk-\\x", bad_format, 0},
      {0, "sk-\x01x", bad_format, 0},
      {200, std::string(256, 'k'), no_client, 1},
      {0, std::string(257, 'k'), bad_format, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.key.substr(0, 20));
    // Without clearing both, the answer scripted for an earlier row could be used again and its
    // requests would be added to this row's count.
    service.clear_scripts();
    service.clear_log();
    if (c.status) service.script("/v1/models", fake::Scripted::json(c.status, Json::object()));
    test::CliRun run = cli("official_switch", {{"model", "deepseek-v4.1-flash"}, {"key", c.key}});
    EXPECT_EQ(run.error(), c.error);
    EXPECT_EQ(probes(), c.probes);
    if (c.probes) {
      // The header must carry the trimmed key: "  sk-official\t" goes out as "Bearer sk-official".
      // The check sits behind c.probes because the request list is empty otherwise.
      EXPECT_EQ(service.requests_to("/v1/models")[0].header("Authorization"),
                "Bearer " + std::string(trim_unicode_space(c.key)));
    }
    // The key never reaches standard error.
    EXPECT_EQ(run.err.find(c.key), std::string::npos);
  }
  // Not kept without a linked client.
  EXPECT_EQ(officials()[0][0]["has_key"], false);

  // Nothing answers at this origin, so the error is about the network and not about the key.
  EXPECT_EQ(cli("official_switch", {{"model", "deepseek-v4.1-flash"}, {"key", "sk-official"}},
                test::kClosedOrigin)
                .error(),
            "连不上 DeepSeek 官方，检查一下网络再试");
  // The key "x y" is malformed too, yet the error names the model: the model is looked up first.
  EXPECT_EQ(cli("official_switch", {{"model", "gpt-6.1-sol"}, {"key", "x y"}}).error(),
            "这个模型没有官方可切");
  // A null key asks for the saved one, and none of the calls above has saved any.
  EXPECT_EQ(cli("official_switch", {{"model", "deepseek-v4.1-flash"}, {"key", nullptr}}).error(),
            "先填 DeepSeek 官方的 key");

  // A saved key is used without asking the provider again.
  test::write_file(h.data_dir / "official.json", R"({"keys":{"deepseek":"sk-saved"},"on":null})");
  service.clear_log();
  EXPECT_EQ(cli("official_switch", {{"model", "deepseek-v4.1-flash"}, {"key", nullptr}}).error(),
            no_client);
  EXPECT_EQ(probes(), 0u);
}

TEST_F(OfficialSwitch, MovesTheLinkedClientsToTheProviderAndBack) {
  service.script("/v1/models", fake::Scripted::json(200, {{"data", Json::array()}}));
  connect_two();
  // Taken before the switch, so that the way back is compared with what apply really wrote.
  const std::string service_default = claude_model();
  test::CliRun on =
      cli("official_switch", {{"model", "deepseek-v4.1-flash"}, {"key", "sk-official-1"}});
  ASSERT_EQ(on.status, 0) << on.err << on.error();
  ASSERT_EQ(on.result().size(), 2u) << on.result().dump();
  EXPECT_EQ(on.result()[0]["name"], "Codex");
  EXPECT_EQ(on.result()[1]["name"], "Claude Code");
  for (const auto& r : on.result()) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The provider has its own name for the model: deepseek-v4.1-flash at the service becomes
  // deepseek-flash in the client's files.
  EXPECT_EQ(claude_model(), "deepseek-flash");
  EXPECT_NE(test::read_file(h.home / ".codex/config.toml").find("model = \"deepseek-flash\""),
            std::string::npos);
  Json offs = officials();
  EXPECT_EQ(offs[0][0]["has_key"], true);
  EXPECT_EQ(offs[1], "deepseek");
  // The file holds keys in plain text, so only its owner may read it or enter its folder.
  EXPECT_EQ(test::mode_of(h.data_dir / "official.json"), 0600u);
  EXPECT_EQ(test::mode_of(h.data_dir), 0700u);

  test::CliRun back = cli("official_back");
  ASSERT_EQ(back.status, 0) << back.err << back.error();
  for (const auto& r : back.result()) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(claude_model(), service_default);
  EXPECT_EQ(officials()[1], nullptr);
  // Switching back clears the provider in use but keeps the key, which is why the next switch can
  // pass null.
  EXPECT_EQ(officials()[0][0]["has_key"], true);

  // Clients connected by an earlier version have no saved setup.
  fs::remove(h.data_dir / "setups.json");
  // Without setups.json the switch still works; only the message gains a warning. Entry [1] is
  // Claude Code, in the order checked above.
  test::CliRun old_on = cli("official_switch", {{"model", "deepseek-v4-pro"}, {"key", nullptr}});
  ASSERT_EQ(old_on.status, 0) << old_on.error();
  EXPECT_TRUE(old_on.result()[1]["msg"].get<std::string>().ends_with(
      "；这个是旧版本接的，切回 Brastonvik 时要在首页点它重新接一次"));
  EXPECT_EQ(claude_model(), "deepseek-v4-pro");
  test::CliRun old_back = cli("official_back");
  // With no saved setup there is nothing to put back, so the client is reported as failed and told
  // to connect again.
  EXPECT_EQ(
      old_back.result()[1],
      Json({{"name", "Claude Code"},
            {"ok", false},
            {"msg", "这个是旧版本接的，DUre没记下原来的设置：在首页点它重新接一次 Brastonvik"}}));
}

TEST_F(OfficialSwitch, AnUnreadableKeyFileIsNeverWrittenOver) {
  service.script("/v1/models", fake::Scripted::json(200, {{"data", Json::array()}}));
  connect_two();
  // Something that exists at the file's name but cannot be read as it.
  fs::remove(h.data_dir / "official.json");
  // A directory under that name makes reading fail although the path exists, which must not be
  // taken for a missing file that may be created.
  fs::create_directories(h.data_dir / "official.json");
  test::CliRun on =
      cli("official_switch", {{"model", "deepseek-v4.1-flash"}, {"key", "sk-official-1"}});
  EXPECT_EQ(on.status, 1);
  EXPECT_FALSE(on.error().empty());
  // The clients must not move when the key cannot be kept: the model is still the one apply set.
  EXPECT_NE(claude_model(), "deepseek-flash");
  test::CliRun back = cli("official_back");
  EXPECT_EQ(back.status, 0) << back.error();
  EXPECT_TRUE(fs::is_directory(h.data_dir / "official.json"));
}

TEST_F(OfficialSwitch, AKeyFileThatIsNotUnderstoodKeepsTheKeysInIt) {
  service.script("/v1/models", fake::Scripted::json(200, {{"data", Json::array()}}));
  connect_two();
  const fs::path file = h.data_dir / "official.json";
  struct Case {
    std::string before;
    const char* command;  // official_switch or official_back
    std::string after;    // empty: refused, the file as it was, even after official_back and apply
  };
  // The results are compared as exact text, so member order counts. In the first row the string
  // keys deepseek and qwen come first, the kimi object and the number 42 follow unchanged, and "x"
  // stays after "on". The last two rows, a trailing comma and "keys" as an array, are refused as a
  // whole.
  const std::vector<Case> cases = {
      // Members that are not understood go back as they were, beside the keys.
      {R"({"keys":{"kimi":{"key":"sk-kimi-9"},"qwen":"sk-qwen-2","zhipu":42},"on":null,"x":[1]})",
       "official_switch",
       R"({"keys":{"deepseek":"sk-official-1","qwen":"sk-qwen-2","kimi":{"key":"sk-kimi-9"},)"
       R"("zhipu":42},"on":"deepseek","x":[1]})"},
      // A key given now replaces what stood there.
      {R"({"keys":{"deepseek":{"key":"old"},"zhipu":null},"on":null})", "official_switch",
       R"({"keys":{"deepseek":"sk-official-1","zhipu":null},"on":"deepseek"})"},
      // "keys" twice: the keys of both stay.
      {R"({"keys":{"kimi":"sk-kimi-9"},"on":"deepseek","keys":{"qwen":"sk-qwen-2"}})",
       "official_back", R"({"keys":{"kimi":"sk-kimi-9","qwen":"sk-qwen-2"},"on":null})"},
      {R"({"keys":{"kimi":"sk-kimi-9","qwen":"sk-qwen-2",},"on":null})", "official_switch", ""},
      {R"({"keys":[["kimi","sk-kimi-9"]],"on":null})", "official_switch", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    test::write_file(file, c.before);
    // Read anew for each row, because the clients stay connected and earlier rows have already
    // moved them to the provider and back.
    const std::string model_before = claude_model();
    const Json args = std::string(c.command) == "official_switch"
                          ? Json{{"model", "deepseek-v4.1-flash"}, {"key", "sk-official-1"}}
                          : Json::object();
    test::CliRun on = cli(c.command, args);
    if (!c.after.empty()) {
      ASSERT_EQ(on.status, 0) << on.error();
      EXPECT_EQ(test::read_file(file), c.after);
      continue;
    }
    EXPECT_EQ(on.error(), "official.json 读不了（格式不认识），没动它，里面记着的官方 key 还在");
    // The refusal comes before any client is touched.
    EXPECT_EQ(claude_model(), model_before);
    // Going back and connecting again must both succeed beside the unreadable file, and the last
    // check shows that neither of them rewrote it.
    EXPECT_EQ(cli("official_back").status, 0);
    test::CliRun again = cli("apply",
                             {{"ids", {"claude"}},
                              {"picks", Json::array({Json::array({"glm-5.3"})})},
                              {"main", 0},
                              {"default", "glm-5.3"}},
                             "", {"--link", kLink});
    EXPECT_EQ(again.status, 0) << again.error();
    EXPECT_EQ(test::read_file(file), c.before);
  }
}

}  // namespace
}  // namespace dure
#endif
