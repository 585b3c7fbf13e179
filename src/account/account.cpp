/*
 * Turns the service's record of the signed-in user into display text: a balance with its low flag,
 * and the JSON summary the account page shows. Both read the quota from "/api/user/self" and
 * format it with the display settings fetched right after. The balance alone runs under the
 * relogin helper, while the summary uses the session token at hand and clears the session when a
 * required request answers EXPIRED. Either way a fresh balance reaches the balance_changed
 * listeners.
 */
#include "account/account.h"

#include "account/api.h"
#include "account/money.h"
#include "account/session.h"
#include "account/tokens.h"

namespace dure {

Result<Balance> fetch_balance(const Settings& settings, const std::string& token) {
  auto self = api_get(settings, token, "/api/user/self");
  if (!self) return Result<Balance>::fail(self.error());
  // An answer that is not an object counts as quota 0, as does a missing quota; value() would
  // throw on a non-object.
  double quota = self->is_object() ? json_number_or_zero(self->value("quota", Json())) : 0.0;
  QuotaDisplay display = fetch_quota_display(settings);
  return Balance{format_quota(quota, display), is_low_balance(quota, display)};
}

Result<Balance> fetch_balance_with_retry(App& app) {
  return call_with_relogin_retry<Balance>(
      app, [&](const std::string& token) { return fetch_balance(app.settings, token); });
}

Result<Json> account_summary(App& app, int64_t since) {
  auto token = session_token(app);
  // Nobody signed in answers null; a login the service refused (now or since the last sign-in)
  // answers the login-expired text, so the page says why the user has to sign in again.
  if (!token)
    return app.session.refused ? Result<Json>::fail(std::string(EXPIRED))
                               : Result<Json>(Json(nullptr));
  auto fail = [&](const std::string& text) -> Result<Json> {
    if (text == EXPIRED) clear_session(app, token);
    return Result<Json>::fail(text);
  };
  auto self = api_get(app.settings, *token, "/api/user/self");
  if (!self) return fail(self.error());
  QuotaDisplay display = fetch_quota_display(app.settings);
  std::string path = "/api/log/self/stat?type=2&start_timestamp=" + std::to_string(since) +
                     "&end_timestamp=" + std::to_string(clock().unix_seconds());
  Json today = nullptr;
  // Today's spending is optional: an object gives its quota, any other answer gives a formatted
  // zero, and a failed request leaves null without ending the summary.
  if (auto stat = api_get(app.settings, *token, path); stat && stat->is_object())
    today = format_quota(json_number_or_zero(stat->value("quota", Json())), display);
  else if (stat)
    today = format_quota(0, display);
  auto tokens = list_tokens(app.settings, *token);
  // Unlike the spending, the key list is required: its failure ends the summary before any
  // listener hears of a balance.
  if (!tokens) return fail(tokens.error());

  const Json& data = *self;
  auto field = [&](const char* key) {
    return data.is_object() ? json_str_or_empty(data.value(key, Json())) : std::string();
  };
  std::string username = field("username");
  std::string display_name = field("display_name");
  double quota = data.is_object() ? json_number_or_zero(data.value("quota", Json())) : 0.0;
  Json keys = Json::array();
  for (const auto& t : *tokens) keys.push_back(key_summary(t));
  std::string balance = format_quota(quota, display);
  bool low = is_low_balance(quota, display);
  Json summary = Json::object();
  summary["username"] = username;
  summary["name"] = display_name.empty() ? username : display_name;
  summary["keys"] = std::move(keys);
  summary["balance"] = balance;
  summary["low"] = low;
  summary["today"] = today;
  summary["aff"] = field("aff_code");
  // Reached only once both required requests have succeeded. No window event is emitted here; the
  // caller gets the balance in the summary.
  app.balance_changed.notify(balance, low);
  return summary;
}

void refresh_balance(App& app) {
  auto balance = fetch_balance_with_retry(app);
  if (!balance) return;
  app.balance_changed.notify(balance->text, balance->low);
  emit_balance(app, balance->text, balance->low);
}

void emit_balance(App& app, const std::string& balance, bool low) {
  app.shell.emit("balance", Json::array({balance, low}));
}

}  // namespace dure
