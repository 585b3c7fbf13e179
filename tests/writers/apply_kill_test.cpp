// Applies interrupted: at every write step of pi's apply, and by random SIGKILLs during a whole
// apply to five clients. Every file is always wholly old or wholly new, and one retry ends in the
// files an uninterrupted apply gives, with no temporary file left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "clients/catalogue.h"
#include "clients/writers/pi.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

bool is_temporary_name(const std::string& rel) { return rel.find(".tmp-") != std::string::npos; }

// The client files under the home: no backups, no temporaries.
Files client_files(const fs::path& home) {
  Files out;
  for (auto& [rel, text] : test::snapshot(home, false))
    if (!is_temporary_name(rel)) out.emplace(rel, std::move(text));
  return out;
}

std::vector<std::string> temporaries(const fs::path& home) {
  std::vector<std::string> out;
  for (const auto& [rel, text] : test::snapshot(home))
    if (is_temporary_name(rel)) out.push_back(rel);
  return out;
}

TEST(PiKillPoints, ARetryAfterAnInterruptionAtAnyWriteStepEndsLikeOneApply) {
  const fs::path typical = test::fixture_dir("pi/typical/home");
  test::TempDir reference;
  test::copy_tree(typical, reference.path());
  int steps = 0;
  WriterContext counting = test::writer_ctx(reference.path());
  counting.observe = [&](WriteStep, const fs::path&) { ++steps; };
  Result<std::string> once = pi_apply(counting, test::sample_setup());
  ASSERT_TRUE(once.ok()) << once.error();
  ASSERT_NE(once->find("默认模型 gpt-6.1-sol"), std::string::npos) << *once;
  const Files expected = client_files(reference.path());
  ASSERT_GE(steps, 6) << "a backup and a rename for each of the three files";

  for (int stop = 1; stop < steps; ++stop) {
    SCOPED_TRACE("stopped after write step " + std::to_string(stop));
    test::TempDir dir;
    test::copy_tree(typical, dir.path());
    const int status = test::in_child([&] {
      WriterContext ctx = test::writer_ctx(dir.path());
      int seen = 0;
      ctx.observe = [&](WriteStep, const fs::path&) {
        if (++seen == stop) ::_exit(0);
      };
      (void)pi_apply(ctx, test::sample_setup());
    });
    ASSERT_EQ(status, 0) << "the apply did not reach the step";
    Result<std::string> retry = pi_apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_TRUE(retry.ok()) << retry.error();
    EXPECT_EQ(*retry, *once);
    test::expect_same_files(client_files(dir.path()), expected, "after the retry");
  }
}

using test::kFive;

std::vector<std::string> apply_five(const WriterContext& ctx, const dure::Setup& setup) {
  std::vector<std::string> out;
  for (const char* id : kFive) {
    Result<std::string> r = find_client(id)->apply(ctx, setup);
    out.push_back(r ? *r : "failed: " + r.error());
  }
  return out;
}

// Another setup, so that consecutive applies always change every file.
dure::Setup other_setup() {
  dure::Setup s;
  s.keys.push_back(test::key_set(test::kKeyCn, "国模",
                                 {"glm-5.3", "kimi-k3", "deepseek-v4.1-flash"}, "glm-5.3"));
  return s;
}

// The time the random-kill test may take: 150 s, or DURE_KILL_SECONDS to let a quiet machine reach
// all 1,000 kills. A loaded machine gets up to 100 s more (the test has 300 s in all) to reach the
// least number of rounds.
std::chrono::seconds kill_test_bound() {
  const char* text = std::getenv("DURE_KILL_SECONDS");
  int seconds = 150;
  if (text) std::from_chars(text, text + std::strlen(text), seconds);
  return std::chrono::seconds(seconds);
}

TEST(ApplyKills, AFiveClientApplyKilledAtRandomLeavesEveryFileWholeAndARetryFinishesIt) {
  constexpr int kKills = 1000;
  constexpr int kLeastKills = 200;
  const auto deadline = std::chrono::steady_clock::now() + kill_test_bound();
  const auto last_deadline = deadline + std::chrono::seconds(100);
  test::TempDir real, mirror;
  for (const char* id : kFive) {
    test::copy_tree(test::fixture_dir(std::string(id) + "/typical/home"), real.path());
    test::copy_tree(test::fixture_dir(std::string(id) + "/typical/home"), mirror.path());
  }
  const dure::Setup setups[] = {test::sample_setup(), other_setup()};

  // How long one whole apply takes here, so the kills spread over all of it.
  test::TempDir timing;
  for (const char* id : kFive)
    test::copy_tree(test::fixture_dir(std::string(id) + "/typical/home"), timing.path());
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) apply_five(test::writer_ctx(timing.path()), setups[i % 2]);
  const auto one_apply = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - started) /
                         4;

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The mirror takes the same steps uninterrupted: what the retry must end in. Once its states
  // repeat with the two setups, they are known for every later round.
  Files expected[2];
  std::vector<std::string> messages[2];
  bool repeating = false;
  Files before = client_files(real.path());
  int kills = 0;
  for (; kills < kKills; ++kills) {
    const auto at = std::chrono::steady_clock::now();
    if (at >= last_deadline || (at >= deadline && kills >= kLeastKills)) break;
    const dure::Setup& setup = setups[kills % 2];
    if (!repeating) {
      std::vector<std::string> said = apply_five(test::writer_ctx(mirror.path()), setup);
      Files now = client_files(mirror.path());
      repeating = kills >= 2 && now == expected[kills % 2] && said == messages[kills % 2];
      expected[kills % 2] = std::move(now);
      messages[kills % 2] = std::move(said);
    }
    const Files& after = expected[kills % 2];

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      apply_five(test::writer_ctx(real.path()), setup);
      ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(
        0, static_cast<unsigned>(one_apply.count() * 13 / 10))(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    for (const auto& [rel, text] : client_files(real.path())) {
      const auto old_it = before.find(rel);
      const auto new_it = after.find(rel);
      const bool whole = (old_it != before.end() && old_it->second == text) ||
                         (new_it != after.end() && new_it->second == text);
      ASSERT_TRUE(whole) << "after kill " << kills << ", " << rel << " is neither old nor new";
    }
    // The temporaries the kill left go with the retry's writes in their folders.
    const std::vector<std::string> retry = apply_five(test::writer_ctx(real.path()), setup);
    ASSERT_EQ(retry, messages[kills % 2]) << "after kill " << kills;
    test::expect_same_files(client_files(real.path()), after, "after kill and retry");
    ASSERT_EQ(temporaries(real.path()), std::vector<std::string>()) << "after kill " << kills;
    if (HasFailure()) return;
    before = after;
  }
  RecordProperty("kills", kills);
  EXPECT_GE(kills, kLeastKills) << "too few rounds within the time bound";
}

}  // namespace
}  // namespace dure
