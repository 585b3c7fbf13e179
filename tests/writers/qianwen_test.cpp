// Qianwen: the engine patched out of generated agent archives, the launch file, read and
// restore; archives that lie about their sizes or no longer match; where the application is found.
#include "clients/writers/qianwen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clients/official_providers.h"
#include "support/qianwen_fixture.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::kKeyIntl;

// Runs the qianwen writer on generated application folders. Apply finds the archive beside the
// program, takes the engine script out, changes three places in it, and writes the result as
// bundle.cjs with an env.json holding the key, models, address and the archive's stamp. Read looks
// only at env.json, and restore deletes the folder holding both. An archive that cannot be read,
// or whose engine does not match exactly, gives the text below and leaves the earlier files as
// they were.
const std::string kUpdated =
    "千问更新了，DUre还没跟上这个版本：先直接打开千问用它自带的模型，等 DUre更新";

// The patch, spelled out here on its own: each text and what replaces it.
std::string expected_bundle(std::string engine) {
  // The first two changes act only when both the address and the key are in the environment: the
  // internal models are switched off, and a model outside QWEN_AGENT_MODELS becomes
  // QWEN_AGENT_MODEL. The third lists every model of QWEN_AGENT_MODELS that the engine knows, and
  // falls back to the configured one when there are none.
  const std::pair<std::string, std::string> replacements[] = {
      {R"(function isInternalLlmEnabled(){return nonEmpty("1")!==void 0})",
       R"(function isInternalLlmEnabled(){return env("QWEN_AGENT_API")&&env("QWEN_AGENT_API_KEY")?!1:nonEmpty("1")!==void 0})"},
      {R"(if(!b)return;)",
       R"(if(!b)return;if(env("QWEN_AGENT_API")&&env("QWEN_AGENT_API_KEY")&&!(env("QWEN_AGENT_MODELS")??"").split(",").includes(modelId))modelId=env("QWEN_AGENT_MODEL")??modelId;)"},
      {R"(let configuredModel=getDefaultModel(getRuntimeConfig);result4=toModelsListResult(configuredModel?[{id:configuredModel.id,label:configuredModel.name,description:"",coefficient:"",input:[...configuredModel.input]}]:[]))",
       R"(let configuredModel=getDefaultModel(getRuntimeConfig),bvModels=(env("QWEN_AGENT_MODELS")??"").split(",").filter(Boolean).map((id)=>getBoundModelById(id,getRuntimeConfig)).filter(Boolean);result4=toModelsListResult((bvModels.length?bvModels:configuredModel?[configuredModel]:[]).map((m)=>({id:m.id,label:m.name,description:"",coefficient:"",input:[...m.input]}))))"},
  };
  for (const auto& [from, to] : replacements) {
    const size_t at = engine.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // replace() throws at npos, so a missing text is reported above and skipped here.
    if (at != std::string::npos) engine.replace(at, from.size(), to);
  }
  return engine;
}

// lstat reports a link itself, not its target; the mask leaves only the permission bits. A missing
// path gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Size and modification time in whole seconds, worked out here without file_stamp so that the two
// can be compared. stat follows links, so a link gives its target's stamp.
std::string stamp_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":2";
}

class Qianwen : public test::WriterTest {
 protected:
  fs::path system_apps() const { return home() / "opt"; }
  Result<std::string> apply(const dure::Setup& setup) { return qianwen_apply(ctx(), setup); }
  std::vector<KeyUse> read() { return qianwen_read(ctx()); }
  Result<std::string> restore() { return qianwen_restore(ctx()); }
  fs::path folder() const { return home() / ".brastonvik" / "qianwen"; }
};

