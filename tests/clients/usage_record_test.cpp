/*
 * Checks update_usage, which adds one point to the score of each name it is given and answers the
 * scores as they stand now. usage.json holds a pair for each name, the score and the Unix second
 * it was stored at, and the score halves with every fourteen days since that second. The fixture
 * puts a hand-moved clock in place of the process's own, so ages and file text are predictable. An
 * empty list only reads, and the tests use it to watch the fading.
 */
#include "clients/usage_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "support/test_env.h"

namespace dure {
namespace {

constexpr int64_t kDay = 86400;

struct UsageFixture : ::testing::Test {
  struct Fixed : Clock {
    int64_t seconds = 1'700'000'000;
    int64_t unix_millis() override { return seconds * 1000; }
    std::chrono::steady_clock::time_point steady_now() override {
      return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::milliseconds) override {}
  } clock;
  test::TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::filesystem::path file = data / "usage.json";

  // Hands out a pointer to a member, so TearDown has to take it back before the fixture is
  // destroyed.
  void SetUp() override { set_clock(&clock); }
  void TearDown() override { set_clock(nullptr); }
  std::string now_text() const { return std::to_string(clock.seconds); }
};

TEST_F(UsageFixture, ScoresFadeWithAHalfLifeOfFourteenDays) {
  EXPECT_TRUE(update_usage(data, {}).empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  auto scores = update_usage(data, {"claude", "codex"});
  EXPECT_EQ(scores, (std::map<std::string, double>{{"claude", 1.0}, {"codex", 1.0}}));
  const std::string first =
      R"({"claude":[1.0,)" + now_text() + R"(],"codex":[1.0,)" + now_text() + "]}";
  EXPECT_EQ(test::read_file(file), first);
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  clock.seconds += 14 * kDay;
  EXPECT_DOUBLE_EQ(update_usage(data, {}).at("claude"), 0.5);
  EXPECT_EQ(test::read_file(file), first);  // reading changes nothing

  // Claude's faded 0.5 gains 1 and is stored with the new time; codex only fades.
  scores = update_usage(data, {"claude"});
  EXPECT_DOUBLE_EQ(scores.at("claude"), 1.5);
  EXPECT_DOUBLE_EQ(scores.at("codex"), 0.5);
  EXPECT_NE(test::read_file(file).find(R"("claude":[1.5,)" + now_text() + "]"), std::string::npos);

  // Codex is now 28 days, two half-lives, past its one use: 1.0 * 0.5 * 0.5 = 0.25.
  clock.seconds += 14 * kDay;
  EXPECT_DOUBLE_EQ(update_usage(data, {}).at("codex"), 0.25);
}

TEST_F(UsageFixture, AStoredTimeInTheFutureFadesNothing) {
  test::write_file(file, R"({"pi":[3,99999999999]})");
  EXPECT_EQ(update_usage(data, {}).at("pi"), 3.0);
  EXPECT_EQ(update_usage(data, {"pi"}).at("pi"), 4.0);
}

TEST_F(UsageFixture, ADamagedRecordCountsAsEmpty) {
  const std::string t = now_text();
  // In the case with a sound claude pair beside a broken pi, one bad entry discards the whole
  // record.
  for (const auto& text : std::vector<std::string>{
           R"({"pi":[1,"x"]})",
           R"({"pi":[1]})",
           R"({"pi":[1,2,3]})",
           R"({"pi":["1",2]})",
           R"({"pi":[1,-2]})",
           R"({"pi":[1,2.0]})",
           R"({"pi":{"a":1}})",
           R"([1,2])",
           R"({"pi":[1,2]} x)",
           R"({"claude":[1,2],"pi":[1]})",
           "",
       }) {
    SCOPED_TRACE(text);
    test::write_file(file, text);
    EXPECT_TRUE(update_usage(data, {}).empty());
    EXPECT_EQ(test::read_file(file), text);  // an empty list leaves even a damaged file alone
    update_usage(data, {"codex"});
    EXPECT_EQ(test::read_file(file), R"({"codex":[1.0,)" + t + "]}");
  }
  // Integers and fractions are both scores.
  test::write_file(file, R"({"pi":[2,)" + t + R"(],"zcode":[0.25,)" + t + "]}");
  auto scores = update_usage(data, {});
  EXPECT_EQ(scores.at("pi"), 2.0);
  EXPECT_EQ(scores.at("zcode"), 0.25);
}

}  // namespace
}  // namespace dure
