// DeepSeek Harness: apply, read and restore on a user's typical files (two profiles, header
// comments, "!!js" tags), the lock as the writer meets it, the default-model rule, the keys in the
// credentials, and the activity plug-in in odd profiles.
#include "clients/writers/dsh.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <ctime>

#include "clients/dsh_files.h"
#include "clients/official_providers.h"
#include "clients/writers/dsh_plugin.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::kKeyCn;
using test::kKeyIntl;

// Runs the writer for .dsh on a home folder filled by each test and checks what it leaves on disk.
// A test lays down credentials, profiles and manifests, calls apply, read or restore through the
// fixture, and then compares raw text where comments and bytes matter, or parsed YAML and JSON
// where only the meaning does. Several tests change a file between two calls, because the writer
// treats a user's later edit differently from its own output. The two strings here are full
// messages, so a change of wording in the writer fails these tests.
const std::string kApplied =
    "已写入 2 个配置档（2 套：国外、国模），默认模型 gpt-6.1-sol；任务进度提示已打开；能直接让它用 "
    "Brastonvik 生图了";
const std::string kReopen = "开着的话退出重开一下";

// Binds apply, read and restore to the fixture's context, so every call in a test works on the
// same home and one call sees the files the one before it left.
class Dsh : public test::WriterTest {
 protected:
  Result<std::string> apply(const dure::Setup& setup) { return dsh_apply(ctx(), setup); }
  std::vector<KeyUse> read() { return dsh_read(ctx()); }
  Result<std::string> restore() { return dsh_restore(ctx()); }

  fs::path dsh() const { return home() / ".dsh"; }
  fs::path profile(const std::string& name) const { return dsh() / "profiles" / name; }
  // The default manifest holds an empty dsh.profile.bundles list, which is the place the plug-in
  // is registered in. A test that wants the plug-in step to fail passes a manifest without it.
  void add_profile(const std::string& name, const std::string& patch,
                   const std::string& manifest = "{\"dsh\":{\"profile\":{\"bundles\":[]}}}\n") {
    test::write_file(profile(name) / "cordis.patch.yml", patch);
    test::write_file(profile(name) / "package.json", manifest);
  }
  YAML::Node yaml(const fs::path& p) { return YAML::Load(test::read_file(p)); }

  // The home's files with the home folder's path written as "@HOME@"; the plug-in's script is
  // compared with its source on its own.
  std::map<std::string, std::string> files() {
    auto out = test::snapshot(home(), false);
    out.erase(".dsh/da-ravud/index.js");
    for (auto& [rel, text] : out) {
      // The manifests carry the plug-in's absolute path after "link:", so the golden files could
      // not match on another home without this. The search starts again from the beginning after
      // each replacement and still ends, because "@HOME@" has no slash and so never contains an
      // absolute path.
      for (size_t at; (at = text.find(home().string())) != std::string::npos;)
        text.replace(at, home().string().size(), "@HOME@");
    }
    return out;
  }
};

// A patch item either carries its own id or wraps new entries in an insert list. For the second
// kind the first inserted entry speaks for the item, so "- insert: [{id: da-ravud}]" yields
// "da-ravud".
std::vector<std::string> ids(const YAML::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list)
    out.push_back(item["id"] ? item["id"].as<std::string>()
                             : item["insert"][0]["id"].as<std::string>());
  return out;
}

// The result is a vector and not a set, so the comparisons check the order of the entries as well
// as their presence: the user's entries have to stay ahead of the ones the apply adds.
std::vector<std::string> keys(const YAML::Node& map) {
  std::vector<std::string> out;
  for (const auto& kv : map) out.push_back(kv.first.as<std::string>());
  return out;
}