TEST_F(Qianwen, ApplyReadRestore) {
  const test::QianwenApp app = test::make_qianwen_app(
      home() / "Applications", test::asar_with_engine(test::sample_engine()), true);
  // The default is deliberately not the first model, so the order in env.json shows that it is
  // moved to the front.
  dure::Setup setup = test::single_setup({"glm-5.3", "kimi-k3", "qwen3.8-max"}, "kimi-k3");

  Result<std::string> applied = apply(setup);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(*applied,
            "模型 kimi-k3。在 DUre 首页点千问的图标打开，它「任务」里的智能体才走 "
            "Brastonvik；自己从应用程序菜单打开的还是原版。千问正开着的话，先完全退出（按 "
            "Ctrl+Q）再从这里打开；"
            "普通聊天不受影响");
  EXPECT_EQ(test::read_file(folder() / "bundle.cjs"), expected_bundle(test::sample_engine()));
  // Compared as a whole text, so field order counts too. "sig" is the stamp of the archive that
  // the bundle was made from.
  EXPECT_EQ(test::read_file(folder() / "env.json"),
            R"({"key":")" + std::string(kKeyIntl) +
                R"(","model":"kimi-k3","models":["kimi-k3","glm-5.3","qwen3.8-max"],"sig":")" +
                stamp_of(app.archive) + R"(","base":"https://api.brastonvik.com/v1"})");
  // The file holds the key in plain text, so only its owner may read it; both folders above it are
  // closed to others as well.
  EXPECT_EQ(mode_of(folder() / "env.json"), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(home() / ".brastonvik"), 0700u);
  EXPECT_EQ(read(), (std::vector<KeyUse>{{kKeyIntl, 3}}));

  // An official provider's key set is written with that provider's base.
  setup.keys[0] = official_key(*find_official_provider("qwen"), "sk-own");
  // A second apply without a restore in between: it starts from the archive again and replaces the
  // earlier launch file.
  ASSERT_TRUE(apply(setup).ok());
  EXPECT_NE(test::read_file(folder() / "env.json")
                .find(R"("base":")" + find_official_provider("qwen")->base + "\"}"),
            std::string::npos);

  Result<std::string> restored = restore();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, "千问恢复好了：以后从哪儿打开都是原版。正开着的话退出重开一下");
  EXPECT_FALSE(fs::exists(folder()));
  // Only the qianwen folder is deleted; the one above it stays.
  EXPECT_TRUE(fs::is_directory(home() / ".brastonvik"));
  EXPECT_TRUE(read().empty());
  // Restoring again with nothing left succeeds with the same text.
  EXPECT_EQ(restore().value(), *restored);
}

struct BrokenArchive {
  const char* what;
  std::string bytes;
};

std::vector<BrokenArchive> broken_archives() {
  const std::string engine = test::sample_engine();
  // The first text the patch looks for. Appended to a good engine it occurs twice, and the patch
  // refuses to choose between them.
  const std::string first = R"(function isInternalLlmEnabled(){return nonEmpty("1")!==void 0})";
  const std::string size = std::to_string(engine.size());
  // Sixteen filler bytes come first, so the engine lies at offset 16 and a reader that ignored the
  // offset would get the filler.
  const std::string data = std::string(16, '{') + engine;
  // Both values go into the index as raw JSON, so the caller decides on the quotes: "\"16\""
  // becomes a string, "16" a number.
  auto with_index = [&](const std::string& engine_size, const std::string& offset) {
    return test::asar_archive(test::asar_index(engine_size, offset), data);
  };
  std::string no_third = engine;
  // "var" is as long as "let", so the size still fits and only the search text is missing.
  no_third.replace(no_third.find("let configuredModel"), 3, "var");
  std::string bad_utf8 = engine;
  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one.
  bad_utf8.insert(10, "\xC3\x28");
  const std::string good = test::asar_with_engine(engine);
  // The number cases sit at the limits: 67108865 is 64 MiB plus one byte, and 18446744073709551615
  // is the largest 64-bit value, so adding the start of the data to it would wrap round to a small
  // position. The 21-digit offset equals 16 and is still refused, as are a sign, a space or the
  // wrong JSON type.
  return {
      {"a search text twice", test::asar_with_engine(engine + first)},
      {"a search text missing", test::asar_with_engine(no_third)},
      {"header under 16 bytes", good.substr(0, 15)},
      {"index length over 64 MiB",
       test::asar_archive_raw(100, (64u << 20) + 1, test::asar_index(size, "\"16\"") + data)},
      {"index beyond the file",
       test::asar_archive_raw(1000, 990, test::asar_index(size, "\"16\"") + data).substr(0, 200)},
      {"header size beyond the file",
       test::asar_archive_raw(0xFFFFFFF0u,
                              static_cast<uint32_t>(test::asar_index(size, "\"16\"").size()),
                              test::asar_index(size, "\"16\"") + data)},
      {"offset beyond the file", with_index(size, "\"4294967296\"")},
      {"offset that overflows", with_index(size, "\"18446744073709551615\"")},
      {"offset of 21 digits", with_index(size, "\"000000000000000000016\"")},
      {"offset as a JSON number", with_index(size, "16")},
      {"offset -1", with_index(size, "\"-1\"")},
      {"offset with a space", with_index(size, "\" 16\"")},
      {"offset with a sign", with_index(size, "\"+16\"")},
      {"size over 64 MiB", with_index("67108865", "\"16\"")},
      {"size as a text", with_index("\"" + size + "\"", "\"16\"")},
      {"negative size", with_index("-1", "\"16\"")},
      {"truncated data", good.substr(0, good.size() - 1)},
      {"index that is not JSON", test::asar_archive("{\"files\":", data)},
      {"no engine entry", test::asar_archive(R"({"files":{"engine":{"files":{}}}})", data)},
      {"not UTF-8", test::asar_with_engine(bad_utf8)},
  };
}

