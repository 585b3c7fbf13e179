/*
 * Runs a top-up from order to payment page. The order is placed first, then the balance watch
 * starts, and the window opens with a guard that judges each address by scheme and host. Reaching
 * the website's host ends the visit: the guard refuses the page and has the window closed from
 * another thread.
 */
#include "main/pay_window.h"

#include <system_error>
#include <thread>

#include "account/api.h"
#include "account/session.h"
#include "account/topup.h"
#include "main/shell_commands.h"
#include "platform/url.h"

namespace dure {

namespace {

// "about:blank" and "about:srcdoc", also with a query or fragment.
bool is_about(const std::string& normalized, std::string_view page) {
  std::string head = "about:" + std::string(page);
  if (normalized.rfind(head, 0) != 0) return false;
  // The character after the name must end it: "about:blank#a" passes, "about:blankx" does not.
  return normalized.size() == head.size() || normalized[head.size()] == '?' ||
         normalized[head.size()] == '#';
}

}  // namespace

std::string website_host(const Settings& settings) {
  auto url = parse_url(website_origin(settings));
  return url ? url->host : std::string();
}

bool pay_navigation_guard(App& app, const std::string& host, const std::string& url) {
  std::string normalized;
  auto scheme = url_scheme(url, &normalized);
  if (!scheme) return false;
  // Schemes are judged before parse_url, since about: and blob: addresses are decided without a
  // host.
  if (*scheme == "about") return is_about(normalized, "blank") || is_about(normalized, "srcdoc");
  if (*scheme == "blob") return true;
  if (*scheme != "http" && *scheme != "https") return false;
  auto parsed = parse_url(normalized);
  if (!parsed) return false;
  // With an empty host nothing can be recognised as the website, so every parsed http or https
  // page is allowed and the window does not close by itself.
  if (host.empty() || parsed->host != host) return true;
  // The guard runs inside the window's own navigation callback: the window goes from another
  // thread. Without a thread the refusal still stands and the user closes the window.
  try {
    std::thread([&app] { close_pay_window(app); }).detach();
  } catch (const std::system_error&) {
  }
  return false;
}

void close_pay_window(App& app) {
  // Checked first because the user may have closed the window before the guard's thread gets here.
  if (app.shell.window_exists(kPayWindow)) app.shell.close_window(kPayWindow);
}

Result<std::string> topup(App& app, int64_t amount, const std::string& method) {
  auto payment = call_with_relogin_retry<Payment>(app, [&](const std::string& login) {
    return create_payment(app.settings, login, amount, method);
  });
  if (!payment) return Result<std::string>::fail(payment.error());
  // Starts once the order exists and before the window does, so the watch goes on even if the
  // window cannot be opened.
  watch_balance(app);
  // The label is reused, so a window from an earlier order goes before the new one is created.
  if (app.shell.window_exists(kPayWindow)) app.shell.close_window(kPayWindow);
  WindowSpec spec;
  spec.label = kPayWindow;
  spec.page = payment->url;
  spec.outside_page = true;
  spec.title = "Brastonvik 充值";
  spec.width = 520;
  spec.height = 740;
  spec.visible = true;
  // The host is worked out once and stored in the guard; app is captured by reference and must
  // outlive the window.
  spec.navigation_guard = [&app, host = website_host(app.settings)](const std::string& url) {
    return pay_navigation_guard(app, host, url);
  };
  ShellResult made = app.shell.create_window(spec);
  if (!made.ok) return Result<std::string>::fail("付款窗口打不开：" + made.error);
  return payment->money;
}

namespace {

const CommandSet kTopupCommand{
    {{"topup", CommandKind::Async, {{"amount", ArgType::Int}, {"method", ArgType::Text}}},
     [](CommandCall& c) {
       auto r = topup(c.app, c.integer("amount"), c.text("method"));
       return r ? Reply::of(*r) : Reply::fail(r.error());
     }},
};

}  // namespace

void install_topup_command(Dispatcher& dispatcher) { kTopupCommand.install(dispatcher); }

}  // namespace dure