TEST_F(Dsh, RoundTripOnTypicalFiles) {
  const fs::path typical = test::fixture_dir("dsh/typical/home");
  test::copy_tree(typical, home());

  Result<std::string> applied = apply(test::sample_setup());
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(*applied, kApplied);

  const fs::path golden = test::fixture_dir("dsh/typical/applied");
  // In update mode the golden folder is emptied first, so a file the writer no longer produces
  // does not linger there. The comparison below then reads back what was just written; it tests
  // something only in a normal run.
  if (test::updating_goldens()) {
    fs::remove_all(golden);
    for (const auto& [rel, text] : files()) test::write_file(golden / rel, text);
  }
  test::expect_same_files(files(), test::snapshot(golden, false), "dsh/typical/applied");

  const YAML::Node credentials = yaml(dsh() / ".credentials.yaml");
  // The sample setup has two keys but leaves three refs, because the Claude models of the first
  // key are split off into a set with a name of its own. BRASTONVI is one letter short of the
  // helper's prefix and therefore stays.
  EXPECT_EQ(keys(credentials["refs"]),
            (std::vector<std::string>{"OPENAI_API_KEY", "OPENROUTER_API_KEY", "BRASTONVI",
                                      "BRASTONVIK_INTL_API_KEY", "BRASTONVIK_INTL_CLAUDE_API_KEY",
                                      "BRASTONVIK_CN_API_KEY"}));
  EXPECT_EQ(credentials["refs"]["BRASTONVIK_CN_API_KEY"].as<std::string>(), kKeyCn);
  const std::string default_patch = test::read_file(profile("default") / "cordis.patch.yml");
  EXPECT_TRUE(default_patch.starts_with(
      "# default profile: my plug-ins\n#   edited by hand, keep !!js tags\n- "));
  // "!<" opens YAML's verbatim tag form. The patch has to keep the user's short "!!js/regexp"
  // spelling, and the parsed tag below shows that the short form still resolves to the full tag
  // name.
  EXPECT_EQ(default_patch.find("!<"), std::string::npos);
  const YAML::Node items = YAML::Load(default_patch);
  EXPECT_EQ(items[2]["config"]["deny"].Tag(), "tag:yaml.org,2002:js/regexp");
  EXPECT_EQ(items[2]["config"]["deny"].as<std::string>(), "/rm\\s+-rf\\s+\\//");
  // The user's shell-guard item stays among the helper's items. The ids are compared in order, so
  // an item that moved or was added twice would show here.
  EXPECT_EQ(ids(items), (std::vector<std::string>{"llm-pi-ai", "agent-default-model", "shell-guard",
                                                  "mcp-brastonvik-image"}));
  EXPECT_EQ(keys(items[0]["config"]["providers"]),
            (std::vector<std::string>{"openrouter", "brastonvik-intl", "brastonvik-intl-claude",
                                      "brastonvik-cn"}));
  EXPECT_EQ(ids(yaml(profile("work") / "cordis.patch.yml")),
            (std::vector<std::string>{"llm-pi-ai", "mcp-brastonvik-image", "agent-default-model"}));

  const fs::path plugin = home() / ".dsh" / "da-ravud";
  for (const char* name : {"default", "work"}) {
    // The link is read with read_symlink, which does not follow it, so the check is on the stored
    // target: the absolute path of the one plug-in folder that both profiles share.
    const fs::path link = profile(name) / "node_modules" / "@local" / "da-ravud";
    EXPECT_TRUE(fs::is_symlink(link)) << name;
    EXPECT_EQ(fs::read_symlink(link), plugin) << name;
    const Json manifest = Json::parse(test::read_file(profile(name) / "package.json"));
    EXPECT_EQ(manifest["dsh"]["profile"]["bundles"].back(), "@local/da-ravud") << name;
    EXPECT_EQ(manifest["dependencies"]["@local/da-ravud"], "link:" + plugin.string()) << name;
  }
  EXPECT_EQ(test::read_file(plugin / "package.json"),
            "{\n"
            "  \"name\": \"@local/da-ravud\",\n"
            "  \"version\": \"0.1.0\",\n"
            "  \"private\": true,\n"
            "  \"type\": \"module\",\n"
            "  \"exports\": { \".\": \"./index.js\", \"./package.json\": \"./package.json\" },\n"
            "  \"dsh\": { \"bundle\": { \"patch\": \"./cordis.patch.yml\" } }\n"
            "}\n");
  EXPECT_EQ(test::read_file(plugin / "cordis.patch.yml"),
            "- insert: [{id: da-ravud, name: '@local/da-ravud', config: {}}]\n");
  EXPECT_EQ(test::read_file(plugin / "index.js"),
            test::read_file(fs::path(DURE_SOURCE_DIR) /
                            "src/clients/writers/resources/da-ravud/index.js"));

  // The second number counts models. The first key comes up twice, with 3 and with 1, because its
  // ordinary and its Claude models sit under separate providers; the other key has 2.
  EXPECT_EQ(read(), (std::vector<KeyUse>{{kKeyIntl, 3}, {kKeyIntl, 1}, {kKeyCn, 2}}));

  const auto once = test::snapshot(home());
  ASSERT_TRUE(apply(test::sample_setup()).ok());
  test::expect_same_files(test::snapshot(home()), once, "a second apply writes nothing");

  Result<std::string> restored = restore();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, kReopen);
  // The work profile had no dependencies: the object the plug-in brought goes with it.
  test::expect_same_files(test::snapshot(home(), false), test::snapshot(typical, false),
                          "after restore");
  // The link was put under node_modules/@local, so restore has to clear the folders around it too
  // once they are empty.
  EXPECT_FALSE(fs::exists(profile("default") / "node_modules"));
  EXPECT_FALSE(fs::exists(plugin));
  EXPECT_TRUE(read().empty());

  const auto after = test::snapshot(home());
  ASSERT_EQ(restore().value(), kReopen);
  test::expect_same_files(test::snapshot(home()), after, "a second restore writes nothing");
}

