// The start-up repair pass: the image tool's entry added once to each connected client in order
// and remembered in "mcp-filled", the context windows, reasoning expressions and hooks that
// earlier versions wrote brought up to date, and the DeepSeek Harness profile lock honoured.
#include "clients/repair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "client_fixture.h"
#include "clients/catalogue.h"
#include "clients/codex_mcp.h"
#include "clients/config_files.h"
#include "clients/connect.h"
#include "clients/formats/toml_doc.h"
#include "clients/hook_entries.h"
#include "clients/writers/dsh.h"
#include "clients/writers/zcode.h"
#include "clients/yaml_helpers.h"
#include "writers/writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// These are the eight ids in the order the pass writes them, one per line and with no newline
// after the last. Tests compare it byte for byte with the marker file, so order and separators
// both matter.
const char* const kEight = "dsh\nzcode\nworkbuddy\ncodex\nclaude\nhermes\npi\nopencode";

// A DeepSeek Harness profile with the helper's provider (and its image item when asked).
std::string dsh_profile(bool with_image_entry, const std::string& window = "1024000") {
  // The text starts with a comment line on purpose: it is the part that a YAML parse and emit
  // would lose.
  std::string text =
      "# profile of the harness\n"
      "- id: llm-pi-ai\n"
      "  config:\n"
      "    providers:\n"
      "      brastonvik-cn-value:\n"
      "        apiKey: sk-cn000000000000000000000000000000000000000002\n"
      "        models:\n"
      "          - id: glm-5.3\n"
      "            contextWindow: " +
      window + "\n";
  // Without the entry the text goes back untouched. With it, the document takes a round trip
  // through the YAML reader and writer, and the first line, up to and including its newline, is
  // put back in front.
  if (!with_image_entry) return text;
  Result<YamlValue> doc = parse_yaml(text);
  install_dsh_mcp(*doc);
  return text.substr(0, text.find('\n') + 1) + *emit_yaml(*doc);
}

// The harness's read is not in this build: a profile naming the helper's provider counts as a
// connection, as its reader will count it.
ClientOperations dsh_reader() {
  // Only the middle operation, the one that reads which keys a client uses, is supplied; the other
  // two stay null.
  return {nullptr,
          [](const WriterContext& ctx) {
            std::vector<KeyUse> out;
            // Yields one use for each profile directory whose patch file mentions the provider.
            // The iterator throws when .dsh/profiles is missing, so that directory has to exist
            // before a pass runs with this reader.
            for (const auto& p : fs::directory_iterator(ctx.home / ".dsh/profiles"))
              if (test::read_file(p.path() / "cordis.patch.yml").find("brastonvik") !=
                  std::string::npos)
                out.push_back({"sk-cn000000000000000000000000000000000000000002", 1});
            return out;
          },
          nullptr};
}

// A monotonic clock that moves only by the lock's sleeps, and the real wall clock.
struct SleepCountingClock : Clock {
  // Starts at the real time once and then stands still until sleep_for moves it, so the length of
  // a wait depends only on the sleeps asked for.
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
  std::chrono::milliseconds slept{0};
  // Wall time stays real so that it agrees with the file times that age() sets from
  // CLOCK_REALTIME. Sleeping here therefore does not make a lock file look older.
  int64_t unix_millis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::steady_clock::time_point steady_now() override { return steady; }
  // Returns at once, but moves the steady clock by the same amount, so a loop waiting for a
  // deadline still ends. The sum in slept lets a test check how long the wait would have been.
  void sleep_for(std::chrono::milliseconds d) override {
    slept += d;
    steady += d;
  }
};

