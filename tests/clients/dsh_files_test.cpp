// DeepSeek Harness's file convention: the lock beside a file (waiting, giving up, taking over a
// stale lock without ever removing a fresh one) and the YAML read and write that keep the user's
// comments and the "!!js" tags.
#include "clients/dsh_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <thread>

#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::string_view kServiceOrigin = "https://api.brastonvik.com";

// Wall time set by the test; monotonic time moves only by the sleeps the code asks for.
struct SleepCountingClock : Clock {
  int64_t wall = 0;
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point start = steady;
  int sleeps = 0;
  int64_t unix_millis() override { return wall; }
  std::chrono::steady_clock::time_point steady_now() override { return steady; }
  void sleep_for(std::chrono::milliseconds d) override {
    steady += d;
    ++sleeps;
  }
  double waited_seconds() const { return std::chrono::duration<double>(steady - start).count(); }
};

int64_t mtime_millis(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

void set_mtime_millis(const fs::path& p, int64_t millis) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = millis / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (millis % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

int64_t real_now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The names in the folder other than the guarded file.
std::vector<std::string> strays(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

struct LockCase {
  const char* what;
  int64_t lock_age_millis;  // wall time of the check minus the lock's modification time
  bool taken;
};

TEST(DshLock, HeldFreshOrStale) {
  const LockCase cases[] = {
      {"fresh", 0, false},
      {"exactly 30 s old", 30'000, false},
      {"exactly a minute in the future", -60'000, false},
      {"31 s old", 31'000, true},
      {"61 s in the future", -61'000, true},
      {"a year in the future", -365LL * 24 * 3600 * 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path file = dir.path() / ".credentials.yaml";
    const fs::path lock = dir.path() / ".credentials.yaml.lock";
    test::write_file(lock, "4242\n");
    SleepCountingClock time;
    time.wall = mtime_millis(lock) + c.lock_age_millis;

    bool ran = false;
    Status s = with_dsh_lock(
        file,
        [&] {
          ran = true;
          EXPECT_NE(test::read_file(lock), "4242\n");  // the lock held now is this writer's
          return Status();
        },
        time);
    EXPECT_EQ(ran, c.taken);
    if (c.taken) {
      EXPECT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(time.sleeps, 0);
      EXPECT_FALSE(fs::exists(lock));
    } else {
      EXPECT_EQ(s.error(), kDshBusy);
      EXPECT_NEAR(time.waited_seconds(), 5.0, 0.5);
      EXPECT_EQ(test::read_file(lock), "4242\n");
    }
    EXPECT_EQ(strays(dir.path(), ".credentials.yaml.lock"), std::vector<std::string>{});
  }
}

TEST(DshLock, WritesItsProcessIdAndRemovesTheLockAfterAFailedStep) {
  test::TempDir dir;
  const fs::path file = dir.path() / "package.json";
  std::string inside;
  Status s = with_dsh_lock(file, [&] {
    inside = test::read_file(dir.path() / "package.json.lock");
    return Status::fail("step failed");
  });
  EXPECT_EQ(s.error(), "step failed");
  EXPECT_EQ(inside, std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "package.json.lock"));

  // No folder to create the lock in: the system's error, and the step does not run.
  bool ran = false;
  s = with_dsh_lock(dir.path() / "missing" / "x.yml", [&] {
    ran = true;
    return Status();
  });
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error(), kDshBusy);
  EXPECT_FALSE(ran);
}

TEST(DshLock, AStepThatOutlivedItsLockLeavesTheNextWritersLock) {
  test::TempDir dir;
  const fs::path file = dir.path() / "cordis.patch.yml";
  const fs::path lock = dir.path() / "cordis.patch.yml.lock";
  Status s = with_dsh_lock(file, [&] {
    // The step ran past 30 s; another writer judged the lock stale, removed it and took its own.
    fs::remove(lock);
    test::write_file(lock, "777\n");
    set_mtime_millis(lock, real_now_millis() + 31'000);
    return Status();
  });
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(test::read_file(lock), "777\n");
}

TEST(DshLock, TakeoverNeverRemovesAFreshLock) {
  test::TempDir dir;
  const fs::path lock = dir.path() / "f.lock";
  test::write_file(lock, "1\n");
  set_mtime_millis(lock, real_now_millis() - 60'000);
  struct stat judged {};
  ASSERT_EQ(::lstat(lock.c_str(), &judged), 0);

  // Between the judgement and the takeover the stale lock was replaced by a fresh one.
  fs::remove(lock);
  test::write_file(dir.path() / "other",
                   "padding\n");  // keeps the old inode number from coming back
  test::write_file(lock, "2\n");
  EXPECT_EQ(take_over_stale_lock(lock, judged), LockTakeover::put_back);
  EXPECT_EQ(test::read_file(lock), "2\n");

  // The same file with a newer modification time is a lock refreshed by its owner: put back too.
  struct stat fresh {};
  ASSERT_EQ(::lstat(lock.c_str(), &fresh), 0);
  set_mtime_millis(lock, real_now_millis());
  EXPECT_EQ(take_over_stale_lock(lock, fresh), LockTakeover::put_back);
  EXPECT_EQ(test::read_file(lock), "2\n");

  // The judged file itself goes; nothing at the name is nothing to do.
  ASSERT_EQ(::lstat(lock.c_str(), &fresh), 0);
  EXPECT_EQ(take_over_stale_lock(lock, fresh), LockTakeover::removed);
  EXPECT_EQ(take_over_stale_lock(lock, fresh), LockTakeover::vanished);
  EXPECT_EQ(strays(dir.path(), "other"), std::vector<std::string>{});
}

TEST(DshLock, TwoThreadsRacingForAStaleLockNeverHoldItTogether) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".credentials.yaml";
  const fs::path lock = dir.path() / ".credentials.yaml.lock";
  std::atomic<int> holders{0}, overlaps{0}, steps{0};
  for (int round = 0; round < 40; ++round) {
    test::write_file(lock, "1\n");
    set_mtime_millis(lock, real_now_millis() - 31'000);
    auto writer = [&] {
      Status s = with_dsh_lock(file, [&] {
        if (holders.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(1ms);
        holders.fetch_sub(1);
        ++steps;
        return Status();
      });
      EXPECT_TRUE(s.ok()) << s.error();
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    ASSERT_FALSE(fs::exists(lock)) << "round " << round;
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(steps.load(), 80);
  EXPECT_EQ(strays(dir.path(), ""), std::vector<std::string>{});
}

TEST(DshYamlFile, KeepsCommentsAndJsTags) {
  test::TempDir dir;
  const fs::path file = dir.path() / "cordis.patch.yml";
  test::write_file(file,
                   "# first !!js stays as written\r\n#second\r\n\r\n"
                   "- id: a  # a comment at the end of a changed line stays\n"
                   "  match: !!js/regexp /x+/\n"
                   "  run: !!js/function 'function () {}'\n");
  Result<DshYaml> read = read_dsh_yaml(file, "[]");
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->value.is_sequence());
  read->value.items()[0].set("id", YamlValue::string("b"));
  WriterContext ctx;
  ctx.api = std::string(kServiceOrigin) + "/v1";
  ASSERT_TRUE(write_dsh_yaml(ctx, file, read->text, read->value).ok());

  const std::string out = test::read_file(file);
  EXPECT_TRUE(
      out.starts_with("# first !!js stays as written\n#second\n\n"
                      "# a comment at the end of a changed line stays\n- id: b\n"))
      << out;
  EXPECT_EQ(out.find("!<"), std::string::npos) << out;
  EXPECT_EQ(out.find("bvjs"), std::string::npos) << out;
  YAML::Node doc = YAML::Load(out);
  EXPECT_EQ(doc[0]["id"].as<std::string>(), "b");
  EXPECT_EQ(doc[0]["match"].Tag(), "tag:yaml.org,2002:js/regexp");
  EXPECT_EQ(doc[0]["match"].as<std::string>(), "/x+/");
  EXPECT_EQ(doc[0]["run"].Tag(), "tag:yaml.org,2002:js/function");

  // Written again unchanged: the same text, no new write.
  Result<DshYaml> again = read_dsh_yaml(file, "[]");
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(write_dsh_yaml(ctx, file, again->text, again->value).ok());
  EXPECT_EQ(test::read_file(file), out);
}

TEST(DshYamlFile, EmptyOrMissingReadsAsTheDefaultAndBadYamlNamesTheFile) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".credentials.yaml";
  Result<DshYaml> missing = read_dsh_yaml(file, "version: 1\nrefs: {}\n");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->value.find("refs")->is_mapping());

  test::write_file(file, "# only a comment\n");
  Result<DshYaml> empty = read_dsh_yaml(file, "[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->value.is_sequence());
  EXPECT_EQ(empty->text, "# only a comment\n");

  test::write_file(file, "refs: [\n");
  Result<DshYaml> bad = read_dsh_yaml(file, "[]");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with(".credentials.yaml 解析不了：")) << bad.error();
}

}  // namespace
}  // namespace dure