// The credentials are written before the profiles are looked at, so an apply that ends in an error
// still leaves the key behind. With no credentials file to start from, the new one also gets
// "version: 1". A single key set without a region goes under the plain BRASTONVIK_API_KEY.
TEST_F(Dsh, WithoutAProfileTheKeysAreStoredAndTheApplyStops) {
  fs::create_directories(dsh() / "profiles");
  Result<std::string> r = apply(test::single_setup({"glm-5.3"}, "glm-5.3"));
  EXPECT_EQ(r.error(), "没找到配置档，先打开一次 DeepSeek Harness");
  EXPECT_EQ(yaml(dsh() / ".credentials.yaml")["refs"]["BRASTONVIK_API_KEY"].as<std::string>(),
            kKeyIntl);
  EXPECT_EQ(yaml(dsh() / ".credentials.yaml")["version"].as<int>(), 1);
}

// A ref counts as the helper's when its name begins with BRASTONVIK, whatever follows. Of the five
// names here BRASTONVIK_API_KEY, BRASTONVIK_OLD_API_KEY and BRASTONVIKX go, while OPENAI_API_KEY
// and BRASTONVI stay. The setup holds one set only, so a ref left by an earlier setup must not
// survive beside the new one.
TEST_F(Dsh, OnlyTheHelpersEnvNamesAreReplaced) {
  test::write_file(
      dsh() / ".credentials.yaml",
      "refs:\n  OPENAI_API_KEY: a\n  BRASTONVIK_API_KEY: b\n  BRASTONVIK_OLD_API_KEY: c\n"
      "  BRASTONVI: d\n  BRASTONVIKX: e\n");
  add_profile("p", "[]\n");
  dure::Setup s;
  s.keys.push_back(test::key_set(kKeyCn, "国模", {"glm-5.3"}, "glm-5.3"));
  ASSERT_TRUE(apply(s).ok());
  EXPECT_EQ(keys(yaml(dsh() / ".credentials.yaml")["refs"]),
            (std::vector<std::string>{"OPENAI_API_KEY", "BRASTONVI", "BRASTONVIK_CN_API_KEY"}));
}

