// Applies from several processes at once (the app and dure-cli, or two starts of the app): they
// take turns, so every client's files, and the record of what it was given, come from one of them.
// Up to 50 rounds of eight processes, bounded to 90 s.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 8, kRounds = 50;
using test::kFive;

// Which client a file under the home belongs to.
std::string client_of(const std::string& rel) {
  if (rel.starts_with(".claude")) return "claude";
  if (rel.starts_with(".codex/")) return "codex";
  if (rel.starts_with(".config/opencode/")) return "opencode";
  if (rel.starts_with(".pi/")) return "pi";
  if (rel.starts_with(".hermes/")) return "hermes";
  return "";
}

// Process n's key, group and model all carry its letter.
char letter(int n) { return static_cast<char>('a' + n); }
std::string key_of(int n) { return "sk-mix" + std::string(14, letter(n)) + "1234"; }
std::string model_of(int n) { return std::string("mixmodel-") + letter(n); }

// The processes whose key or model a text names.
std::set<char> letters_in(const std::string& text) {
  static const std::regex mark("sk-mix([a-h])\\1{13}1234|mixmodel-([a-h])");
  std::set<char> out;
  for (std::sregex_iterator it(text.begin(), text.end(), mark), end; it != end; ++it)
    out.insert((*it)[1].matched ? (*it)[1].str()[0] : (*it)[2].str()[0]);
  return out;
}

TEST(ConcurrentApplies, EightProcessesTakeTurnsAndEveryClientEndsWithOneOfThem) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  test::TempDir dir;
  const fs::path home = dir.path();
  for (const char* id : kFive)
    test::copy_tree(test::fixture_dir(std::string(id) + "/typical/home"), home);
  test::write_file(home / ".local" / "bin" / "opencode", "#!/bin/sh\n");  // OpenCode's command

  const fs::path data = home / ".local" / "share";
  std::vector<std::string> links, choices;
  for (int n = 0; n < kProcesses; ++n) {
    links.push_back("brastonvik://setup?key=" + key_of(n) + "&models=deepseek-v4.1-flash," +
                    model_of(n) + "&group=grp" + std::string(1, letter(n)));
    choices.push_back(
        Json({{"ids", kFive},
              {"picks", Json::array({Json::array({model_of(n), "deepseek-v4.1-flash"})})},
              {"main", 0},
              {"default", model_of(n)}})
            .dump());
  }

  // Each round starts eight dure-cli applies at once; when all are done, every client's files
  // name one process only, the one the record of that client names.
  int rounds = 0;
  for (; rounds < kRounds && std::chrono::steady_clock::now() < deadline; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    std::vector<std::string> errors(kProcesses);
    std::vector<std::thread> processes;
    for (int n = 0; n < kProcesses; ++n) {
      processes.emplace_back([&, n] {
        test::CliRun run = test::run_cli(home, {"--link", links[n], "apply", choices[n]});
        Json results = run.result();
        bool all_ok = run.status == 0 && results.is_array() && results.size() == 5;
        if (all_ok)
          for (const Json& r : results) all_ok = all_ok && r.value("ok", false);
        if (!all_ok)
          errors[n] = "status " + std::to_string(run.status) + ": " + run.err + run.error();
      });
    }
    for (auto& p : processes) p.join();
    for (int n = 0; n < kProcesses; ++n) ASSERT_EQ(errors[n], "") << "process " << n;

    std::map<std::string, std::set<char>> named;
    for (const auto& [rel, text] : test::snapshot(home, false))
      if (std::string client = client_of(rel); !client.empty())
        for (char c : letters_in(text)) named[client].insert(c);
    std::optional<Json> record;
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.path().filename() == "setups.json") record = read_json_file(e.path());
    ASSERT_TRUE(record) << "no record of the applies";
    for (const char* id : kFive) {
      SCOPED_TRACE(id);
      ASSERT_EQ(named[id].size(), 1u) << "the files mix processes";
      ASSERT_TRUE(record->contains(id));
      ASSERT_EQ(letters_in((*record)[id].dump()), named[id]) << "the record is another process's";
    }
  }
  RecordProperty("rounds", rounds);
  EXPECT_GE(rounds, 5) << "too few rounds within the time bound";

  // Restored: nothing the helper made is left readable by others, and no temporary is left.
  for (const char* id : kFive) {
    test::CliRun run = test::run_cli(home, {"restore", Json({{"id", id}}).dump()});
    EXPECT_EQ(run.status, 0) << id << ": " << run.err;
  }
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << e.path();
    if (name.find(".bak-bv-") == std::string::npos) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " is readable by others";
  }
}

}  // namespace
}  // namespace dure
