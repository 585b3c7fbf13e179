#pragma once
// The balance with its low flag, and the account summary of the home view.
#include <string>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

struct Balance {
  std::string text;
  bool low = false;
};

// "/api/user/self" and the money display settings.
Result<Balance> fetch_balance(const Settings& settings, const std::string& token);
// fetch_balance under the relogin rule.
Result<Balance> fetch_balance_with_retry(App& app);

// The command `account`: the summary, or null when signed out or the login just expired.
Result<Json> account_summary(App& app, int64_t since);
// The command `refresh_balance`: tells the fresh balance to its listeners and emits it to the
// pages; failures do nothing.
void refresh_balance(App& app);
// The event "balance" with [balance text, low flag] to every window.
void emit_balance(App& app, const std::string& balance, bool low);

}  // namespace dure