TEST_F(Dsh, TheUsersCommentsStayThroughApplyAndRestore) {
  const fs::path credentials = dsh() / ".credentials.yaml";
  const fs::path patch = profile("p") / "cordis.patch.yml";
  test::write_file(credentials,
                   "# DeepSeek Harness credentials\n\nversion: 1\n\n# mid comment\nrefs:\n"
                   "  OPENAI_API_KEY: a  # mine\n");
  add_profile("p",
              "# my profile\n- id: shell-guard\n  # keep it strict\n  config: {timeoutMs: 1}\n");
  ASSERT_TRUE(apply(test::sample_setup()).ok());
  const std::string applied = test::read_file(credentials);
  // The expected text runs on into the first new ref, which pins two things at once: every comment
  // and blank line above is unchanged, and the new refs come after the user's own key.
  EXPECT_TRUE(
      applied.starts_with("# DeepSeek Harness credentials\n\nversion: 1\n\n# mid comment\n"
                          "refs:\n  OPENAI_API_KEY: a  # mine\n  BRASTONVIK_"))
      << applied;
  const std::string patched = test::read_file(patch);
  EXPECT_TRUE(patched.starts_with("# my profile\n- id: shell-guard\n  # keep it strict\n"))
      << patched;

  // The user adds a key of their own: restore cannot put the clean copy back, and still keeps
  // every comment.
  test::write_file(credentials, applied + "  OTHER_API_KEY: b\n");
  ASSERT_TRUE(restore().ok());
  EXPECT_EQ(test::read_file(credentials),
            "# DeepSeek Harness credentials\n\nversion: 1\n\n# mid comment\nrefs:\n"
            "  OPENAI_API_KEY: a  # mine\n  OTHER_API_KEY: b\n");
}

TEST_F(Dsh, FilesOfAnotherShapeAreNotTouched) {
  // Credentials that hold a list: nothing else is looked at.
  test::write_file(dsh() / ".credentials.yaml", "- a\n");
  add_profile("p", "[]\n");
  // The credentials are checked before any patch is written, which is why profile p still holds
  // its empty list after this error.
  EXPECT_EQ(apply(test::sample_setup()).error(), "格式不认识");
  EXPECT_EQ(test::read_file(profile("p") / "cordis.patch.yml"), "[]\n");

  // A patch document that is a mapping stops the apply at that profile; the one before stays
  // written.
  fs::remove(dsh() / ".credentials.yaml");
  add_profile("q", "plugins: {}\n");
  // Profiles are handled one after the other, p before q, and nothing is rolled back. When q is
  // refused, p already has its new patch, so a failed apply can leave some profiles changed.
  EXPECT_EQ(apply(test::sample_setup()).error(), "格式不认识");
  EXPECT_NE(test::read_file(profile("p") / "cordis.patch.yml"), "[]\n");
  EXPECT_EQ(test::read_file(profile("q") / "cordis.patch.yml"), "plugins: {}\n");
}

TEST_F(Dsh, TheUsersLaterDefaultChoiceStays) {
  add_profile("a", "[]\n");
  add_profile("b", "[]\n");
  ASSERT_TRUE(apply(test::sample_setup()).ok());

  // The user switches profile b to a provider of their own.
  const fs::path b = profile("b") / "cordis.patch.yml";
  std::string text = test::read_file(b);
  // The 25 characters are "provider: " (10) plus "brastonvik-intl" (15). The provider's own entry
  // is a mapping key with no "provider: " before it, so the match is in the default-model item.
  text.replace(text.find("provider: brastonvik-intl"), 25, "provider: openrouter");
  test::write_file(b, text);
  Result<std::string> again = apply(test::sample_setup());
  ASSERT_TRUE(again.ok());
  // Profile b still counts among the two written ones: its provider entries are refreshed and only
  // its default model is left alone, which the message reports in the brackets.
  EXPECT_TRUE(
      again->starts_with("已写入 2 个配置档（2 套：国外、国模），默认模型 gpt-6.1-sol（1 "
                         "个配置档原来选了别家的，没动）；"))
      << *again;
  // In a patch that began as an empty list the default-model item comes third, hence index 2. In
  // profile c below it was there before the apply and keeps its place at index 0.
  EXPECT_EQ(yaml(b)[2]["config"]["provider"].as<std::string>(), "openrouter");

  // A first connection takes the default over even from another provider.
  add_profile("c",
              "- id: agent-default-model\n  name: x\n  config: {provider: openrouter, model: m}\n");
  ASSERT_TRUE(apply(test::sample_setup()).ok());
  EXPECT_EQ(yaml(profile("c") / "cordis.patch.yml")[0]["config"]["provider"].as<std::string>(),
            "brastonvik-intl");
}

