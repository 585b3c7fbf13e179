#include "main/balance_display.h"

#include <cstdio>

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

}  // namespace
}  // namespace dure
