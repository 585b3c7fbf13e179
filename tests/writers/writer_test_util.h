#pragma once
// Shared pieces of the writer tests: the setups they connect, a HOME copied from a fixture, file
// snapshots, and golden files (DURE_UPDATE_GOLDEN=1 rewrites them from what the code produces).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clients/config_files.h"
#include "clients/writer_ops.h"
#include "platform/clock.h"
#include "support/qianwen_fixture.h"
#include "support/test_env.h"

namespace dure::test {

namespace wfs = std::filesystem;

inline constexpr const char* kServiceOrigin = "https://api.brastonvik.com";
inline constexpr const char* kKeyIntl = "sk-intl0000000000000000000000000000000000000001";
inline constexpr const char* kKeyCn = "sk-cn000000000000000000000000000000000000000002";
// Five writers of different file formats, which the tests of interrupted and concurrent writes
// apply together.
inline constexpr const char* kFive[] = {"claude", "codex", "opencode", "pi", "hermes"};

// What the price list says of one model in these tests (the built-in rules cover the others).
inline ModelFactsTable sample_models() {
  return ModelFactsTable({{"gpt-6.1-sol", ModelFacts{{"low", "medium", "xhigh"}, true, true}}});
}

// The context the writers run in for a test: the production service's origins, the sample facts,
// no other client installed, the process clock.
inline WriterContext writer_ctx(const wfs::path& home) {
  WriterContext ctx;
  ctx.home = home;
  ctx.api = std::string(kServiceOrigin) + "/v1";
  ctx.website_origin = "https://brastonvik.com";
  ctx.models = sample_models();
  // Qianwen where the desktop of these tests lists it (make_qianwen_app in ~/Applications).
  ctx.program = [home](std::string_view id) -> std::optional<wfs::path> {
    std::error_code ec;
    if (id != "qianwen" || !wfs::exists(qianwen_program_in(home), ec)) return std::nullopt;
    return qianwen_program_in(home);
  };
  return ctx;
}

// The fake tools first on PATH for whatever a writer runs.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { use_fakebin(); }
  const wfs::path& home() const { return dir_.path(); }
  WriterContext ctx() const { return writer_ctx(home()); }

 private:
  TempDir dir_;
};

// A wall clock one second further on every reading, so every write of an apply leaves a backup.
class TickingClock final : public Clock {
 public:
  TickingClock() { set_clock(this); }
  ~TickingClock() override { set_clock(nullptr); }
  int64_t unix_millis() override { return (seconds_++) * 1000; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds) override {}

 private:
  std::atomic<int64_t> seconds_{1'700'000'000};
};

// A wall clock that stands still, so a time stamp a writer puts into a file is the same on every
// apply. It is never destroyed: a thread a writer started may read the clock after the test.
class StillClock final : public Clock {
 public:
  int64_t unix_millis() override { return 1'700'000'000'123; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds) override {}
};
inline Clock& still_clock() {
  static auto* clock = new StillClock;
  return *clock;
}

inline SetupKey key_set(std::string key, std::string group, std::vector<std::string> models,
                        std::string default_model) {
  SetupKey k;
  k.key = std::move(key);
  k.group = std::move(group);
  k.models = std::move(models);
  k.default_model = std::move(default_model);
  return k;
}

// One key set without a group.
inline Setup single_setup(std::vector<std::string> models, std::string default_model) {
  Setup s;
  s.keys.push_back(key_set(kKeyIntl, "", std::move(models), std::move(default_model)));
  return s;
}

// Two key sets as a user picks them: the main one mixes Claude and other models, with a default
// that is not its first model (whose facts come from the price list: sample_models).
inline Setup sample_setup() {
  Setup s;
  s.keys.push_back(
      key_set(kKeyIntl, "国外",
              {"claude-sonnet-5-5", "gpt-6.1-sol", "deepseek-v4.1-flash", "deepseek-v4-pro"},
              "gpt-6.1-sol"));
  s.keys.push_back(key_set(kKeyCn, "国模", {"glm-5.3", "kimi-k3"}, "kimi-k3"));
  s.main = 0;
  return s;
}

inline wfs::path fixture_dir(const std::string& rel) { return wfs::path(DURE_FIXTURES) / rel; }

// Copies every file of the fixture folder into the folder, keeping relative paths.
inline void copy_tree(const wfs::path& from, const wfs::path& to) {
  for (const auto& e : wfs::recursive_directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    wfs::path target = to / wfs::relative(e.path(), from);
    wfs::create_directories(target.parent_path());
    wfs::copy_file(e.path(), target, wfs::copy_options::overwrite_existing);
  }
}

inline bool is_backup_name(const std::string& name) {
  return name.find(".bak-bv-") != std::string::npos;
}

// Every regular file under the folder (relative path -> bytes); backups only when asked.
inline std::map<std::string, std::string> snapshot(const wfs::path& root, bool backups = true) {
  std::map<std::string, std::string> out;
  if (!wfs::exists(root)) return out;
  for (const auto& e : wfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = wfs::relative(e.path(), root).string();
    if (!backups && is_backup_name(rel)) continue;
    out[rel] = read_file(e.path());
  }
  return out;
}

inline size_t backup_count(const wfs::path& root) {
  size_t n = 0;
  for (const auto& [rel, text] : snapshot(root))
    if (is_backup_name(rel)) ++n;
  return n;
}

// Where two texts first differ, as "line N: <a> | <b>".
inline std::string first_difference(const std::string& a, const std::string& b) {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
      auto cut = [&](const std::string& t) {
        size_t end = t.find('\n', start);
        return start >= t.size() ? std::string("<end>") : t.substr(start, end - start);
      };
      return "line " + std::to_string(line) + ": " + cut(a) + " | " + cut(b);
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return "";
}

// Two file trees (from snapshot) hold the same files with the same bytes.
inline void expect_same_files(const std::map<std::string, std::string>& actual,
                              const std::map<std::string, std::string>& expected,
                              const std::string& what) {
  for (const auto& [rel, text] : expected) {
    auto it = actual.find(rel);
    if (it == actual.end()) {
      ADD_FAILURE() << what << ": missing " << rel;
    } else if (it->second != text) {
      ADD_FAILURE() << what << ": " << rel << " differs at " << first_difference(it->second, text);
    }
  }
  for (const auto& [rel, text] : actual)
    if (!expected.count(rel)) ADD_FAILURE() << what << ": unexpected file " << rel;
}

// An error text: exactly the expected one, or, when that ends in "：", the expected text followed
// by the reader's own description.
inline void expect_error_text(const std::string& actual, const std::string& expected) {
  if (expected.ends_with("：")) {
    EXPECT_TRUE(actual.starts_with(expected)) << actual;
    EXPECT_GT(actual.size(), expected.size()) << actual;
  } else {
    EXPECT_EQ(actual, expected);
  }
}

inline bool updating_goldens() {
  const char* v = std::getenv("DURE_UPDATE_GOLDEN");
  return v && *v && std::string(v) != "0";
}

// The home's files (no backups) must equal the golden folder's, file for file, byte for byte.
inline void expect_golden_tree(const wfs::path& home, const std::string& golden_rel) {
  const wfs::path golden = fixture_dir(golden_rel);
  auto actual = snapshot(home, false);
  if (updating_goldens()) {
    wfs::remove_all(golden);
    for (const auto& [rel, text] : actual) write_file(golden / rel, text);
    return;
  }
  expect_same_files(actual, snapshot(golden, false), golden_rel);
}

}  // namespace dure::test
