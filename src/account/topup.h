#pragma once
// Adding money from inside the helper: the order of a top-up (paid in the payment window, which
// the shell opens), the top-up tiers, redeem codes and the daily check-in.
#include <cstdint>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// A placed order: the payment page's address (the answer's parameters appended to its query)
// and the money to pay, which may be empty.
struct Payment {
  std::string url;
  std::string money;
};

// POST "/api/user/pay" with the amount (whole yuan) and the payment method's type.
Result<Payment> create_payment(const Settings& settings, const std::string& login, int64_t amount,
                               const std::string& method);
// The money to pay of a payment answer: a text `money` of its `data` as it stands, a number with
// two decimals, anything else "".
std::string format_pay_money(const Json& answer);

// The `topup_info` result: info, display, rate, price. Fails only with EXPIRED.
Result<Json> fetch_topup_info(const Settings& settings, const std::string& login);
// The credited money of a redeem code (trimmed; an empty one fails without a request).
Result<std::string> redeem_code(const Settings& settings, const std::string& login,
                                const std::string& code);
// Whether the user has checked in today.
Result<bool> fetch_checkin_status(const Settings& settings, const std::string& login);
// Checks in; the awarded money.
Result<std::string> do_checkin(const Settings& settings, const std::string& login);

}  // namespace dure
