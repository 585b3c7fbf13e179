// The background worker on a simulated clock and the headless shell: which duties each cycle runs,
// in which order, and how long it sleeps after.
#include "main/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/account_fixture.h"
#include "main/move_to_applications.h"
#include "main/shell_commands.h"
#include "main/tray.h"
#include "platform/headless/recording_desktop_apps.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::ElementsAre;

// Duties that record their calls; the balance fetch fails as when signed out unless told.
struct Recorder {
  std::vector<std::string> calls;
  std::optional<fs::path> translocated;
  // The lambdas capture this, so the Recorder has to outlive the duties it hands out. All of them
  // write to the one calls vector, which is what lets a test check the order across different
  // duties. The translocated duty reads the field when it is called, so a test may set it before
  // or after taking the duties.
  WorkerDuties duties() {
    WorkerDuties d;
    d.fetch_balance = [this](App&) {
      calls.push_back("balance");
      return Result<Balance>(Balance{"¥20.00", false});
    };
    d.running_clients = [this](App&) {
      calls.push_back("scan");
      return std::vector<std::string>{};
    };
    d.translocated = [this](App&) { return translocated; };
    d.update = [this](App&) {
      calls.push_back("update");
      return UpdateOutcome{UpdateOutcome::Kind::Nothing, {}, {}};
    };
    return d;
  }
  size_t count(const std::string& what) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
  }
};

// Member order matters. The test clock comes first so that it is in place before the App is built,
// and home and shell come before app because app is constructed from both. Destruction runs the
// other way round.
struct WorkerTest : ::testing::Test {
  test::ScopedTestClock time;
  test::TempDir home;
  HeadlessShell shell;
  App app{shell, test::settings_for(home.path())};
  Recorder rec;
  WorkerSchedule schedule;

  // Advances the simulated clock by the sleep the worker asked for, so the next call starts where
  // a real loop would wake up and hours pass without waiting. The same schedule goes into each
  // cycle of a test.
  seconds cycle(const WorkerDuties& d) {
    seconds sleep = run_worker_cycle(app, schedule, d);
    time.clock.sleep_for(sleep);
    return sleep;
  }
  int64_t now() { return time.clock.unix_seconds(); }
};

TEST_F(WorkerTest, FirstCycleRunsBalanceScanUpdateInOrderAndRests30Seconds) {
  EXPECT_EQ(cycle(rec.duties()), seconds(30));
  EXPECT_THAT(rec.calls, ElementsAre("balance", "scan", "update"));
  rec.calls.clear();
  // Nothing is due again until its interval has passed.
  for (int i = 0; i < 19; ++i) cycle(rec.duties());  // up to 570 s: nothing is due
  EXPECT_TRUE(rec.calls.empty());
  // The first cycle left the clock at 30 s, and the 19 quiet ones started at 30, 60 and so on to
  // 570 s. This one starts at 600 s, when balance and scan are due again but update is not.
  cycle(rec.duties());  // 600 s
  EXPECT_THAT(rec.calls, ElementsAre("balance", "scan"));
}

TEST_F(WorkerTest, CloseWatchRefreshesEveryFiveSecondsUntilHotIsReached) {
  cycle(rec.duties());
  app.hot.store(static_cast<uint64_t>(now()));  // equal to now is not hot
  rec.calls.clear();
  EXPECT_EQ(cycle(rec.duties()), seconds(30));
  EXPECT_TRUE(rec.calls.empty());

  watch_balance(app);  // now + 600
  const uint64_t hot = app.hot.load();
  int cycles = 0;
  // The watch runs from 60 s to 660 s after the start, so sleeps of 5 s give 600 / 5 = 120 cycles.
  while (static_cast<uint64_t>(now()) < hot) {
    rec.calls.clear();
    ASSERT_EQ(cycle(rec.duties()), seconds(5)) << "cycle " << cycles;
    // Counts one duty instead of matching the whole list, because the ordinary scan also falls due
    // at 600 s, inside the watch.
    EXPECT_EQ(rec.count("balance"), 1u) << "cycle " << cycles;
    // Ends the test if the clock stops moving or the deadline keeps being pushed ahead, where the
    // loop would otherwise run forever.
    ASSERT_LT(++cycles, 1000);
  }
  EXPECT_EQ(cycles, 120);
  rec.calls.clear();
  // The clock now equals hot, so the watch is over. The last fetch was 5 s ago, so the ordinary
  // interval does not ask for one either.
  EXPECT_EQ(cycle(rec.duties()), seconds(30));
  EXPECT_EQ(rec.count("balance"), 0u);
}

