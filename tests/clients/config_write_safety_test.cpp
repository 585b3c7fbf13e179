// Writes of one client file from many threads, and writers killed half-way: the file is always a
// whole text that was written, never partial or empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "clients/config_files.h"
#include "clock_fixture.h"
#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
constexpr std::string_view kLoopbackOrigin = "http://127.0.0.1:18080";

std::string json_text(int writer, int n, size_t pad) {
  Json doc = Json::object();
  doc["writer"] = writer;
  doc["n"] = n;
  doc["pad"] = std::string(pad, static_cast<char>('a' + (writer + n) % 26));
  return to_pretty_json(doc) + "\n";
}

std::vector<fs::path> leftovers(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
  return out;
}

TEST(WriteConfigFileSafety, EightThreadsOfTwoHundredWritesNeverShowAPartialFile) {
  constexpr int kThreads = 8, kWrites = 200;
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  const std::string initial = "{}\n";
  test::write_file(file, initial);

  std::set<std::string> written{initial};
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kWrites; ++n) written.insert(json_text(t, n, 64 + 37 * t));

  std::atomic<int> failed_writes{0}, bad_reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kWrites; ++n) {
        if (!write_config_file(file, json_text(t, n, 64 + 37 * t), kLoopbackOrigin))
          ++failed_writes;
        std::string now = test::read_file(file);
        if (!parse_json_text(now) || !written.count(now)) ++bad_reads;
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_TRUE(leftovers(dir.path()).empty());
  auto backups = list_backups(file);
  EXPECT_LE(backups.size(), 7u);
  for (const auto& b : backups) EXPECT_TRUE(written.count(test::read_file(b))) << b;
}

TEST(WriteConfigFileSafety, AWriterKilledAtRandomPointsLeavesTheOldOrTheNewText) {
  constexpr int kKills = 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  const std::string a = json_text(1, 1, 40000), b = json_text(2, 2, 9000);
  test::write_file(file, a);
  fs::permissions(file, fs::perms(0644));  // a client's file others may read

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int kills = 0;
  for (; kills < kKills && std::chrono::steady_clock::now() < deadline; ++kills) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child flips the file between the two texts until it is killed, one second apart, so
      // that every write also makes a backup and prunes.
      test::ManualClock clock(1'700'000'000 + int64_t{kills} * 100'000);
      for (int n = 0;; ++n) {
        clock.set_seconds(1'700'000'000 + int64_t{kills} * 100'000 + n);
        write_config_file(file, n % 2 ? a : b, kLoopbackOrigin);
      }
      ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 4000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string now = test::read_file(file);
    ASSERT_TRUE(now == a || now == b) << "after kill " << kills << ", " << now.size() << " bytes";
    for (const auto& backup : list_backups(file)) {
      const std::string text = test::read_file(backup);
      ASSERT_TRUE(text == a || text == b) << backup << " holds " << text.size() << " bytes";
    }
    // A killed writer may leave its temporary file; it never becomes the file or a backup, it is
    // never readable by more than the file it was for (a backup's is owner-only), and the next
    // write in the folder removes it.
    const std::vector<fs::path> left = leftovers(dir.path());
    ASSERT_LE(left.size(), 1u) << "after kill " << kills << ": earlier ones were not removed";
    for (const auto& stale : left) {
      const bool of_backup = stale.filename().string().find(".bak-bv-") != std::string::npos;
      ASSERT_EQ(mode_of(stale) & ~(of_backup ? 0600u : 0644u), 0u) << stale;
    }
  }
  EXPECT_GE(kills, 200) << "too few rounds within the time bound";
  // Kills between a backup and its pruning may leave extra backups; the next write prunes them.
  test::ManualClock clock(1'800'000'000);
  ASSERT_TRUE(write_config_file(file, "{}\n", kLoopbackOrigin));
  EXPECT_LE(list_backups(file).size(), 7u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
  EXPECT_EQ(mode_of(file), 0644u);
}

}  // namespace
}  // namespace dure