TEST_F(Qianwen, ArchivesThatDoNotFitGiveTheUpdateTextAndTouchNothing) {
  // Stands for the launch file of an earlier apply. It must survive each failure, so the archive
  // has to be judged before anything is written.
  test::write_file(folder() / "env.json", "earlier");
  for (const auto& c : broken_archives()) {
    SCOPED_TRACE(c.what);
    const test::QianwenApp app = test::make_qianwen_app(home() / "Applications", c.bytes, false);
    EXPECT_EQ(apply(test::single_setup({"glm-5.3"}, "glm-5.3")).error(), kUpdated);
    EXPECT_EQ(test::read_file(folder() / "env.json"), "earlier");
    EXPECT_FALSE(fs::exists(folder() / "bundle.cjs"));
  }
}

// The archive is looked for beside the program the desktop lists, behind any link to it.
TEST_F(Qianwen, TheArchiveLiesBesideTheProgram) {
  const dure::Setup setup = test::single_setup({"glm-5.3"}, "glm-5.3");
  EXPECT_EQ(apply(setup).error(), "没找到千问，装好再来");  // the desktop lists none

  // An application without an archive, which has to give a different answer from no application at
  // all.
  const test::QianwenApp bare =
      test::make_qianwen_app(home() / "Applications", std::nullopt, false);
  EXPECT_EQ(apply(setup).error(), "这一版千问里没找到智能体引擎，DUre还接不了它");

  // The link's own folder holds no archive; the program's folder does.
  const test::QianwenApp linked =
      test::make_qianwen_app(system_apps(), test::asar_with_engine(test::sample_engine()), true);
  // The second application does have an archive, but the search stays beside the program it was
  // given.
  EXPECT_EQ(patch_qianwen_bundle(home(), bare.program).error(),
            "这一版千问里没找到智能体引擎，DUre还接不了它");
  // The link is resolved before the call; the archive is then found next to the real program.
  EXPECT_EQ(qianwen_archive(fs::canonical(linked.command)), linked.archive);
  // On success the patch answers with the archive's stamp, the value that env.json carries as
  // "sig".
  EXPECT_EQ(patch_qianwen_bundle(home(), fs::canonical(linked.command)).value_or(""),
            stamp_of(linked.archive));
}

