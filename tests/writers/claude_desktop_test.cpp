// The Claude desktop app: which key set it gets, the library entry and its marker, a sealed key,
// the hand-back on restore and the files it refuses to touch.
#include "clients/writers/claude_desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Runs the desktop app's apply, read and restore against a temporary home and checks the files
// they leave. An apply writes the entry file, lists it in `_meta.json` under `entries` and names
// it in `appliedId`; a short marker beside the entry keeps the key recognisable once the entry's
// own key is sealed. The read needs `appliedId` to name our entry before it reports a key. Restore
// undoes the listing, deletes entry and marker, and sets `deploymentMode` by what is left.
const std::string kOurs(kClaudeDesktopEntryId);

// Paths are worked out from the fixture's home at each call. The entry and its marker share the id
// as their stem and differ only in the extension, so a test can set up or damage either one alone.
class ClaudeDesktop : public test::WriterTest {
 protected:
  fs::path base() const { return home() / ".config" / "Claude-3p"; }
  fs::path library(const std::string& name) const { return base() / "configLibrary" / name; }
  fs::path entry() const { return library(kOurs + ".json"); }
  fs::path marker() const { return library(kOurs + ".bv"); }
  fs::path meta() const { return library("_meta.json"); }
  fs::path config() const { return base() / "claude_desktop_config.json"; }
  Json json(const fs::path& file) const { return Json::parse(read_file(file)); }
  void put(const fs::path& file, const Json& value) const { write_file(file, value.dump(2)); }
};

TEST_F(ClaudeDesktop, WithoutClaudeModelsNothingIsWritten) {
  Result<std::string> r =
      claude_desktop_apply(ctx(), test::single_setup({"gpt-6.1-sol", "glm-5.3"}, "glm-5.3"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "桌面版只能用 Claude 模型，选的令牌里没有 claude 开头的模型（国外满血、特价分组有）");
  // The refusal must come before the first write: not even an empty library folder's file may be
  // left in the home.
  EXPECT_TRUE(test::snapshot(home()).empty());
}

TEST_F(ClaudeDesktop, TheMainSetsClaudeModelsElseTheFirstSetWithSome) {
  const std::string lite = "sk-lite000000000000000000000000000000000003";
  dure::Setup setup;
  setup.keys.push_back(test::key_set(test::kKeyCn, "国模", {"glm-5.3"}, "glm-5.3"));
  setup.keys.push_back(test::key_set(lite, "特价", {"deepseek-v4.1-flash", "claude-haiku-5-5"},
                                     "deepseek-v4.1-flash"));
  setup.keys.push_back(test::key_set(test::kKeyIntl, "国外",
                                     {"gpt-6.1-sol", "claude-opus-5", "claude-sonnet-5-5"},
                                     "claude-sonnet-5-5"));
  // An index into `keys` counted from 0, so 2 is the set added last. It wins over the earlier 特价
  // set, which also has a Claude model.
  setup.main = 2;
  ASSERT_TRUE(claude_desktop_apply(ctx(), setup).ok());
  // The set's default comes first although the setup lists `claude-opus-5` before it, and
  // `gpt-6.1-sol` is filtered out.
  EXPECT_EQ(json(entry())["inferenceModels"], Json({"claude-sonnet-5-5", "claude-opus-5"}));
  EXPECT_EQ(json(entry())["inferenceGatewayApiKey"], test::kKeyIntl);

  // The main set's default is not a Claude model: the first set, in order, that has some.
  setup.keys[2].default_model = "gpt-6.1-sol";
  Result<std::string> r = claude_desktop_apply(ctx(), setup);
  ASSERT_TRUE(r.ok()) << r.error();
  // `keys[0]` has no Claude model, so the search ends at `keys[1]`. Its own default is not a
  // Claude model either, which leaves a list of one, and the key changes along with the models.
  EXPECT_EQ(json(entry())["inferenceModels"], Json({"claude-haiku-5-5"}));
  EXPECT_EQ(json(entry())["inferenceGatewayApiKey"], lite);
  EXPECT_EQ(*r,
            "默认模型 claude-haiku-5-5，共 1 个 Claude 模型，不用登录 Claude 账号；已经开着的 "
            "Claude 桌面版退出重开生效");
  EXPECT_EQ(json(meta())["entries"].size(), 1u) << "a second apply adds no second element";
}

TEST_F(ClaudeDesktop, TheUsersOwnEntryMembersStay) {
  write_file(entry(),
             "{\n  \"disableDeploymentModeChooser\": false,\n  \"inferenceModels\": [\"x\"],\n"
             "  \"coworkEgressAllowedHosts\": [\"intranet.example\"],\n  \"note\": 1\n}\n");
  ASSERT_TRUE(claude_desktop_apply(ctx(), test::sample_setup()).ok());
  // The exact text matters here: members already present keep their place, `inferenceModels` gets
  // its new value where it stood, and members the file lacked are added at the end. The user's
  // `false` is not overwritten.
  EXPECT_EQ(read_file(entry()), R"({
  "disableDeploymentModeChooser": false,
  "inferenceModels": [
    "claude-sonnet-5-5"
  ],
  "coworkEgressAllowedHosts": [
    "intranet.example"
  ],
  "note": 1,
  "inferenceProvider": "gateway",
  "inferenceGatewayBaseUrl": "https://api.brastonvik.com",
  "inferenceGatewayApiKey": "sk-intl0000000000000000000000000000000000000001",
  "inferenceGatewayAuthScheme": "bearer"
}
)");
}