TEST_F(Dsh, ProviderEntries) {
  WriterContext facts = ctx();
  // The two flags show up in the text expected below. The first adds an "off" effort, which
  // glm-5.3 gets and kimi-k3 does not; the second adds "image" to the input, which only kimi-k3
  // gets.
  facts.models = ModelFactsTable({{"glm-5.3", ModelFacts{{"low", "medium", "high"}, true, false}},
                                  {"kimi-k3", ModelFacts{{"medium", "max"}, false, true}}});
  // The split is done by hand here because dsh_provider_entry takes one finished key set.
  // Afterwards index 1 is the Claude part of the first key and index 2 is the second key.
  const dure::Setup sets = split_claude_keys(test::sample_setup());

  auto [claude_id, claude] = dsh_provider_entry(facts, sets.keys[1]);
  EXPECT_EQ(claude_id, "brastonvik-intl-claude");
  EXPECT_EQ(*claude.find("apiKeyEnv")->as_string(), "BRASTONVIK_INTL_CLAUDE_API_KEY");
  EXPECT_EQ(*claude.find("api")->as_string(), "anthropic-messages");
  // The Claude entry uses the bare service origin, while the base URL of the openai-responses
  // entry below ends in /v1. The two must not be swapped when the API kind changes.
  EXPECT_EQ(*claude.find("baseURL")->as_string(), test::kServiceOrigin);
  EXPECT_EQ(claude.find("compat")->find("forceAdaptiveThinking")->as_bool(), true);

  auto [cn_id, cn] = dsh_provider_entry(facts, sets.keys[2]);
  const std::string text = emit_yaml(cn).value();
  // The whole text is compared because field order and quoting matter. "off" has to be quoted: a
  // YAML 1.1 reader takes a bare off for the boolean false.
  EXPECT_EQ(text,
            "displayName: Brastonvik 国模\n"
            "apiKeyEnv: BRASTONVIK_CN_API_KEY\n"
            "api: openai-responses\n"
            "baseURL: https://api.brastonvik.com/v1\n"
            "compat: {}\n"
            "models:\n"
            "  - id: glm-5.3\n    name: glm-5.3\n    input:\n      - text\n"
            "    contextWindow: 800000\n    maxTokens: 128000\n    reasoningEfforts:\n"
            "      \"off\": none\n      low: low\n      medium: medium\n      high: high\n"
            "  - id: kimi-k3\n    name: kimi-k3\n    input:\n      - text\n      - image\n"
            "    contextWindow: 500000\n    maxTokens: 128000\n    reasoningEfforts:\n"
            "      medium: medium\n      max: max\n");

  dure::Setup official = test::single_setup({"deepseek-v4.1-flash"}, "deepseek-v4.1-flash");
  // An official provider's key goes through the same function, but its id gets the
  // "brastonvik-official-" prefix and its base URL comes from the provider table instead of the
  // service.
  official.keys[0] = official_key(*find_official_provider("deepseek"), "sk-own");
  auto [official_id, entry] = dsh_provider_entry(ctx(), official.keys[0]);
  EXPECT_EQ(official_id, "brastonvik-official-deepseek");
  EXPECT_EQ(*entry.find("baseURL")->as_string(), find_official_provider("deepseek")->base);
}

