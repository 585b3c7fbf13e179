#include "main/balance_display.h"

#include <cstdio>
#include <functional>

#include "account/account.h"
#include "account/account_fixture.h"
#include "account/money.h"
#include "main/composition.h"
#include "main/tray.h"

namespace dure {
namespace {

using test::AccountTest;

// The shell's notifications once there are at least n (each goes out on a thread of its own).
std::vector<std::pair<std::string, std::string>> wait_notes(HeadlessShell& shell, size_t n) {
  EXPECT_TRUE(test::wait_until([&] { return shell.notifications().size() >= n; }));
  return shell.notifications();
}

TEST_F(AccountTest, BalanceShowsInMenuIconAndOneNotificationPerTurn) {
  app->tray.emplace();
  update_balance_display(*app, "$9.00", false);
  EXPECT_EQ(shell.tray_title(), "");
  EXPECT_EQ(shell.tray_tooltip(), "DUre · 余额 $9.00");
  EXPECT_FALSE(app->low.load());
  bool menu_set = false;
  for (const auto& c : shell.calls())
    if (c.value("op", "") == "set_menu_text")
      menu_set = c.dump().find("余额 $9.00") != std::string::npos;
  EXPECT_TRUE(menu_set);

  update_balance_display(*app, "¥0.00", true);
  EXPECT_EQ(shell.tray_title(), "余额不足");
  EXPECT_EQ(shell.tray_tooltip(), "DUre · 余额不足 ¥0.00");
  auto notes = wait_notes(shell, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "Brastonvik 余额用完了");
  EXPECT_EQ(notes[0].second, "点这里打开充值页。有兑换码的，在这页或 DUre首页兑换就能用。");

  // Still low: nothing new. The next turn's notification is the sign that this call is through:
  // a thread for one here would have started before that one's.
  update_balance_display(*app, "¥0.00", true);
  update_balance_display(*app, "$8.00", false);
  update_balance_display(*app, "$3.20", true);
  notes = wait_notes(shell, 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].first, "Brastonvik 余额快用完了");
  EXPECT_EQ(notes[1].second, "还剩 $3.20，点这里去充值，免得客户端用到一半停掉。");

  update_balance_display(*app, "$9.00", false);
  update_balance_display(*app, "$-1.50", true);
  notes = wait_notes(shell, 3);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2].first, "Brastonvik 余额用完了");

  // A click on the notification opens the wallet page and watches the balance closely.
  on_notification_action(*app, "tap");
  ASSERT_FALSE(shell.opened_urls().empty());
  EXPECT_EQ(shell.opened_urls().back(), service.origin() + "/wallet");
  EXPECT_GE(app->hot.load(), static_cast<uint64_t>(clock().unix_seconds() + 599));

  shell.clear_records();
  emit_balance(*app, "¥3.20", true);
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].event, "balance");
  EXPECT_EQ(shell.emitted()[0].target, "");
  EXPECT_EQ(shell.emitted()[0].payload.dump(), R"(["¥3.20",true])");
}

TEST_F(AccountTest, AmountsKeepTheirPointUnderADesktopThatWritesAComma) {
  test::ScopedLocale desktop(test::kCommaLocale);
  ASSERT_TRUE(desktop.ok) << "scripts/setup generates " << test::kCommaLocale;
  char probe[8];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5");  // the locale does write a comma

  connect_features(*app);  // the display listens to the account's balance news
  app->tray.emplace();
  sign_in();
  service.set_quota("alice", 300000);  // $0.60: low
  Reply r = call("account", {{"since", 0}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["balance"], "$0.60");
  EXPECT_EQ(shell.tray_tooltip(), "DUre · 余额不足 $0.60");
  auto notes = wait_notes(shell, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].second, "还剩 $0.60，点这里去充值，免得客户端用到一半停掉。");
  QuotaDisplay yuan;
  yuan.cny = true;
  yuan.usd_exchange_rate = 7.25;
  EXPECT_EQ(format_quota(1000000, yuan), "¥14.50");

  // An amount that ran out reads as one.
  update_balance_display(*app, "$8.00", false);
  update_balance_display(*app, "$0.00", true);
  notes = wait_notes(shell, 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].first, "Brastonvik 余额用完了");
}

