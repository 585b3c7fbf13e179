/*
 * Checks the path from setup links to connected clients: links are previewed, a key is copied,
 * chosen client writers are applied, and the outcome is kept in setups.json and official.json in
 * the data folder. Some tests run the command line through ClientHome, others call the service in
 * process through InProcess. The apply tests swap in recording writers, so they can see what a
 * writer was handed without touching a real client. The last tests pin down how the two state
 * files are parsed, where the recurring rule is that a file which cannot be understood must be
 * told apart from one that is absent or empty.
 */
#include "clients/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "client_fixture.h"
#include "clients/config_files.h"
#include "clients/official_providers.h"
#include "clients/state_files.h"
#include "fake-service/fake_service.h"
#include "platform/safe_files.h"

namespace dure {
namespace {

using test::ClientHome;
using test::InProcess;
using ::testing::ElementsAre;

// The differing first and last characters let a test tell the keys apart even when masked: preview
// shows the first seven and the last four, so this one becomes sk-aaaa••••1111.
const std::string kKeyA = "sk-aaaaaaaaaaaaaaaa1111";
const std::string kKeyB = "sk-bbbbbbbbbbbbbbbb2222";
// Two models and a percent-encoded group, so the preview has to decode the group to 国模 and choose
// a default among several models.
const std::string kLinkA =
    "brastonvik://setup?key=" + kKeyA + "&models=glm-5.3,glm-5.3-flash&group=%E5%9B%BD%E6%A8%A1";
const std::string kLinkB = "brastonvik://setup?key=" + kKeyB + "&models=claude-sonnet-5-5&group=CC";

// Without links the preview answers null and runs no tool. With links, each set carries a vision
// list parallel to its models: for the first link glm-5.3 is false and glm-5.3-flash is true. The
// default need not be the first model named, as that link lists glm-5.3 first and gets
// glm-5.3-flash.
TEST(Preview, ThroughTheCli) {
  ClientHome h;
  EXPECT_EQ(h.cli("preview").result(), nullptr);
  EXPECT_THAT(h.calls(), ::testing::IsEmpty());

  auto r = h.cli("preview", Json::object(), {"--link", kLinkA, "--link", kLinkB});
  ASSERT_EQ(r.status, 0) << r.err << r.error();
  Json v = r.result();
  EXPECT_EQ(v["sets"].dump(),
            R"([{"key":"sk-aaaa••••1111","group":"国模","models":["glm-5.3","glm-5.3-flash"],)"
            R"("default":"glm-5.3-flash","vision":[false,true]},)"
            R"({"key":"sk-bbbb••••2222","group":"CC","models":["claude-sonnet-5-5"],)"
            R"("default":"claude-sonnet-5-5","vision":[true]}])");
  EXPECT_EQ(v["baseUrl"], "https://api.brastonvik.com/v1");
  // Clients that are not installed are listed too, with installed set to false, so positions in
  // this list do not depend on what the machine has.
  ASSERT_EQ(v["clients"].size(), 15u);
  EXPECT_EQ(
      v["clients"][0].dump(),
      R"({"id":"dsh","name":"DeepSeek Harness","installed":false,"multi":true,"manual":false})");
  EXPECT_EQ(v["clients"][14]["manual"], true);

  // One malformed link fails the whole preview; the good link before it does not produce a partial
  // answer.
  r = h.cli("preview", Json::object(), {"--link", kLinkA, "--link", "brastonvik://setup?key=x"});
  EXPECT_EQ(r.error(), "令牌格式不对");
}

// Set numbers count from 0 in link order, so with two links set 1 is the second key and set 2 is
// already past the end. Having no links gives the same "no such token" error, while a link that
// does not parse is reported as a link error instead.
TEST(CopyKey, PutsTheFullKeyOnTheClipboard) {
  ClientHome h;
  const std::vector<std::string> links = {"--link", kLinkA, "--link", kLinkB};
  auto r = h.cli("copy_key", {{"set", 1}}, links);
  ASSERT_EQ(r.status, 0) << r.error();
  EXPECT_EQ(test::read_file(h.log.string() + ".pbcopy.stdin"), kKeyB);
  EXPECT_EQ(h.cli("copy_key", {{"set", 2}}, links).error(), "没有这个令牌");
  EXPECT_EQ(h.cli("copy_key", {{"set", 0}}).error(), "没有这个令牌");
  EXPECT_EQ(h.cli("copy_key", {{"set", 0}}, {"--link", "https://x"}).error(),
            "不是 Brastonvik 的配置链接");
  // The key never reaches the output or the error stream.
  EXPECT_EQ(r.err.find(kKeyB), std::string::npos);
  for (const auto& l : r.lines) EXPECT_EQ(l.dump().find(kKeyB), std::string::npos);
}

// Test writers: record the Setup and the model facts each receives.
struct Recorder {
  // This list and facts grow together, one element per writer call, so the same index in both
  // describes the same call.
  std::vector<std::pair<std::string, dure::Setup>> seen;
  std::vector<std::map<std::string, ModelFacts>> facts;
  // The returned writer holds a pointer to this Recorder, so the Recorder must outlive the
  // registration that uses it.
  ApplyOp ok(const std::string& id) {
    return [this, id](const WriterContext& ctx, const dure::Setup& s) -> Result<std::string> {
      seen.emplace_back(id, s);
      facts.push_back(ctx.models.priced());
      return id + " 接好了";
    };
  }
  // Records the call before failing, so a test can tell a writer that ran and failed from one that
  // was never reached.
  ApplyOp failing(const std::string& id) {
    return [this, id](const WriterContext& ctx, const dure::Setup& s) -> Result<std::string> {
      seen.emplace_back(id, s);
      facts.push_back(ctx.models.priced());
      return Result<std::string>::fail(id + " 的文件坏了");
    };
  }
};

// Member order matters here. The later members are built from h and rec, and because members are
// destroyed in reverse, the writers pointing into rec go away before rec does. The constructor
// creates folders for claude and codex but not for pi, which therefore has a writer yet counts as
// not installed.
struct ApplyFixture {
  ClientHome h;
  Recorder rec;
  ScopedClientOperations claude{"claude", {rec.ok("claude"), nullptr, nullptr}};
  ScopedClientOperations codex{"codex", {rec.failing("codex"), nullptr, nullptr}};
  ScopedClientOperations pi{"pi", {rec.ok("pi"), nullptr, nullptr}};
  InProcess p{h.settings};
  std::filesystem::path setups = h.data_dir / "setups.json";
  std::filesystem::path official = h.data_dir / "official.json";
  // Copied while members are initialised, before the constructor body replaces the source; the
  // destructor needs this copy to put the real one back for later tests.
  ModelFactsSource real_facts = model_facts_source();