TEST_F(Dsh, AFreshLockStopsTheApplyWithoutWritingAStaleOneIsTakenOver) {
  // Steady time moves only when the writer sleeps, so the wait for the lock costs no real time.
  // Wall time stays real, because the age of a lock is judged against a file time that the real
  // system set.
  struct StillWall : Clock {
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
    int64_t unix_millis() override {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    }
    std::chrono::steady_clock::time_point steady_now() override { return steady; }
    void sleep_for(std::chrono::milliseconds d) override { steady += d; }
  } time;
  // The clock is a local object, so it has to be uninstalled before the test returns. The checks
  // up to that point are EXPECTs, which do not return early and leave the pointer behind.
  set_clock(&time);
  add_profile("p", "[]\n");
  test::write_file(dsh() / ".credentials.yaml.lock", "1\n");
  const auto start = time.steady;
  EXPECT_EQ(apply(test::sample_setup()).error(), kDshBusy);
  // The wait is measured on the pretended clock: about 5 s of sleeps before the apply gives up.
  EXPECT_NEAR(std::chrono::duration<double>(time.steady - start).count(), 5.0, 0.5);
  set_clock(nullptr);
  EXPECT_FALSE(fs::exists(dsh() / ".credentials.yaml"));
  EXPECT_EQ(test::read_file(profile("p") / "cordis.patch.yml"), "[]\n");
  // A lock that belongs to someone else is left as it was, content included. The lock is taken
  // before the first write, so neither the credentials nor the patch has changed.
  EXPECT_EQ(test::read_file(dsh() / ".credentials.yaml.lock"), "1\n");

  // The same lock left 31 s ago by a writer that died: taken over at once, and gone afterwards.
  struct timespec old[2] = {{::time(nullptr) - 31, 0}, {::time(nullptr) - 31, 0}};
  // Sets the file's times back by 31 s, which is enough for the lock to count as stale.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dsh() / ".credentials.yaml.lock").c_str(), old, 0), 0);
  Result<std::string> r = apply(test::sample_setup());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(dsh() / ".credentials.yaml.lock"));
  EXPECT_TRUE(fs::exists(dsh() / ".credentials.yaml"));
}

TEST_F(Dsh, ReadTakesTheFirstProfileOnly) {
  add_profile("a", "[]\n");
  add_profile("b", "[]\n");
  ASSERT_TRUE(apply(test::single_setup({"glm-5.3", "kimi-k3"}, "glm-5.3")).ok());
  EXPECT_EQ(read(), (std::vector<KeyUse>{{kKeyIntl, 2}}));

  // Profile b still holds the key, yet read reports nothing: it looks at the first profile by name
  // and does not fall back to the next one.
  test::write_file(profile("a") / "cordis.patch.yml", "- id: other\n");
  EXPECT_TRUE(read().empty());
}

// These files were never applied to, so there is no clean copy and restore has to recognise the
// helper's entries by name. In p the default-model item goes as a whole, since it points at a
// helper provider, and openrouter stays.
TEST_F(Dsh, RestoreWithoutABackupRemovesTheHelpersItems) {
  add_profile("p",
              "- id: llm-pi-ai\n  config:\n    providers:\n"
              "      brastonvik: {apiKeyEnv: BRASTONVIK_API_KEY}\n"
              "      openrouter: {apiKeyEnv: OR}\n"
              "- id: agent-default-model\n  config: {provider: brastonvik-cn}\n",
              "{\"dsh\":{\"profile\":{\"bundles\":[\"@local/da-ravud\"]}},"
              "\"dependencies\":{\"@local/da-ravud\":\"link:/x\"}}\n");
  add_profile("q", "[]\n",
              "{\"dsh\":{\"profile\":{\"bundles\":[]}},"
              "\"dependencies\":{\"@local/da-ravud\":\"link:/x\",\"left-pad\":\"1\"}}\n");
  ASSERT_EQ(restore().value(), kReopen);
  // The dependencies object disappears when the plug-in was all it held. In q it stays with
  // left-pad, and the plug-in's entry goes even though the bundles list there never named it.
  EXPECT_EQ(test::read_file(profile("p") / "package.json"),
            "{\n  \"dsh\": {\n    \"profile\": {\n      \"bundles\": []\n    }\n  }\n}\n");
  EXPECT_EQ(Json::parse(test::read_file(profile("q") / "package.json"))["dependencies"],
            Json({{"left-pad", "1"}}));
  EXPECT_EQ(
      test::read_file(profile("p") / "cordis.patch.yml"),
      "- id: llm-pi-ai\n  config:\n    providers:\n      openrouter:\n        apiKeyEnv: OR\n");
}