// Backdates a file by whole seconds from the real clock, so a lock can look old without the test
// waiting.
void age(const fs::path& file, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  times[1] = times[0];
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

int64_t mtime_nanos(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The cast comes before the multiplication so the product is computed in 64 bits. For example, 2
  // s and 5 ns become 2000000005. Whole seconds alone would hide a rewrite within the same second.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Maps the path below root to the modification time, for regular files only. Comparing two such
// maps reveals a file that was added, removed, or rewritten with identical bytes.
std::map<std::string, int64_t> mtimes(const fs::path& root) {
  std::map<std::string, int64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = mtime_nanos(e.path());
  return out;
}

// A HOME, the pass run on it, and what the pass said and wrote.
struct Harness {
  test::ClientHome h;
  // Both this list and written grow over successive passes; a test that runs two passes must clear
  // what it wants to check afresh.
  std::vector<std::string> lines;
  std::vector<fs::path> written;
  // Lives in the harness rather than in pass(), because the context keeps a pointer to it and
  // tests read slept afterwards.
  SleepCountingClock lock_clock;

  const fs::path& home() const { return h.home; }

  // Builds a new context on each call, as a new start of the program would, so only the files on
  // disk carry over from one pass to the next.
  void pass() {
    WriterContext ctx = writer_context(h.settings);
    ctx.clock = &lock_clock;
    // Other write steps are ignored, so a file counts once it has been put in place, not when its
    // writing begins.
    ctx.observe = [this](WriteStep step, const fs::path& p) {
      if (step == WriteStep::file_placed) written.push_back(p);
    };
    run_repair_pass(ctx, h.data_dir, [this](const std::string& l) { lines.push_back(l); });
  }

  // The client each written file belongs to, in write order, each once.
  std::vector<std::string> written_clients() const {
    // Only neighbouring repeats are folded. Writes to .dsh, .zcode, .zcode and .dsh give dsh,
    // zcode, dsh, so a pass that returned to an earlier client would fail the order check.
    std::vector<std::string> out;
    for (const auto& p : written) {
      std::string rel = fs::relative(p, home()).string();
      // A path that matches none of the prefixes is kept as it is, so an unexpected write shows up
      // by name in the failed comparison. The .claude prefix covers both .claude.json and the
      // .claude directory.
      std::string id = rel.starts_with(".dsh")         ? "dsh"
                       : rel.starts_with(".zcode")     ? "zcode"
                       : rel.starts_with(".workbuddy") ? "workbuddy"
                       : rel.starts_with(".codex")     ? "codex"
                       : rel.starts_with(".claude")    ? "claude"
                       : rel.starts_with(".hermes")    ? "hermes"
                       : rel.starts_with(".pi")        ? "pi"
                       : rel.starts_with(".config")    ? "opencode"
                                                       : rel;
      if (out.empty() || out.back() != id) out.push_back(id);
    }
    return out;
  }

  std::string filled() const { return test::read_file(h.data_dir / "mcp-filled"); }

  // The eight clients connected through apply (the harness's profile written as its writer
  // writes it).
  void connect_all(bool dsh_entry) {
    // Seven clients start from fixtures copied into one shared HOME and are then connected by a
    // real apply call. The harness profile is written directly at the end: with the entry it also
    // gets the current window, 800000, and without it the old 1024000, so the flag decides whether
    // the pass has work there.
    for (const char* id : {"zcode", "workbuddy", "pi", "opencode", "codex", "claude", "hermes"})
      test::copy_tree(test::fixture_dir(std::string(id) + "/typical/home"), home());
    test::write_file(home() / ".local/bin/opencode", "#!/bin/sh\n");
    test::InProcess core(h.settings);
    core.app.link.set(
        {"brastonvik://setup?key=sk-cn000000000000000000000000000000000000000002"
         "&models=glm-5.3,kimi-k3&group=%E5%9B%BD%E6%A8%A1"});
    // picks holds one list per link, and main is an index into the links, so with a single link
    // both refer to entry 0.
    Reply applied = core.call(
        "apply", {{"ids", {"zcode", "workbuddy", "pi", "opencode", "codex", "claude", "hermes"}},
                  {"picks", Json::array({Json::array({"glm-5.3", "kimi-k3"})})},
                  {"main", 0},
                  {"default", "glm-5.3"}});
    // The call can succeed while a single client fails, hence the second check on each result.
    // ASSERT macros need a function that returns void, so this helper has to stay void.
    ASSERT_TRUE(applied.ok) << applied.error;
    for (const auto& r : applied.value) ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // Fresh writer output names the model's own window.
    test::write_file(home() / ".dsh/profiles/work/cordis.patch.yml",
                     dsh_profile(dsh_entry, dsh_entry ? "800000" : "1024000"));
  }

  // The file must already hold valid JSON; it is written back whole, with two-space indentation
  // and a final newline.
  void edit_json(const fs::path& file, const std::function<void(Json&)>& edit) {
    Json j = Json::parse(test::read_file(file));
    edit(j);
    test::write_file(file, j.dump(2) + "\n");
  }

  // What a user does who deletes the image tool from each client by hand.
  void remove_entries_by_hand() {
    // Builds an edit for edit_json. The JSON pointer names the object that holds the servers,
    // which differs by client, while the erased key is the same.
    auto drop = [](const char* at) {
      return [at](Json& j) { j[Json::json_pointer(at)].erase("brastonvik-image"); };
    };
    edit_json(home() / ".zcode/cli/config.json", drop("/mcp/servers"));
    edit_json(home() / ".workbuddy/mcp.json", drop("/mcpServers"));
    edit_json(home() / ".claude.json", drop("/mcpServers"));
    edit_json(home() / ".pi/agent/mcp.json", drop("/mcpServers"));
    edit_json(home() / ".config/opencode/opencode.json", drop("/mcp"));
    Result<TomlDoc> toml = TomlDoc::parse(test::read_file(home() / ".codex/config.toml"));
    ASSERT_TRUE(toml);
    remove_codex_mcp(*toml, nullptr);
    test::write_file(home() / ".codex/config.toml", toml->text());
    // The original text is kept because merge_hermes_yaml needs it together with the edited tree
    // to produce the new file.
    const std::string yaml = test::read_file(home() / ".hermes/config.yaml");
    Result<YamlValue> root = parse_yaml(yaml);
    ASSERT_TRUE(root);
    root->find("mcp_servers")->swap_remove("brastonvik-image");
    test::write_file(home() / ".hermes/config.yaml", *merge_hermes_yaml(yaml, *root));
    // Looks for the name anywhere in the text, so a later find in the same file proves that the
    // pass wrote it and not that a removal was missed.
    for (const char* f :
         {".zcode/cli/config.json", ".workbuddy/mcp.json", ".claude.json", ".pi/agent/mcp.json",
          ".config/opencode/opencode.json", ".codex/config.toml", ".hermes/config.yaml"})
      ASSERT_EQ(test::read_file(home() / f).find("brastonvik-image"), std::string::npos) << f;
  }
};

// Inheriting the harness lets tests use its members directly. GoogleTest builds a new fixture for
// each test, so none of them sees another's HOME.
class RepairPass : public ::testing::Test, public Harness {};

// Connecting installs the entries, so they are removed by hand first. The marker is not there yet,
// and the pass must therefore treat the eight clients as not yet served.
TEST_F(RepairPass, AddsTheImageToolOnceToEachConnectedClientInOrderAndRemembersThem) {
  // The replacement lasts as long as this object, so it has to be declared before the passes and
  // outlive both.
  ScopedClientOperations dsh("dsh", dsh_reader());
  connect_all(false);
  remove_entries_by_hand();
  // The switch decides what the endpoint offers, not whether the entries are written.
  test::write_file(h.data_dir / "image-off", "");

  pass();
  EXPECT_EQ(lines, std::vector<std::string>{});
  // This is the pass's own order, not the order in which connect_all connected the clients.
  EXPECT_EQ(written_clients(), (std::vector<std::string>{"dsh", "zcode", "workbuddy", "codex",
                                                         "claude", "hermes", "pi", "opencode"}));
  EXPECT_EQ(filled(), kEight);
  // Owner read and write only.
  EXPECT_EQ(test::mode_of(h.data_dir / "mcp-filled"), 0600u);
  EXPECT_NE(
      test::read_file(home() / ".dsh/profiles/work/cordis.patch.yml").find("mcp-brastonvik-image"),
      std::string::npos);
  EXPECT_NE(test::read_file(home() / ".hermes/config.yaml").find("brastonvik-image"),
            std::string::npos);

  // A second start changes nothing, the marker file included; an entry removed now stays away.
  edit_json(home() / ".pi/agent/mcp.json",
            [](Json& j) { j["mcpServers"].erase("brastonvik-image"); });
  // Taken after the hand edit, so that any difference comes from the second pass. The data
  // directory lies inside HOME, which is how the marker file gets covered too.
  auto before = mtimes(home());
  // Without this the paths of the first pass would still be in the list and the next check would
  // fail.
  written.clear();
  pass();
  EXPECT_EQ(written, std::vector<fs::path>{});
  EXPECT_EQ(mtimes(home()), before);
  EXPECT_EQ(lines, std::vector<std::string>{});
}

// Here the entries and windows are already current, so the pass has nothing to repair, yet it must
// still record the clients. Otherwise an entry deleted later would be added again.
TEST_F(RepairPass, OnFreshWriterOutputOnlyRecordsTheClients) {
  ScopedClientOperations dsh("dsh", dsh_reader());
  connect_all(true);
  auto before = test::snapshot(home(), true);
  pass();
  EXPECT_EQ(written, std::vector<fs::path>{});
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(filled(), kEight);
  auto after = test::snapshot(home(), true);
  // The marker is the one expected difference. It is taken out of the later snapshot, so any other
  // new or changed file still fails the comparison.
  after.erase(".local/share/ai.brastonvik.helper/mcp-filled");
  test::expect_same_files(after, before, "after the pass");
}

// One file per case, the pass's lines and what the file holds afterwards.
struct RepairCase {
  // The expected lines are prefixes of what the pass reports, in order, and their number must
  // match exactly. Both functions receive the harness of their own case.
  const char* name;
  std::function<void(Harness&)> arrange;
  std::vector<std::string> lines;
  std::function<void(Harness&)> check;
};

TEST_F(RepairPass, Cases) {
  // Planted in two ZCode rules below, where only the provider id decides whether it gets replaced.
  const std::string old_map =
      R"({"thinking": {"type": reasoningLevel == "disabled" ? "disabled" : "adaptive"}, "output_config": reasoningLevel == "disabled" ? undefined : {"effort": reasoningLevel}})";
  const std::string api_origin = "https://api.brastonvik.com";
  const std::string dsh_file = ".dsh/profiles/work/cordis.patch.yml";
  const std::vector<RepairCase> cases = {
      {"codex config.toml that does not parse",
       [](Harness& t) {
         // The closing bracket of the table header is missing, so parsing fails. The file exists,
         // which is enough for the codex reader below to count it as connected, and so the pass
         // tries it. A failed client must not be recorded as done.
         test::write_file(t.home() / ".codex/config.toml", "[model_providers.brastonvik\n");
       },
       {"生图工具没补上 codex：config.toml 解析不了："},
       [](Harness& t) { EXPECT_EQ(t.filled(), ""); }},
      {"a line \"zcode \" is not zcode",
       [](Harness& t) {
         test::write_file(t.home() / ".zcode/cli/config.json", "{}\n");
         // Lines are compared whole, so the trailing space makes this a different id. The pass
         // keeps those bytes, adds a newline because there was none, and then the real id, giving
         // "zcode \nzcode".
         test::write_file(t.h.data_dir / "mcp-filled", "zcode ");
       },
       {},
       [](Harness& t) {
         EXPECT_EQ(t.filled(), "zcode \nzcode");
         EXPECT_NE(test::read_file(t.home() / ".zcode/cli/config.json").find("alwaysLoad"),
                   std::string::npos);
       }},
      {"a profile lock left behind 31 s ago is taken over",
       [&](Harness& t) {
         test::write_file(t.home() / dsh_file, dsh_profile(true));
         test::write_file(t.home() / (dsh_file + ".lock"), "4242\n");
         // Together with the next case this brackets the age limit: a lock of 31 s is taken over,
         // one of 10 s is respected.
         age(t.home() / (dsh_file + ".lock"), 31);
       },
       {},
       [&](Harness& t) {
         EXPECT_NE(test::read_file(t.home() / dsh_file).find("contextWindow: 800000"),
                   std::string::npos);
         EXPECT_FALSE(fs::exists(t.home() / (dsh_file + ".lock")));
       }},
      {"a profile lock 10 s old that stays",
       [&](Harness& t) {
         // The image entry is already in place and only the window, 1024000, is out of date, so
         // exactly one line is expected.
         test::write_file(t.home() / dsh_file, dsh_profile(true));
         test::write_file(t.home() / (dsh_file + ".lock"), "4242\n");
         age(t.home() / (dsh_file + ".lock"), 10);
       },
       {"上下文没改过来：它的设置文件正被别的程序改着，等半分钟再来"},
       [&](Harness& t) {
         EXPECT_EQ(test::read_file(t.home() / dsh_file), dsh_profile(true));
         // A lock that belongs to someone else must survive the failed attempt, and the profile
         // must be byte for byte the same.
         EXPECT_TRUE(fs::exists(t.home() / (dsh_file + ".lock")));
         // The pass gives up after about 5 s of waiting. The margin of 100 ms either way leaves
         // room for the step size of the sleeps. The lock still looks about 10 s old then, because
         // only the steady clock moved.
         EXPECT_GE(t.lock_clock.slept, std::chrono::milliseconds(4900));
         EXPECT_LE(t.lock_clock.slept, std::chrono::milliseconds(5100));
       }},
      {"WorkBuddy windows: only an integer 1024000 of a model with its own window",
       [](Harness& t) {
         // Only the first row should change. The others differ from it in one respect each: the
         // model, a float, a string, and another vendor.
         test::write_file(t.home() / ".workbuddy/models.json", R"([
  {"vendor": "Brastonvik", "id": "glm-5.3", "maxInputTokens": 1024000},
  {"vendor": "Brastonvik", "id": "deepseek-v4.1-flash", "maxInputTokens": 1024000},
  {"vendor": "Brastonvik", "id": "glm-5.3", "maxInputTokens": 1024000.0},
  {"vendor": "Brastonvik", "id": "glm-5.3", "maxInputTokens": "1024000"},
  {"vendor": "Other", "id": "glm-5.3", "maxInputTokens": 1024000}
])");
       },
       {},
       [](Harness& t) {
         Json j = Json::parse(test::read_file(t.home() / ".workbuddy/models.json"));
         EXPECT_EQ(j[0]["maxInputTokens"], 800000);
         EXPECT_EQ(j[1]["maxInputTokens"], 1024000);
         // The type is checked because the JSON library treats 1024000.0 and 1024000 as equal, so
         // comparing the value would not show a change from float to integer.
         EXPECT_TRUE(j[2]["maxInputTokens"].is_number_float());
         EXPECT_EQ(j[3]["maxInputTokens"], "1024000");
         EXPECT_EQ(j[4]["maxInputTokens"], 1024000);
       }},
      {"Claude Code: the smallest window of the options that are not Claude",
       [&](Harness& t) {
         test::write_file(t.home() / ".claude/settings.json",
                          Json({{"env",
                                 {{"ANTHROPIC_BASE_URL", api_origin},
                                  {"CLAUDE_CODE_MAX_CONTEXT_TOKENS", "1024000"}}},
                                {"modelPicker",
                                 {{"options",
                                   {{{"model", "claude-sonnet-5-5"}},
                                    {{"model", "glm-5.3"}},
                                    {{"model", "kimi-k3"}}}}}}})
                              .dump(2));
       },
       {},
       [](Harness& t) {
         Json j = Json::parse(test::read_file(t.home() / ".claude/settings.json"));
         // The Claude model is skipped, glm-5.3 has 800000 as in the WorkBuddy case, and the
         // smaller 500000 comes from kimi-k3. The value stays a string, as environment settings
         // are.
         EXPECT_EQ(j["env"]["CLAUDE_CODE_MAX_CONTEXT_TOKENS"], "500000");
       }},
      {"Claude Code with only Claude options is left unwritten",
       [&](Harness& t) {
         // With no option left after skipping Claude models there is no minimum to take, so the
         // old value stays and the file is not even rewritten.
         test::write_file(t.home() / ".claude/settings.json",
                          Json({{"env",
                                 {{"ANTHROPIC_BASE_URL", api_origin},
                                  {"CLAUDE_CODE_MAX_CONTEXT_TOKENS", "1024000"}}},
                                {"modelPicker", {{"options", {{{"model", "claude-opus-5"}}}}}}})
                              .dump(2));
       },
       {},
       [](Harness& t) { EXPECT_EQ(t.written, std::vector<fs::path>{}); }},
      {"ZCode's old expression, for the helper's providers only",
       [&](Harness& t) {
         Json rule = {{"providerId", "brastonvik-cn-value"},
                      {"config", {{"optionSpecs", {{"reasoningLevel", {{"map", old_map}}}}}}}};
         // A copy that differs only in its provider id, so the check on the second rule isolates
         // that condition.
         Json other = rule;
         other["providerId"] = "openai";
         test::write_file(
             zcode_data_dir(t.home()) / "provider_config.json",
             Json({{"config", {{"modelConfigRules", {{"providerModelRules", {rule, other}}}}}}})
                 .dump(2));
       },
       {},
       [&](Harness& t) {
         Json j = Json::parse(test::read_file(zcode_data_dir(t.home()) / "provider_config.json"));
         Json& rules = j["config"]["modelConfigRules"]["providerModelRules"];
         const std::string fixed = rules[0]["config"]["optionSpecs"]["reasoningLevel"]["map"];
         EXPECT_EQ(fixed, kZcodeClaudeReasoningMap);
         EXPECT_EQ(rules[1]["config"]["optionSpecs"]["reasoningLevel"]["map"], old_map);
         EXPECT_TRUE(j["config"]["modelConfigRules"]["manualProviderModelRules"].is_null());
       }},
      {"WorkBuddy whose only helper handler is under PostToolUseFailure",
       [](Harness& t) {
         // A single handler of the helper, even under an event that is being retired, is enough
         // for the pass to bring the hooks up to date: the old event goes and three others get
         // their own URLs.
         Json handler = hook_command("workbuddy", "PostToolUseFailure");
         test::write_file(
             t.home() / ".workbuddy/settings.json",
             Json({{"hooks", {{"PostToolUseFailure", {{{"hooks", {handler}}}}}}}}).dump(2));
       },
       {},
       [](Harness& t) {
         Json j = Json::parse(test::read_file(t.home() / ".workbuddy/settings.json"));
         // The key itself must be gone; an empty list left behind would fail.
         EXPECT_FALSE(j["hooks"].contains("PostToolUseFailure"));
         for (const char* event : {"UserPromptSubmit", "PermissionRequest", "Stop"})
           EXPECT_NE(j["hooks"][event].dump().find(hook_url("workbuddy", event)),
                     std::string::npos);
       }},
  };
  // Connected, as far as the pass asks, is a client whose file is there.
  auto connected_by = [](const char* file) {
    // The lambda keeps only the pointer, which is fine for the string literals passed below since
    // they live as long as the program.
    return ClientOperations{nullptr,
                            [file](const WriterContext& ctx) {
                              return fs::exists(ctx.home / file) ? std::vector<KeyUse>{{"sk-x", 1}}
                                                                 : std::vector<KeyUse>{};
                            },
                            nullptr};
  };
  // Set once for the whole table. The readers look at the home in the context they are given, so
  // they follow each case's own HOME.
  ScopedClientOperations dsh("dsh", dsh_reader());
  ScopedClientOperations codex("codex", connected_by(".codex/config.toml"));
  ScopedClientOperations zcode("zcode", connected_by(".zcode/cli/config.json"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;  // each case in a HOME of its own
    // Needed even by cases without a profile, because dsh_reader iterates this directory and would
    // throw if it were missing.
    fs::create_directories(t.home() / ".dsh/profiles");
    c.arrange(t);
    t.pass();
    // The count is asserted first so that indexing c.lines below stays in range. A mismatch ends
    // the whole test, and the trace names the case.
    ASSERT_EQ(t.lines.size(), c.lines.size()) << (t.lines.empty() ? "" : t.lines[0]);
    for (size_t i = 0; i < t.lines.size(); ++i)
      EXPECT_TRUE(t.lines[i].starts_with(c.lines[i])) << t.lines[i];
    c.check(t);
  }
}

TEST(RepairOrder, NamesEveryRowThatAddsTheImageTool) {
  // A row whose writer can add the entry but that the pass's order leaves out would never get it.
  std::vector<std::string> rows;
  for (const Client& row : CLIENTS())
    if (row.repair.image_install) rows.push_back(row.id);
  std::vector<std::string> order = image_tool_clients();
  // Order is checked elsewhere, so both lists are sorted. Comparing them whole also catches an id
  // that is listed twice or has no matching row.
  std::sort(rows.begin(), rows.end());
  std::sort(order.begin(), order.end());
  EXPECT_EQ(rows, order);
}

TEST_F(RepairPass, AProfileTheEditLeavesAloneKeepsItsLayout) {
  // Comments inside the document would be lost to the YAML writer; nothing changes, so nothing
  // is written, and the lock is still released.
  const std::string text = dsh_profile(true, "800000") + "# the user's own note\n";
  const fs::path file = home() / ".dsh/profiles/work/cordis.patch.yml";
  test::write_file(file, text);
  WriterContext ctx = writer_context(h.settings);
  // Calls the profile step directly, without the rest of the pass, so the replaced reader is not
  // needed here.
  ASSERT_TRUE(repair_dsh_profiles(ctx));
  EXPECT_EQ(test::read_file(file), text);
  EXPECT_FALSE(fs::exists(file.string() + ".lock"));
  // A backup would mean that a write had at least been started.
  EXPECT_TRUE(list_backups(file).empty());
}

}  // namespace
}  // namespace dure