TEST_F(WorkerTest, ATranslocatedBundleIsNeverUpdated) {
  // The real location rule, for an executable on removable media.
  rec.translocated = translocated_bundle_at(
      "/media/lin/DUre/Brastonvik 小助手.app/Contents/MacOS/bv-helper", Settings().volumes_dir);
  ASSERT_TRUE(rec.translocated);
  const int64_t end = now() + 10 * 3600;
  while (now() < end) cycle(rec.duties());
  EXPECT_EQ(rec.count("update"), 0u);
  // Ten hours are 36000 s. Runs at 0, 600 and so on up to 35400 s make 60; the one at 36000 s
  // falls outside the loop.
  EXPECT_EQ(rec.count("balance"), 60u);
  EXPECT_EQ(rec.count("scan"), 60u);
}

TEST_F(WorkerTest, SignedOutTheBalanceFailsSilentlyAndTheRestRuns) {
  WorkerDuties d = rec.duties();
  d.fetch_balance = WorkerDuties::standard().fetch_balance;  // no login: EXPIRED, no request
  ::testing::internal::CaptureStderr();
  cycle(d);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  // The standard fetch does not write to calls, so the missing "balance" comes from the swapped
  // duty and not from a skipped step.
  EXPECT_THAT(rec.calls, ElementsAre("scan", "update"));
  EXPECT_TRUE(shell.emitted().empty());
}

TEST(WorkerAgainstService, OneCycleShowsTheBalanceAndRecordsTheRunningClient) {
  test::use_fakebin();
  test::clear_proxy_env();
  test::TempDir home;
  fake::FakeService service;
  ASSERT_GT(service.start(), 0);
  service.set_status(
      {{"quota_display_type", "CNY"}, {"quota_per_unit", 500000}, {"usd_exchange_rate", 1.0}});
  // The quota of 6170000 divided by 500000 per unit is 12.34, and the exchange rate of 1.0 leaves
  // it so. That is the ¥12.34 expected in the event and in the tray.
  std::string login = service.add_user({"alice", "Alice", "AFF1", 6170000, 0});
  Settings s = test::settings_for(home.path());
  s.website_origin = service.origin();
  s.api_base = service.api_base();
  s.login_store = "file";
  HeadlessShell shell;
  App app(shell, s);
  ASSERT_TRUE(store_login(app.settings, login));
  app.session.set(login);
  // The tray has to exist before the cycle runs, since the test later looks for the balance in its
  // menu items.
  ASSERT_TRUE(create_tray(app).ok());
  RecordingDesktopApps desktop;
  desktop.set_processes({{40, "claude", {"claude"}}});
  set_desktop_apps(&desktop);

  WorkerSchedule schedule;
  EXPECT_EQ(run_worker_cycle(app, schedule, WorkerDuties::standard()), seconds(30));
  // Takes back the pointer to the local desktop object before that object goes out of scope.
  set_desktop_apps(nullptr);
  drop_shared_agent();
  service.stop();

  std::vector<std::string> events;
  for (const auto& e : shell.emitted()) events.push_back(e.event + " " + e.payload.dump());
  EXPECT_THAT(events, ElementsAre(R"(balance ["¥12.34",false])"));
  bool menu = false;
  for (const auto& item : shell.tray_items())
    if (item.id == "balance") menu = item.text == "余额 ¥12.34";
  EXPECT_TRUE(menu);
  Json usage = Json::parse(test::read_file(*app_data_dir(s).path / "usage.json"));
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage["claude"][0], 1.0);
}

}  // namespace
}  // namespace dure
