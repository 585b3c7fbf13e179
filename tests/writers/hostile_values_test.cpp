// Values that break naive quoting (a group name with quotes, "#", a backslash, ": " and brackets;
// an official key with a quote and a backslash) go through every writer: each written file reads
// back with an independent reader, and holds exactly those texts.
#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <set>

#include "clients/official_providers.h"
#include "clients/writers/claude_code.h"
#include "clients/writers/claude_desktop.h"
#include "clients/writers/codex.h"
#include "clients/writers/dsh.h"
#include "clients/writers/hermes.h"
#include "clients/writers/opencode.h"
#include "clients/writers/pi.h"
#include "clients/writers/qianwen.h"
#include "clients/writers/workbuddy.h"
#include "clients/writers/zcode.h"
#include "support/qianwen_fixture.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// Each row of writers() runs twice in a new temporary home: any seed or preparation goes in, apply
// writes a setup of two keys, and the collect overloads gather the texts of the resulting files
// into one set. Whether a text must be in that set follows from the row's Sets value and from
// which key is the main one. The same home then goes through read and restore, so those steps
// depend on the apply before them. A second fixture runs two writers under a locale with a decimal
// comma.
const std::string kGroup = "国外\"#\\: [x]";
// The tests look for this whole string as one element of the set, so a text that was cut, or still
// carries escapes, does not match.
const std::string kLabel = "Brastonvik " + kGroup;
// Six characters once C++ has unescaped them: a, b, a quote, c, a backslash, d.
const std::string kOfficialKey = "ab\"c\\d";

// Which key sets a client gets. key_only: the main set's key, no label.
enum class Sets { main_only, every_set, claude_only, key_only };