TEST_F(ClaudeDesktop, MarkerStandsInForASealedKey) {
  ASSERT_TRUE(claude_desktop_apply(ctx(), test::sample_setup()).ok());
  EXPECT_EQ(read_file(marker()), "sk-intl-sealed-0001");
  struct stat st {};
  ASSERT_EQ(::stat(marker().c_str(), &st), 0);
  // The marker holds parts of the key, so only the owner may read or write it. The mask drops the
  // file type bits that `st_mode` also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Json sealed = json(entry());
  // The leading spaces are deliberate: a sealed value must be recognised behind them too.
  sealed["inferenceGatewayApiKey"] = "  __sealed__:xyz";
  put(entry(), sealed);
  // The marker's text takes the place of the unreadable key; the 1 is the entry's model count.
  EXPECT_EQ(claude_desktop_read(ctx()), (std::vector<KeyUse>{{"sk-intl-sealed-0001", 1}}));
  fs::remove(marker());
  // Without the marker the entry still counts as connected, with its model count but an empty key.
  EXPECT_EQ(claude_desktop_read(ctx()), (std::vector<KeyUse>{{"", 1}}));

  // Switched to another entry in the app: not connected through us any more.
  Json m = json(meta());
  m["appliedId"] = "another";
  put(meta(), m);
  EXPECT_TRUE(claude_desktop_read(ctx()).empty());
}

// A marker is the first seven characters, `-sealed-`, then the last four. With exactly seven the
// parts overlap, so `abcdefg` ends in `defg` again; six give an empty marker. Characters are
// counted, not bytes: the ten-character Chinese key keeps 密钥一二三四五 and 五六七八, sharing 五.
TEST(SealedKeyMarker, Table) {
  EXPECT_EQ(sealed_key_marker("sk-abcdefghijklmnop"), "sk-abcd-sealed-mnop");
  EXPECT_EQ(sealed_key_marker("abcdefg"), "abcdefg-sealed-defg");
  EXPECT_EQ(sealed_key_marker("abcdef"), "");
  EXPECT_EQ(sealed_key_marker("密钥一二三四五六七八"), "密钥一二三四五-sealed-五六七八");
}

// `abc` is below the seven characters a marker needs, so no file is written. The read still finds
// the key, because the entry holds it unsealed.
TEST_F(ClaudeDesktop, ShortKeyLeavesNoMarker) {
  dure::Setup setup = test::single_setup({"claude-sonnet-5-5"}, "claude-sonnet-5-5");
  setup.keys[0].key = "abc";
  ASSERT_TRUE(claude_desktop_apply(ctx(), setup).ok());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(claude_desktop_read(ctx()), (std::vector<KeyUse>{{"abc", 1}}));
}