TEST_F(AccountTest, AccountAndRefreshPresentTheBalance) {
  connect_features(*app);  // the display listens to the account's balance news
  app->tray.emplace();
  EXPECT_TRUE(call("refresh_balance").ok);  // signed out: nothing at all
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_TRUE(service.requests().empty());

  sign_in();
  service.set_quota("alice", 100000);  // $0.20: low
  ASSERT_TRUE(call("account", {{"since", 0}}).ok);
  EXPECT_TRUE(shell.emitted().empty());  // account emits no event
  EXPECT_EQ(shell.tray_tooltip(), "DUre · 余额不足 $0.20");
  EXPECT_EQ(wait_notes(shell, 1).size(), 1u);

  service.set_quota("alice", 5000000);
  Reply r = call("refresh_balance");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].payload.dump(), R"(["$10.00",false])");
  EXPECT_EQ(shell.tray_tooltip(), "DUre · 余额 $10.00");
  EXPECT_FALSE(app->low.load());
}

// The balance item of the status-bar menu as last set.
std::string menu_balance(const HeadlessShell& shell) {
  std::string text;
  for (const auto& c : shell.calls())
    if (c.value("op", "") == "set_menu_text" && c.value("id", "") == "balance")
      text = c.value("text", "");
  return text;
}

// Every way the login ends takes the account's balance out of the menu and the icon; a refusal
// by the service also tells the pages, and the account then reads as expired, not as never
// signed in.
TEST_F(AccountTest, EveryEndOfTheLoginEmptiesTheMenusBalance) {
  test::ScopedTestClock time;  // the relogin rule's pause passes at once
  connect_features(*app);
  app->tray.emplace();
  struct Case {
    const char* what;
    std::function<void()> end;
    bool refused;
  };
  const Case cases[] = {
      {"sign-out", [&] { EXPECT_TRUE(call("logout").ok); }, false},
      {"refused twice under the relogin rule",
       [&] {
         service.unauthorized_for_next("/api/user/self", 2);
         EXPECT_TRUE(call("refresh_balance").ok);
       },
       true},
      {"refused while reading the account",
       [&] {
         service.unauthorized_for_next("/api/user/self", 1);
         EXPECT_EQ(call("account", {{"since", 0}}).error, EXPIRED);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    login = service.issue_login("alice");  // a sign-out ends the login at the service too
    sign_in();
    service.set_quota("alice", 100000);  // $0.20: low
    Reply before = call("account", {{"since", 0}});
    ASSERT_TRUE(before.ok) << before.error;
    ASSERT_EQ(menu_balance(shell), "余额 $0.20");
    ASSERT_TRUE(app->low.load());
    shell.clear_records();

    c.end();
    EXPECT_EQ(app->session.get(), std::nullopt);
    EXPECT_EQ(menu_balance(shell), "余额 —");
    EXPECT_EQ(shell.tray_title(), "");
    EXPECT_EQ(shell.tray_tooltip(), "DUre");
    EXPECT_FALSE(app->low.load());
    std::vector<std::string> events;
    for (const auto& e : shell.emitted())
      if (e.event == "signed-out") events.push_back(e.payload.get<std::string>());
    EXPECT_EQ(events, c.refused ? std::vector<std::string>{std::string(EXPIRED)}
                                : std::vector<std::string>{});
    Reply after = call("account", {{"since", 0}});
    if (c.refused) {
      EXPECT_EQ(after.error, EXPIRED);
    } else {
      EXPECT_EQ(after.value, nullptr);
    }
    // A balance read before the end that reports late does not bring the old account back.
    app->balance_changed.notify("$0.20", true);
    EXPECT_EQ(menu_balance(shell), "余额 —");
  }
}

}  // namespace
}  // namespace dure