TEST_F(Qianwen, StampAndReadEdges) {
  test::write_file(home() / "ten", "0123456789");
  // Access time first, then modification time; only the second goes into the stamp. Ten bytes
  // changed at second 20 give "10:20:2".
  struct timespec times[2] = {{20, 0}, {20, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (home() / "ten").c_str(), times, 0), 0);
  EXPECT_EQ(file_stamp(home() / "ten"), "10:20:2");
  EXPECT_EQ(file_stamp(home() / "missing"), std::nullopt);

  // The count is the length of the model list, but at least 1: an empty list, or one that is not
  // an array, still means that the key is in use. A key that is not a text, or a file that is not
  // a JSON object, gives no entry.
  const std::pair<std::string, std::vector<KeyUse>> cases[] = {
      {R"({"key":"k","models":[]})", {{"k", 1}}},
      {R"({"key":"k","models":"a,b"})", {{"k", 1}}},
      {R"({"key":"k","models":["a","b"]})", {{"k", 2}}},
      {R"({"key":7,"models":["a"]})", {}},
      {R"(["k"])", {}},
      {"not json", {}},
  };
  for (const auto& [text, uses] : cases) {
    test::write_file(folder() / "env.json", text);
    EXPECT_EQ(read(), uses) << text;
  }
}

TEST_F(Qianwen, ALinkOnTheWayToTheLaunchFolderIsNeitherWrittenThroughNorTakenForRestored) {
  test::make_qianwen_app(home() / "Applications", test::asar_with_engine(test::sample_engine()),
                         true);
  const dure::Setup setup = test::single_setup({"glm-5.3"}, "glm-5.3");
  const std::string apply_text =
      "~/.brastonvik/qianwen 是个链接（或在链接里），DUre 不往链接里写：把链接删掉再点接入";
  const std::string restore_text =
      "~/.brastonvik/qianwen 是个链接（或在链接里），DUre 没删它：从 DUre 首页打开的千问还走 "
      "Brastonvik，把链接删掉才算恢复";
  struct Case {
    const char* link;    // below the home folder, pointing at a folder elsewhere
    const char* launch;  // the launch folder as seen inside that folder
  } cases[] = {{".brastonvik/qianwen", ""}, {".brastonvik", "qianwen"}};
  // The link is either the launch folder itself or the folder above it, so checking only the last
  // part of the path would miss the second case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Removes the link of the previous round, not the folder behind it.
    fs::remove_all(home() / ".brastonvik");
    test::TempDir elsewhere;
    fs::create_directories((home() / c.link).parent_path());
    fs::create_directory_symlink(elsewhere.path(), home() / c.link);
    // For the second link this folder does not exist yet, so apply must not create it through the
    // link either.
    const fs::path behind = elsewhere.path() / c.launch;

    Result<std::string> applied = apply(setup);
    EXPECT_EQ(applied ? "applied" : applied.error(), apply_text);
    EXPECT_FALSE(fs::exists(behind / "bundle.cjs"));
    EXPECT_FALSE(fs::exists(behind / "env.json"));
    // Writing the launch file checks for the link itself and does not rely on the bundle step
    // having refused before it.
    EXPECT_EQ(write_qianwen_env(home(), "k", "m", {"m"}, "1:2:2", "b").error(), apply_text);

    // What someone else put there is reported, never declared gone.
    test::write_file(behind / "env.json", R"({"key":"sk-1","models":["m"]})");
    // Read does follow the link: an application started from there would still use this key, so it
    // must be shown as in use.
    ASSERT_EQ(read().size(), 1u);
    Result<std::string> restored = restore();
    EXPECT_EQ(restored ? "restored" : restored.error(), restore_text);
    EXPECT_TRUE(fs::is_symlink(home() / c.link));
    // Restore deletes neither the link nor what lies behind it, and so must not answer that all is
    // restored.
    EXPECT_TRUE(fs::exists(behind / "env.json"));
  }
}

// The typical HOME that the command-line tests and the benchmark copy holds an archive made by
// the generator (DURE_UPDATE_GOLDEN=1 writes it again).
TEST(QianwenTypicalHome, HoldsTheGeneratorsArchive) {
  const fs::path archive = test::fixture_dir(
      "qianwen/typical/home/Applications/Qianwen/quantum_apps/cowork-agent-host.asar");
  const std::string expected = test::asar_with_engine(test::sample_engine());
  // The update writes the file before the comparison, so that run passes; after a change to the
  // generator or the sample engine, the test fails until the file is written again.
  if (test::updating_goldens()) test::write_file(archive, expected);
  EXPECT_EQ(test::read_file(archive), expected);
}

}  // namespace
}  // namespace dure