TEST_F(Dsh, PluginInOddProfiles) {
  add_profile("a-no-dsh", "[]\n", "{\"name\":\"x\"}\n");
  add_profile("b-good", "[]\n");
  // A folder where the link goes, holding files, is replaced by the link.
  test::write_file(profile("b-good") / "node_modules/@local/da-ravud/old.js", "x");
  // Module folders can sit beside the profiles. One named node_modules is not taken for a profile,
  // even with a package.json inside, so nothing may be written into it.
  fs::create_directories(dsh() / "profiles" / "node_modules" / "some-package");
  test::write_file(dsh() / "profiles" / "node_modules" / "package.json", "{}");

  Result<std::string> r = apply(test::single_setup({"glm-5.3"}, "glm-5.3"));
  ASSERT_TRUE(r.ok()) << r.error();
  // One profile that takes the plug-in is enough for the success message; a-no-dsh is passed over
  // and its manifest keeps its bytes.
  EXPECT_NE(r->find("；任务进度提示已打开"), std::string::npos) << *r;
  EXPECT_EQ(test::read_file(profile("a-no-dsh") / "package.json"), "{\"name\":\"x\"}\n");
  EXPECT_TRUE(fs::is_symlink(profile("b-good") / "node_modules/@local/da-ravud"));
  EXPECT_EQ(test::read_file(dsh() / "profiles" / "node_modules" / "package.json"), "{}");
  EXPECT_FALSE(fs::exists(dsh() / "profiles/node_modules/node_modules"));

  // The only profile fails: the message says why.
  fs::remove_all(profile("b-good"));
  r = apply(test::single_setup({"glm-5.3"}, "glm-5.3"));
  // A plug-in that cannot be turned on does not fail the apply. The models are written all the
  // same and the reason goes into the message.
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("（任务进度提示没打开：配置档 a-no-dsh 的 package.json 格式不认识）"),
            std::string::npos)
      << *r;

  // Restore: a leftover link goes with the emptied folders; a node_modules with other packages
  // stays.
  test::write_file(profile("a-no-dsh") / "node_modules" / "left-pad" / "index.js", "x");
  ASSERT_EQ(restore().value(), kReopen);
  // symlink_status looks at the link itself. A plain exists() follows it and would report a
  // dangling link as gone.
  EXPECT_FALSE(
      fs::exists(fs::symlink_status(profile("a-no-dsh") / "node_modules/@local/da-ravud")));
  EXPECT_FALSE(fs::exists(profile("a-no-dsh") / "node_modules/@local"));
  EXPECT_TRUE(fs::exists(profile("a-no-dsh") / "node_modules/left-pad/index.js"));
  EXPECT_FALSE(fs::exists(dsh() / "da-ravud"));
}

TEST_F(Dsh, RecursiveDeletesStayInTheirOwnFolders) {
  // A planted link on the way to the plug-in's link path, and a plug-in folder that is a link:
  // what they point at survives the restore.
  test::TempDir elsewhere;
  test::write_file(elsewhere.path() / "precious" / "da-ravud" / "keep.txt", "mine");
  add_profile("p", "[]\n");
  fs::create_directories(profile("p") / "node_modules");
  // With this link in place node_modules/@local/da-ravud resolves to precious/da-ravud, so a
  // recursive delete that followed it would take keep.txt. The second link puts the plug-in folder
  // itself in the same position.
  fs::create_directory_symlink(elsewhere.path() / "precious", profile("p") / "node_modules/@local");
  fs::create_directory_symlink(elsewhere.path() / "precious", dsh() / "da-ravud");
  ASSERT_EQ(restore().value(), kReopen);
  EXPECT_EQ(test::read_file(elsewhere.path() / "precious/da-ravud/keep.txt"), "mine");
  // The link at the plug-in's place is removed as a link, without entering the folder it points
  // at.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dsh() / "da-ravud")));
}

}  // namespace
}  // namespace dure