  ApplyFixture() {
    h.make_dir(".claude");
    h.make_dir(".codex");
    p.app.link.set({kLinkA, kLinkB});
    model_facts_source() = [](App&) {
      std::map<std::string, ModelFacts> facts;
      facts["glm-5.3"] = {{"low", "max"}, true, false};
      return facts;
    };
  }
  ~ApplyFixture() { model_facts_source() = real_facts; }
  // Picks hold one list of models per link, in link order, and main is an index into those sets.
  // Take care with brace lists here: if each inner list held exactly two strings, the JSON library
  // would build an object from them instead of an array of arrays.
  Reply apply(const Json& ids, const Json& picks = {{"glm-5.3"}, {"claude-sonnet-5-5"}}) {
    return p.call("apply", {{"ids", ids}, {"picks", picks}, {"main", 0}, {"default", "glm-5.3"}});
  }
};

// The requested order does not matter. The unknown id "nope" is dropped and the repeated claude
// gives one row, so six ids become four rows in catalogue order: pi, codex, claude, cursor. A
// client that fails or is missing spoils its own row, not the reply.
TEST(Apply, RunsTheChosenWritersInCatalogueOrder) {
  ApplyFixture f;
  test::write_file(f.official, R"({"keys":{"zhipu":"zk-1","kimi":"kk-2"},"on":"zhipu"})");
  Reply r = f.apply({"cursor", "claude", "nope", "codex", "claude", "pi"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(), R"([{"name":"pi","ok":false,"msg":"没装或没打开过"},)"
                            R"({"name":"Codex","ok":false,"msg":"codex 的文件坏了"},)"
                            R"({"name":"Claude Code","ok":true,"msg":"claude 接好了"},)"
                            R"({"name":"Cursor","ok":false,"msg":"没装或没打开过"}])");

  // The writers got the link keys, then the official keys in table order, and the facts.
  ASSERT_EQ(f.rec.seen.size(), 2u);
  // Codex comes before claude in the catalogue, so index 0 is the failing codex call and index 1
  // is claude. The pi writer never ran.
  const dure::Setup& s = f.rec.seen[1].second;
  ASSERT_EQ(s.keys.size(), 4u);
  EXPECT_EQ(s.keys[0].key, kKeyA);
  // The first link offers two models, but the writer is handed just the picked one.
  EXPECT_EQ(s.keys[0].models, std::vector<std::string>{"glm-5.3"});
  EXPECT_EQ(s.keys[1].key, kKeyB);
  EXPECT_EQ(s.keys[2].official->id, "zhipu");
  EXPECT_EQ(s.keys[2].key, "zk-1");
  EXPECT_EQ(s.keys[3].official->id, "kimi");
  EXPECT_EQ(s.main, 0u);
  EXPECT_EQ(f.rec.facts[1].at("glm-5.3"), (ModelFacts{{"low", "max"}, true, false}));

  // Only the connected client is remembered, compactly, privately.
  EXPECT_EQ(test::read_file(f.setups),
            R"({"claude":{"links":[")" + kLinkA + R"(",")" + kLinkB +
                R"("],"picks":[["glm-5.3"],["claude-sonnet-5-5"]],"main":0,"default":"glm-5.3"}})");
  EXPECT_EQ(test::mode_of(f.setups), 0600u);
  // Applying links turns official mode off and keeps the keys. They are written back sorted by id,
  // kimi before zhipu, unlike the table order in which the writer received them.
  EXPECT_EQ(test::read_file(f.official), R"({"keys":{"kimi":"kk-2","zhipu":"zk-1"},"on":null})");
  EXPECT_EQ(test::mode_of(f.official), 0600u);
}

