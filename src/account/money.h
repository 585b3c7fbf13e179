#pragma once
// Money display: the service counts raw quota units; the helper shows a sign and two decimals.
#include <string>

#include "platform/settings.h"

namespace dure {

struct QuotaDisplay {
  double quota_per_unit = 500000;
  double usd_exchange_rate = 7.0;
  bool cny = false;
};

// One GET of "/api/status"; every failure gives the defaults. Not cached.
QuotaDisplay fetch_quota_display(const Settings& settings);
// The money value of a raw amount in the display currency.
double quota_money(double quota, const QuotaDisplay& display);
// The amount with exactly two decimals and a point, whatever the process locale ("-0.50").
std::string two_decimals(double amount);
// "$" or "¥", then the amount with exactly two decimals ("$-0.50").
std::string format_quota(double quota, const QuotaDisplay& display);
// Below 5 in yuan, whatever the display currency.
bool is_low_balance(double quota, const QuotaDisplay& display);

}  // namespace dure
