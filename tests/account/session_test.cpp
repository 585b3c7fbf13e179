/*
 * Checks which session file contents count as a login, how a new login replaces the old one on
 * disk, and what an expired answer does to the session. The retry tests drive
 * call_with_relogin_retry with a callback that plays the service, and the last test takes the same
 * rule through a command against the fake service. Tests that need a session call sign_in() first,
 * then put a test clock in place so that the 2 s pause can be read back from its list of sleeps.
 * Login state lives both in `app->session` and in the file under data_dir(), so tests of signing
 * out look at both.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "account_fixture.h"

namespace dure {
namespace {

using test::AccountTest;
using test::read_file;
using test::write_file;

// Permission bits only: the mask drops the file type bits that st_mode also carries. If stat
// fails, the zeroed struct gives 0, which matches neither 0600 nor 0700.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SessionFile, AcceptsOnlyTheLoginTokenForm) {
  test::TempDir dir;
  struct Case {
    std::string content;
    std::optional<std::string> token;
  };
  // Whitespace on both sides is cut before the prefix "bvt_" is looked for. The bare prefix
  // passes, "bvt" without the underscore does not, and a right prefix does not save bytes that are
  // not UTF-8.
  const std::vector<Case> cases = {
      {"bvt_abc\n  ", "bvt_abc"},     {"  \tbvt_abc", "bvt_abc"}, {"bvt_", "bvt_"},
      {"bvt", std::nullopt},          {"", std::nullopt},         {"sk-abcdef", std::nullopt},
      {"bvt_\xff\xfe", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "session", c.content);
    EXPECT_EQ(read_session_file(dir.path()), c.token) << c.content;
  }
  // A missing file reads the same as one with unusable content.
  std::filesystem::remove(dir.path() / "session");
  EXPECT_EQ(read_session_file(dir.path()), std::nullopt);
}

TEST_F(AccountTest, StoredLoginIsPrivateAndWrittenWhole) {
  // Two stores in a row, so the second has to replace an existing file.
  ASSERT_TRUE(store_login(app->settings, "bvt_first"));
  ASSERT_TRUE(store_login(app->settings, login));
  EXPECT_EQ(read_file(data_dir() / "session"), login);
  EXPECT_EQ(mode_of(data_dir() / "session"), 0600u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(load_stored_login(app->settings), login);
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    EXPECT_EQ(e.path().filename(), "session") << "left behind: " << e.path();

  // A write that fails half-way leaves the previous login as it was.
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of killing the test
  // process.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  // The token stored below is 4 + 100 = 104 bytes, so 8 bytes cut it short. Only the soft limit is
  // lowered, which lets the process raise it again without privileges.
  tiny.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  // The limit holds for the whole process, so it is put back before the first assertion, which may
  // return from the test.
  Status failed = store_login(app->settings, "bvt_" + std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(failed);
  // rfind with position 0 matches only at the start, leaving the rest of the message open.
  EXPECT_EQ(failed.error().rfind("登录状态存不下来：", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(data_dir() / "session"), login);
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    EXPECT_EQ(e.path().filename(), "session") << "left behind: " << e.path();
}

TEST_F(AccountTest, ReloginRuleToleratesOneExpiredAnswer) {
  sign_in();
  test::ScopedTestClock t;
  const std::string log = (data_dir() / "logout.log").string();
  using Answers = std::vector<std::string>;  // "" is a success
  struct Case {
    const char* name;
    Answers answers;
    std::string result;
    size_t calls;
    bool slept;
  };
  // Only the exact EXPIRED text earns the pause and a second call. Any other error, even one that
  // speaks of expiry, comes back after one call.
  const std::vector<Case> cases = {
      {"once then success", {std::string(EXPIRED), ""}, "", 2, true},
      {"once then another text", {std::string(EXPIRED), "余额不够"}, "余额不够", 2, true},
      {"another expiry text", {"授权过期了，请重新登录"}, "授权过期了，请重新登录", 1, false},
  };
  for (const auto& c : cases) {
    size_t calls = 0;
    std::vector<std::string> tokens;
    // The clock's list of sleeps grows over all cases, so each case counts only what it added.
    size_t sleeps_before = t.clock.sleeps().size();
    auto r = call_with_relogin_retry<Json>(*app, [&](const std::string& token) -> Result<Json> {
      tokens.push_back(token);
      const std::string& a = c.answers[calls++];
      if (a.empty()) return Json("ok");
      return Result<Json>::fail(a);
    });
    EXPECT_EQ(r.ok() ? "" : r.error(), c.result) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    auto sleeps = t.clock.sleeps();
    EXPECT_EQ(sleeps.size() - sleeps_before, c.slept ? 1u : 0u) << c.name;
    if (c.slept) {
      EXPECT_EQ(sleeps.back(), std::chrono::seconds(2));
    }
    for (const auto& tok : tokens) EXPECT_EQ(tok, login);
    EXPECT_EQ(app->session.get(), login) << c.name;
    EXPECT_FALSE(std::filesystem::exists(log)) << c.name;
  }

  // Twice in a row: signed out, one log line.
  t.clock.set_unix_millis(1700000123456);
  auto r = call_with_relogin_retry<Json>(
      *app, [&](const std::string&) { return Result<Json>::fail(std::string(EXPIRED)); });
  EXPECT_EQ(r.error(), EXPIRED);
  // The time is taken after the 2 s pause: 1700000123.456 + 2 gives 1700000125, with the fraction
  // dropped.
  EXPECT_EQ(read_file(log), "1700000125 v0.4.2 服务器连着两次回 401，清掉登录\n");
  EXPECT_EQ(app->session.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));

  // Signed out: fails at once, nothing logged.
  size_t calls = 0;
  // The callback would succeed, so an EXPIRED result together with zero calls shows that it was
  // not run.
  r = call_with_relogin_retry<Json>(*app, [&](const std::string&) -> Result<Json> {
    ++calls;
    return Json(1);
  });
  EXPECT_EQ(r.error(), EXPIRED);
  EXPECT_EQ(calls, 0u);
}

TEST_F(AccountTest, ExpiryOfAnOldLoginKeepsAFreshSignIn) {
  sign_in();
  test::ScopedTestClock t;
  const std::string fresh = service.issue_login("alice");
  int calls = 0;
  auto r = call_with_relogin_retry<Json>(*app, [&](const std::string&) {
    // The user signs in again while the slow call with the old token is under way.
    if (++calls == 2) {
      EXPECT_TRUE(store_login(app->settings, fresh));
      app->session.set(fresh);
    }
    return Result<Json>::fail(std::string(EXPIRED));
  });
  EXPECT_EQ(r.error(), EXPIRED);
  EXPECT_EQ(app->session.get(), fresh);
  EXPECT_EQ(load_stored_login(app->settings), fresh);
}

TEST_F(AccountTest, ServiceAnswering401TwiceSignsOutThroughACommand) {
  sign_in();
  test::ScopedTestClock t;
  service.unauthorized_for_next("/api/token/", 1);
  Reply once = call("tokens");
  ASSERT_TRUE(once.ok) << once.error;
  EXPECT_EQ(app->session.get(), login);
  // The refused request and its repeat after the pause.
  EXPECT_EQ(service.requests_to("/api/token/").size(), 2u);
  ASSERT_EQ(t.clock.sleeps().size(), 1u);
  EXPECT_EQ(t.clock.sleeps()[0], std::chrono::seconds(2));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "logout.log"));

  // Both refusals are used up by one command, its first try and its only repeat.
  service.unauthorized_for_next("/api/token/", 2);
  Reply twice = call("tokens");
  EXPECT_EQ(twice.error, EXPIRED);
  EXPECT_EQ(app->session.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "logout.log"));
}

}  // namespace
}  // namespace dure