// The first apply ends with three entries: claude is new, zcode was not part of the run, and codex
// keeps its earlier setup.
TEST(Apply, KeepsOtherSavedEntriesAndReplacesADamagedFile) {
  ApplyFixture f;
  Saved old{{"brastonvik://setup?key=old"}, {{"m"}}, 0, "m"};
  ASSERT_TRUE(write_setups(f.h.data_dir, {{"codex", old}, {"zcode", old}}));
  ASSERT_TRUE(f.apply({"claude", "codex"}).ok);
  auto saved = read_setups(f.h.data_dir);
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved.at("codex").links, old.links);  // its writer failed: left as it was
  EXPECT_EQ(saved.at("claude").links.size(), 2u);

  // An entry lacking a required field makes the file read as having no entries, so zcode is not
  // carried over and claude is the single entry left.
  test::write_file(f.setups, R"({"zcode":{"links":[],"picks":[],"main":0}})");  // no default
  ASSERT_TRUE(f.apply({"claude"}).ok);
  EXPECT_EQ(read_setups(f.h.data_dir).size(), 1u);
}

TEST(Apply, FlushesEachFolderOnceWhenAllItsFilesAreWritten) {
  ApplyFixture f;
  const std::filesystem::path folder = f.h.home / ".claude";
  uint64_t flushed_while_writing = 0;
  // Takes the place of the fixture's claude writer for this test. It captures locals by reference,
  // so those are declared before it.
  ScopedClientOperations claude{
      "claude",
      {[&](const WriterContext& ctx, const dure::Setup&) -> Result<std::string> {
         // The flush counter is a running total, so differences are compared: here across the
         // writer alone, and further down across the whole apply, which also covers the flushes
         // made after the writer returns.
         const uint64_t before = folder_flushes_made();
         for (const char* name : {"a.json", "b.json", "c.json"})
           if (Status st = write_config_file(folder / name, "{}\n", ctx); !st)
             return Result<std::string>::fail(st.error());
         flushed_while_writing = folder_flushes_made() - before;
         return std::string("好了");
       },
       nullptr, nullptr}};
  const uint64_t before = folder_flushes_made();
  Reply r = f.apply({"claude"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(test::read_file(folder / "c.json"), "{}\n");
  EXPECT_EQ(flushed_while_writing, 0u);
  // The client's folder once for its three files, the data folder once for the saved setups.
  EXPECT_EQ(folder_flushes_made() - before, 2u);
}

// The counterpart of the runs that start with official mode on: with nothing to turn off,
// official.json is neither created nor rewritten.
TEST(Apply, LeavesTheOfficialKeysFileAloneWhenOfficialModeIsOff) {
  ApplyFixture f;
  ASSERT_TRUE(f.apply({"claude"}).ok);
  EXPECT_TRUE(std::filesystem::exists(f.setups));
  EXPECT_FALSE(std::filesystem::exists(f.official));
  // Keys kept, mode off, spaced as nothing here would write it: it stays as it stands.
  const std::string kept = R"({ "keys": {"kimi": "k"}, "on": null })";
  test::write_file(f.official, kept);
  ASSERT_TRUE(f.apply({"claude"}).ok);
  EXPECT_EQ(test::read_file(f.official), kept);
}

// Choosing no client is a valid request, not an error: it still writes an empty setups.json and
// switches official mode off.
TEST(Apply, EmptyChoiceStillEndsOfficialMode) {
  ApplyFixture f;
  test::write_file(f.official, R"({"keys":{"qwen":"q"},"on":"qwen"})");
  Reply r = f.apply(Json::array());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::array());
  EXPECT_EQ(test::read_file(f.setups), "{}");
  EXPECT_EQ(test::read_file(f.official), R"({"keys":{"qwen":"q"},"on":null})");
}

// These requests are refused before a writer runs, and even the data folder is not created. The
// three cases are no model picked in either set, no links at all, and two links of the same group
// that both have a model picked.
TEST(Apply, FailuresBeforeAnyWriterWriteNothing) {
  ApplyFixture f;
  EXPECT_EQ(f.apply({"claude"}, {Json::array(), Json::array()}).error, "至少勾一个模型");
  f.p.app.link.set({});
  EXPECT_EQ(f.apply({"claude"}).error, "没有收到配置链接");
  f.p.app.link.set({kLinkA, kLinkA});
  EXPECT_EQ(f.apply({"claude"}, {{"glm-5.3"}, {"glm-5.3"}}).error,
            "选了两个同分组的令牌，同一个分组选一个就够了");
  EXPECT_TRUE(f.rec.seen.empty());
  EXPECT_FALSE(std::filesystem::exists(f.h.data_dir));
}

// The client is still connected and reported as ok, although the result cannot be remembered.
// Writing over a file that could not be read would destroy saved setups or keys that may still be
// recoverable.
TEST(Apply, StateFilesThatCannotBeReadAreNotOverwritten) {
  ApplyFixture f;
  std::filesystem::create_directories(f.h.data_dir);
  // A link to itself: it exists, but opening it fails.
  std::filesystem::create_symlink("setups.json", f.setups);
  std::filesystem::create_symlink("official.json", f.official);
  Reply r = f.apply({"claude"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value[0]["ok"]);
  // Replacing a file by renaming a new one over it would turn the link into a regular file, so
  // checking that it is still a link catches such a write as well.
  EXPECT_TRUE(std::filesystem::is_symlink(f.setups));
  EXPECT_TRUE(std::filesystem::is_symlink(f.official));
  ASSERT_EQ(f.rec.seen.size(), 1u);
  EXPECT_EQ(f.rec.seen[0].second.keys.size(), 2u);  // no official keys could be read
}

// Uses the real source of model facts against a fake service, so it avoids ApplyFixture, which
// would replace that source.
TEST(Apply, TheWritersGetTheModelFactsOfTheServicePricingList) {
  test::clear_proxy_env();
  fake::FakeService service;
  ASSERT_GT(service.start(), 0);
  // Only a model whose tags carry a thinking tag with known levels has facts.
  service.set_pricing(Json::parse(R"([
      {"model_name": "glm-5.3", "tags": "国模, 思考：low/high/max , 可关思考,不能看图"},
      {"model_name": "claude-sonnet-5-5", "tags": "思考:medium/ultra"},
      {"model_name": "glm-5.3-flash", "tags": "便宜"},
      {"model_name": "kimi-k3", "tags": "思考:huge"}])"));
  ClientHome h;
  h.settings.website_origin = service.origin();
  h.make_dir(".claude");
  Recorder rec;
  ScopedClientOperations claude{"claude", {rec.ok("claude"), nullptr, nullptr}};
  InProcess p{h.settings};
  p.app.link.set({kLinkA, kLinkB});

  Reply r = p.call("apply", {{"ids", {"claude"}},
                             {"picks", {{"glm-5.3"}, {"claude-sonnet-5-5"}}},
                             {"main", 1},
                             {"default", "glm-5.3"}});
  // The shutdown comes before the checks on the reply because a failing ASSERT leaves the test at
  // once and would skip it.
  drop_shared_agent();
  service.stop();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(), R"([{"name":"Claude Code","ok":true,"msg":"claude 接好了"}])");
  ASSERT_EQ(rec.seen.size(), 1u);
  // The tags are read despite stray spaces and a full-width colon. For glm-5.3 they give the three
  // levels, thinking that can be switched off, and no vision. For claude-sonnet-5-5 the unknown
  // level "ultra" is dropped, leaving medium, and vision is true because no tag denies it. A model
  // with no known level, like kimi-k3, gets no entry.
  const std::map<std::string, ModelFacts> facts = {
      {"glm-5.3", {{"low", "high", "max"}, true, false}},
      {"claude-sonnet-5-5", {{"medium"}, false, true}}};
  EXPECT_EQ(rec.facts[0], facts);
  EXPECT_EQ(rec.seen[0].second.main, 1u);
  EXPECT_EQ(service.requests_to("/api/pricing").size(), 1u);
}

// Neither chosen client reaches a writer, so the network request would be wasted and must not
// happen.
TEST(Apply, AsksForThePriceListOnlyWhenAWriterNeedsModelFacts) {
  test::clear_proxy_env();
  fake::FakeService service;
  ASSERT_GT(service.start(), 0);
  ClientHome h;
  h.settings.website_origin = service.origin();
  // Trae is set up by hand (its row has no writer); Claude Code is not installed here.
  h.make_dir(".trae-cn");
  h.install_app("trae");
  InProcess p{h.settings};
  p.app.link.set({kLinkA});

  Reply r = p.call(
      "apply",
      {{"ids", {"claude", "trae"}}, {"picks", {{"glm-5.3"}}}, {"main", 0}, {"default", "glm-5.3"}});
  drop_shared_agent();
  service.stop();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_FALSE(r.value[0]["ok"]);
  EXPECT_FALSE(r.value[1]["ok"]);
  EXPECT_TRUE(service.requests_to("/api/pricing").empty());
}

// Even when no client ends up connected, the run saves an empty setups.json and ends official
// mode, just as an empty choice does.
TEST(Apply, ThroughTheCliARowWithoutAWriterIsNotConnected) {
  ClientHome h;
  h.make_dir(".trae-cn");
  h.install_app("trae");
  test::write_file(h.data_dir / "official.json", R"({"keys":{"kimi":"k"},"on":"kimi"})");
  // The pricing list is asked of a closed loopback port: no facts, and nothing leaves the machine.
  auto r =
      h.cli("apply", {{"ids", {"trae"}}, {"picks", {{"glm-5.3"}}}, {"main", 0}, {"default", ""}},
            {"--link", kLinkA, "--set", "website_origin=http://127.0.0.1:9"});
  ASSERT_EQ(r.status, 0) << r.err << r.error();
  EXPECT_EQ(r.result().dump(),
            R"([{"name":"Trae","ok":false,"msg":"要在它自己的设置里添加，点「接入」照着填"}])");
  EXPECT_EQ(test::read_file(h.data_dir / "setups.json"), "{}");
  EXPECT_EQ(test::read_file(h.data_dir / "official.json"), R"({"keys":{"kimi":"k"},"on":null})");
}

TEST(SavedSetups, ReadingRules) {
  const std::string one = R"({"links":["l"],"picks":[["m"]],"main":0,"default":"m"})";
  struct Case {
    std::string text;
    size_t entries;
  };
  // A repeated client id is allowed and the later one wins, but a repeated field inside an entry
  // is refused. The main field must be a non-negative integer, so 1.0 and -1 both fail. Unknown
  // fields are ignored, and trailing whitespace is accepted where trailing text is not.
  for (const auto& c : std::vector<Case>{
           {"{\"a\":" + one + "}", 1},
           {"{\"a\":" + one + ",\"b\":" + one + "}  \n", 2},
           {"{\"a\":" + one + ",\"a\":" + one + "}", 1},  // a client id twice: the later one
           {R"({"a":{"links":["l"],"links":["l"],"picks":[],"main":0,"default":"m"}})", 0},
           {R"({"a":{"links":["l"],"picks":[],"main":1.0,"default":"m"}})", 0},
           {R"({"a":{"links":["l"],"picks":[],"main":-1,"default":"m"}})", 0},
           {R"({"a":{"links":["l"],"picks":[[1]],"main":0,"default":"m"}})", 0},
           {R"({"a":{"links":["l"],"picks":[],"main":0,"default":"m","x":1}})", 1},
           {R"({"a":["l"]})", 0},
           {"{\"a\":" + one + "} x", 0},
           {"[]", 0},
           {"", 0},
       }) {
    EXPECT_EQ(parse_setups(c.text).size(), c.entries) << c.text;
  }
  // Also shows that main is not checked against the picks when reading: 3 is accepted although the
  // list is empty, so the range has to be checked where the value is used.
  auto later = parse_setups(R"({"a":{"links":[],"picks":[],"main":0,"default":"x"},)"
                            R"("a":{"links":[],"picks":[],"main":3,"default":"y"}})");
  EXPECT_EQ(later.at("a").default_model, "y");
  EXPECT_EQ(later.at("a").main, 3u);
}

// Reading here is more forgiving than for setups, because a refused file would cost the user their
// keys. Key values that are not strings go to the third field and unknown top-level fields to the
// fourth. A wrongly typed "on" just reads as off, while a "keys" that is not an object, or broken
// JSON, refuses the file.
TEST(Officials, ReadingAndWritingRules) {
  struct Case {
    std::string text;
    std::optional<Officials> expected;  // none: not understood, never to be written over
  };
  for (const auto& c : std::vector<Case>{
           {R"({"keys":{"kimi":"k"},"on":"kimi"})", Officials{{{"kimi", "k"}}, "kimi"}},
           {R"({"keys":{"kimi":"k"}})", Officials{{{"kimi", "k"}}, std::nullopt}},
           // What is not understood is kept aside, and costs none of the keys.
           {R"({"keys":{"kimi":"k"},"on":null,"x":[]})",
            Officials{{{"kimi", "k"}}, std::nullopt, Json::object(), {{"x", Json::array()}}}},
           {R"({"keys":{"kimi":"k","qwen":5,"zhipu":null}})",
            Officials{{{"kimi", "k"}}, {}, {{"qwen", 5}, {"zhipu", nullptr}}}},
           // Each "keys" counts, a later key over an earlier one.
           {R"({"keys":{"kimi":"k","qwen":"q1"},"on":"kimi","keys":{"qwen":"q2"}})",
            Officials{{{"kimi", "k"}, {"qwen", "q2"}}, "kimi"}},
           {R"({"keys":{"kimi":"k"},"keys":[]})", std::nullopt},
           {R"({"keys":{"kimi":"k"},"on":1})", Officials{{{"kimi", "k"}}, std::nullopt}},
           {R"({"on":"kimi"})", Officials{{}, "kimi"}},
           {R"({"keys":["sk-1"],"on":null})", std::nullopt},
           {R"({"keys":{"kimi":"k",},"on":null})", std::nullopt},
           {R"({"keys":{}} trailing)", std::nullopt},
           {R"([{"kimi":"k"},null])", std::nullopt},
           {"not json", std::nullopt},
       }) {
    auto parsed = parse_officials(c.text);
    // Must be an ASSERT: the comparison below dereferences the parsed value, which exists only on
    // success.
    ASSERT_EQ(parsed.ok(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
  }
  test::TempDir dir;
  auto data = dir.path() / "data";
  // The folder does not exist yet, so the write has to create it, open to its owner alone.
  ASSERT_TRUE(write_officials(data, {}));
  EXPECT_EQ(test::read_file(data / "official.json"), R"({"keys":{},"on":null})");
  EXPECT_EQ(test::mode_of(data), 0700u);
  EXPECT_EQ(read_officials(data), Officials{});
}

// The distinction decides whether a caller may write: a missing file can be created, whereas an
// unreadable one holds something that must be left in place.
TEST(StateFile, MissingIsToldApartFromUnreadable) {
  test::TempDir dir;
  test::write_file(dir.path() / "f", "text");
  auto f = read_state_file(dir.path() / "f");
  EXPECT_EQ(f.state, StateRead::Ok);
  EXPECT_EQ(f.text, "text");
  EXPECT_EQ(read_state_file(dir.path() / "none").state, StateRead::Missing);
  EXPECT_EQ(read_state_file(dir.path()).state, StateRead::Unreadable);  // a directory
  // A link that points to itself exists as a directory entry but can never be opened, so it must
  // not pass for a missing file.
  std::filesystem::create_symlink("loop", dir.path() / "loop");
  EXPECT_EQ(read_state_file(dir.path() / "loop").state, StateRead::Unreadable);
}

}  // namespace
}  // namespace dure
