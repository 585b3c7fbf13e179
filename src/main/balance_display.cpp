#include "main/balance_display.h"

#include <charconv>
#include <string_view>
#include <thread>

namespace dure {

namespace {

// The amount after the currency signs, when it reads as a decimal number.
bool reads_as_ran_out(const std::string& balance) {
  size_t i = 0;
  for (;;) {
    if (balance.compare(i, 1, "$") == 0) {
      i += 1;
    } else if (balance.compare(i, 2, "¥") == 0) {
      i += 2;
    } else {
      break;
    }
  }
  // Read in the C format whatever the desktop's number format is (format_quota writes it so).
  std::string_view rest = std::string_view(balance).substr(i);
  double amount = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), amount);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return false;
  return amount <= 0;
}

}  // namespace

void update_balance_display(App& app, const std::string& balance, bool low) {
  if (app.tray) {
    app.shell.set_menu_text(app.tray->balance, "余额 " + balance);
    app.shell.set_tray_title(low ? "余额不足" : "");
    app.shell.set_tray_tooltip(std::string("DUre · ") + (low ? "余额不足 " : "余额 ") + balance);
  }
  bool was_low = app.low.exchange(low);
  if (!low || was_low) return;
  std::string title, body;
  if (reads_as_ran_out(balance)) {
    title = "Brastonvik 余额用完了";
    body = "点这里打开充值页。有兑换码的，在这页或 DUre首页兑换就能用。";
  } else {
    title = "Brastonvik 余额快用完了";
    body = "还剩 " + balance + "，点这里去充值，免得客户端用到一半停掉。";
  }
  try {
    std::thread([&app, title, body] { notification_thread(app, title, body); }).detach();
  } catch (const std::exception&) {
    // No thread for the notification: it is dropped, the presentation goes on.
  }
}

void clear_balance_display(App& app) {
  if (app.tray) {
    app.shell.set_menu_text(app.tray->balance, "余额 —");
    app.shell.set_tray_title("");
    app.shell.set_tray_tooltip(kDisplayName);
  }
  app.low = false;
}

void notification_thread(App& app, const std::string& title, const std::string& body) {
  app.shell.notify(title, body);
}

}  // namespace dure