// Restore hands the app to what is left: the first other entry, or its own sign-in mode. An
// appliedId that still names our entry counts as ours even when our element is gone.
TEST_F(ClaudeDesktop, RestoreHandsBackTheAppliedEntry) {
  const Json mine = {{"id", "u1"}, {"name", "公司网关"}};
  const Json ours = {{"id", kOurs}, {"name", "Brastonvik"}};
  struct Case {
    const char* what;
    Json meta;
    Json meta_after;
    // Each case starts from `3p`; it becomes `1p` only where our entry was applied and no other is
    // left.
    const char* mode_after;
    const char* message;
  };
  const std::string back = "换回了你原来的第三方配置；Claude 桌面版 开着的话退出重开一下";
  const std::string signin = "以后打开要登录 Claude 账号；Claude 桌面版 开着的话退出重开一下";
  for (const Case& c : std::vector<Case>{
           {"listed and applied, another entry left",
            {{"appliedId", kOurs}, {"entries", {mine, ours}}},
            {{"appliedId", "u1"}, {"entries", {mine}}},
            "3p",
            back.c_str()},
           {"listed and applied, nothing else",
            {{"entries", {ours}}, {"appliedId", kOurs}},
            {{"entries", Json::array()}},
            "1p",
            signin.c_str()},
           {"applied without its element, another entry left",
            {{"appliedId", kOurs}, {"entries", {mine}}},
            {{"appliedId", "u1"}, {"entries", {mine}}},
            "3p",
            back.c_str()},
           {"applied without its element, nothing else",
            {{"appliedId", kOurs}, {"entries", Json::array()}},
            {{"entries", Json::array()}},
            "1p",
            signin.c_str()},
           {"listed, the user switched to their own",
            {{"appliedId", "u1"}, {"entries", {ours, mine}}},
            {{"appliedId", "u1"}, {"entries", {mine}}},
            "3p",
            back.c_str()},
           {"neither listed nor applied",
            {{"appliedId", "u1"}, {"entries", {mine}}},
            {{"appliedId", "u1"}, {"entries", {mine}}},
            "3p",
            signin.c_str()},
       }) {
    SCOPED_TRACE(c.what);
    // The cases share one home, and a restore deletes the entry and marker and may change the
    // mode, so all four files are put back before each round.
    put(meta(), c.meta);
    put(config(), {{"deploymentMode", "3p"}});
    write_file(entry(), "{}");
    write_file(marker(), "sk-intl-sealed-0001");
    Result<std::string> r = claude_desktop_restore(ctx());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.message);
    EXPECT_EQ(json(meta()), c.meta_after);
    EXPECT_EQ(json(config())["deploymentMode"], c.mode_after);
    // Entry and marker go in every case, also when `_meta.json` neither lists nor applies our
    // entry.
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(marker()));
  }
}

// A file it cannot read as it expects stops the apply before anything is written, and a restore
// that would change it stops with the entry files in place.
TEST_F(ClaudeDesktop, BrokenFilesStayUntouched) {
  struct Case {
    std::string file;  // relative to the base folder
    std::string text;
    // Text that is not JSON gives 解析不了, while `[]` and `"3p"` parse but are not objects and give
    // 格式不认识.
    std::string error;
  };
  const std::string meta_rel = "configLibrary/_meta.json";
  for (const Case& c : std::vector<Case>{
           {meta_rel, "{\"entries\": [", "_meta.json 解析不了："},
           {meta_rel, "[]", "_meta.json 格式不认识"},
           {"claude_desktop_config.json", "{,}", "claude_desktop_config.json 解析不了："},
           {"claude_desktop_config.json", "\"3p\"", "claude_desktop_config.json 格式不认识"},
           {"configLibrary/" + kOurs + ".json",
            "{\"inferenceModels\": ", kOurs + ".json 解析不了："},
       }) {
    SCOPED_TRACE(c.file + " " + c.text);
    // A separate home for each case, so the broken file is the only one there and the error can
    // come from no other.
    test::TempDir dir;
    write_file(dir.path() / ".config/Claude-3p" / c.file, c.text);
    // Taken after the broken file is written, so the comparison catches both a repair of that file
    // and any new file beside it.
    const auto before = test::snapshot(dir.path());
    Result<std::string> r =
        claude_desktop_apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_FALSE(r.ok());
    test::expect_error_text(r.error(), c.error);
    test::expect_same_files(test::snapshot(dir.path()), before, "after the refused apply");
  }

  // Restore: our element is listed, the app's settings file does not parse.
  put(meta(), {{"appliedId", kOurs}, {"entries", {{{"id", kOurs}}}}});
  write_file(config(), "{");
  write_file(entry(), "{}");
  const auto before = test::snapshot(home());
  Result<std::string> r = claude_desktop_restore(ctx());
  ASSERT_FALSE(r.ok());
  test::expect_error_text(r.error(), "claude_desktop_config.json 解析不了：");
  // The entry file and our element in `_meta.json` must both still be there, so the app's settings
  // have to be parsed before restore deletes or rewrites anything.
  test::expect_same_files(test::snapshot(home()), before, "after the refused restore");
}

}  // namespace
}  // namespace dure