struct Writer {
  std::string id;
  ApplyOp apply;
  ReadOp read;
  RestoreOp restore;
  Sets sets;
  // Written as an empty file before apply; an empty path means no file is written.
  std::string seed = {};  // a file the client must have left, relative to HOME
  // Runs after the seed and before apply; an empty function is skipped.
  std::function<void(const fs::path& home)> prepare = {};  // more than one file
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Writer's namespace;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Writer& w, std::ostream* os) { *os << w.id; }

std::vector<Writer> writers() {
  return {
      {"claude", claude_apply, claude_read, claude_restore, Sets::main_only},
      {"codex", codex_apply, codex_read, codex_restore, Sets::main_only},
      {"hermes", hermes_apply, hermes_read, hermes_restore, Sets::every_set},
      {"opencode", opencode_apply, opencode_read, opencode_restore, Sets::every_set},
      {"pi", pi_apply, pi_read, pi_restore, Sets::every_set},
      // The desktop app takes only Claude models, under a fixed name: neither text reaches it.
      {"claude_desktop", claude_desktop_apply, claude_desktop_read, claude_desktop_restore,
       Sets::claude_only},
      {"zcode", zcode_apply, zcode_read, zcode_restore, Sets::every_set,
       ".zcode/v2/provider_config.json"},
      {"workbuddy", workbuddy_apply, workbuddy_read, workbuddy_restore, Sets::every_set},
      {"dsh", dsh_apply, dsh_read, dsh_restore, Sets::every_set,
       ".dsh/profiles/default/cordis.patch.yml"},
      {"qianwen", qianwen_apply, qianwen_read, qianwen_restore, Sets::key_only, "",
       [](const fs::path& home) {
         // One seed file is not enough here: apply patches an engine taken from an installed
         // application's archive, so the application has to exist first.
         test::make_qianwen_app(home / "Applications",
                                test::asar_with_engine(test::sample_engine()), true);
       }},
  };
}

void collect(const Json& v, std::set<std::string>& out) {
  if (v.is_string()) out.insert(v.get<std::string>());
  if (v.is_structured())
    for (const auto& [k, item] : v.items()) {
      // items() on an array gives the indexes as keys ("0", "1"); only an object's keys are texts
      // from the file.
      if (v.is_object()) out.insert(k);
      collect(item, out);
    }
}

void collect(const toml::node& n, std::set<std::string>& out) {
  // Empty for a node that is not a string, so numbers, booleans and dates add nothing.
  if (auto s = n.value<std::string>()) out.insert(*s);
  if (const auto* t = n.as_table())
    for (const auto& [k, v] : *t) {
      out.insert(std::string(k.str()));
      collect(v, out);
    }
  if (const auto* a = n.as_array())
    for (const auto& v : *a) collect(v, out);
}

void collect(const YAML::Node& n, std::set<std::string>& out) {
  // Plain numbers and booleans are scalars too, so 0.5 goes in as "0.5"; lookups of the exact
  // hostile texts are not disturbed by it.
  if (n.IsScalar()) out.insert(n.Scalar());
  if (n.IsSequence())
    for (const auto& v : n) collect(v, out);
  if (n.IsMap())
    for (const auto& kv : n) {
      // A YAML key is a node of its own, so it takes the same path as a value.
      collect(kv.first, out);
      collect(kv.second, out);
    }
}

// Every string (and key) of every file the writer left, read by a reader of the file's format.
std::set<std::string> strings_of(const fs::path& home) {
  // A set, so a text found in several files still counts once and the expected counts are 0 or 1.
  std::set<std::string> out;
  for (const auto& [rel, text] : test::snapshot(home, false)) {
    if (rel.ends_with(".json")) {
      // With exceptions off, broken text gives a discarded value. That is neither string nor
      // structure, so collect adds nothing and the loop goes on to the next file.
      Json parsed = Json::parse(text, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << rel << " does not read back";
      collect(parsed, out);
    } else if (rel.ends_with(".toml")) {
      // Caught for each file, so the failure names the file and the remaining ones are still read.
      try {
        collect(toml::parse(text), out);
      } catch (const toml::parse_error& e) {
        ADD_FAILURE() << rel << " does not read back: " << e.description();
      }
    } else if (rel.ends_with(".yaml") || rel.ends_with(".yml")) {
      try {
        collect(YAML::Load(text), out);
      } catch (const YAML::Exception& e) {
        ADD_FAILURE() << rel << " does not read back: " << e.what();
      }
    }
  }
  return out;
}

// Both rounds carry the same two keys and differ only in the main index: 0 is the group with the
// hostile name, 1 the official key. The group also lists a Claude model, which gives a claude_only
// client something to write.
dure::Setup hostile_setup(size_t main) {
  dure::Setup s;
  s.keys.push_back(test::key_set("sk-group0000000000000000000000000000000000000003", kGroup,
                                 {"deepseek-v4.1-flash", "claude-sonnet-5-5"},
                                 "deepseek-v4.1-flash"));
  s.keys.push_back(official_key(*find_official_provider("deepseek"), kOfficialKey));
  s.main = main;
  return s;
}

class HostileValues : public test::WriterTest, public ::testing::WithParamInterface<Writer> {};

TEST_P(HostileValues, ReadBackExactly) {
  const Writer& w = GetParam();
  for (size_t main : {0u, 1u}) {
    // A new home for each round, so nothing written with main 0 can satisfy the checks for main 1.
    test::TempDir dir;
    if (!w.seed.empty()) test::write_file(dir.path() / w.seed, "");
    if (w.prepare) w.prepare(dir.path());
    Result<std::string> r = w.apply(test::writer_ctx(dir.path()), hostile_setup(main));
    ASSERT_TRUE(r.ok()) << r.error();
    std::set<std::string> strings = strings_of(dir.path());
    // With every_set both texts are expected in both rounds. With main_only the label is expected
    // for main 0 and the official key for main 1. With key_only the label is never expected, and
    // the key only for main 1. With claude_only neither is.
    const bool every = w.sets == Sets::every_set, some = w.sets != Sets::claude_only;
    const bool labels = w.sets != Sets::key_only;
    EXPECT_EQ(strings.count(kLabel), labels && (every || (some && main == 0)) ? 1u : 0u)
        << "main " << main;
    EXPECT_EQ(strings.count(kOfficialKey), every || (some && main == 1) ? 1u : 0u)
        << "main " << main;

    bool reads_official = false;
    // The client's own reader must undo the quoting as well, and find the key in just the rounds
    // where the file holds it.
    for (const auto& use : w.read(test::writer_ctx(dir.path())))
      reads_official |= use.key == kOfficialKey;
    EXPECT_EQ(reads_official, every || (some && main == 1)) << "main " << main;

    ASSERT_TRUE(w.restore(test::writer_ctx(dir.path())).ok());
    strings = strings_of(dir.path());
    // Restore has to remove the key from the files themselves; the empty read below alone would
    // not show a key left where the reader does not look.
    EXPECT_FALSE(strings.count(kOfficialKey)) << "main " << main;
    EXPECT_TRUE(w.read(test::writer_ctx(dir.path())).empty());
  }
}

// The ids become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Writers, HostileValues, ::testing::ValuesIn(writers()),
                         [](const auto& row_info) { return row_info.param.id; });

// GTK sets the process locale from the desktop; numbers the writers carry or write keep their
// decimal point under one that writes a comma.
class CommaDesktop : public test::WriterTest {};

TEST_F(CommaDesktop, NumbersKeepTheirPoint) {
  test::ScopedLocale desktop(test::kCommaLocale);
  // Without the locale the writers would run under the previous one and the checks would prove
  // nothing.
  ASSERT_TRUE(desktop.ok) << "scripts/setup generates " << test::kCommaLocale;
  const fs::path toml = home() / ".codex" / "config.toml";
  test::write_file(toml, "model_providers = { mine = { name = \"Mine\", top_p = 0.5 } }\n");
  ASSERT_TRUE(codex_apply(ctx(), test::sample_setup()).ok());
  const std::string codex = test::read_file(toml);
  // The newlines on both sides show that the inline table was written out as lines, with the
  // number alone on its own.
  EXPECT_NE(codex.find("\ntop_p = 0.5\n"), std::string::npos) << codex;

  const fs::path yaml = home() / ".hermes" / "config.yaml";
  test::write_file(yaml, "providers:\n  mine: {top_p: 0.5, rate: 1.25e-3}\n");
  Result<std::string> r = hermes_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string hermes = test::read_file(yaml);
  // The flow mapping comes back as block lines, and 1.25e-3 keeps its spelling instead of becoming
  // 0.00125.
  EXPECT_NE(hermes.find("    top_p: 0.5\n    rate: 1.25e-3\n"), std::string::npos) << hermes;
}

}  // namespace
}  // namespace dure
