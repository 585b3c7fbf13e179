/*
 * Reads how the service displays money and turns raw quota into amounts, text and a low-balance
 * answer. The QuotaDisplay from fetch_quota_display is handed to the other functions by the
 * caller, so one fetch can serve many amounts.
 */
#include "account/money.h"

#include <array>
#include <charconv>

#include "account/api.h"

namespace dure {

QuotaDisplay fetch_quota_display(const Settings& settings) {
  QuotaDisplay d;
  auto answer = read_api_json(website_call(settings, "GET", "/api/status"));
  if (!answer || !answer->value.is_object()) return d;
  auto data = answer->value.find("data");
  if (data == answer->value.end() || !data->is_object()) return d;
  if (auto q = data->find("quota_per_unit"); q != data->end() && q->is_number()) {
    double v = q->get<double>();
    // The other functions divide by this value, so zero or a negative number keeps the default.
    if (v > 0) d.quota_per_unit = v;
  }
  if (auto r = data->find("usd_exchange_rate"); r != data->end() && r->is_number())
    d.usd_exchange_rate = r->get<double>();
  if (auto t = data->find("quota_display_type"); t != data->end() && t->is_string())
    d.cny = t->get_ref<const std::string&>() == "CNY";
  return d;
}

double quota_money(double quota, const QuotaDisplay& display) {
  // With the defaults, 1250000 / 500000 gives 2.5 dollars; with cny set and a rate of 7, 17.5
  // yuan.
  double amount = quota / display.quota_per_unit;
  return display.cny ? amount * display.usd_exchange_rate : amount;
}

std::string two_decimals(double amount) {
  // Always with a decimal point: GTK sets the process locale from the desktop, and printf
  // would follow its number format. Room for the largest double written out in full.
  std::array<char, 400> buf{};
  auto written =
      std::to_chars(buf.data(), buf.data() + buf.size(), amount, std::chars_format::fixed, 2);
  // to_chars writes no terminating zero; the text ends at written.ptr.
  return std::string(buf.data(), written.ptr);
}

std::string format_quota(double quota, const QuotaDisplay& display) {
  return std::string(display.cny ? "¥" : "$") + two_decimals(quota_money(quota, display));
}

bool is_low_balance(double quota, const QuotaDisplay& display) {
  // Applies the rate even for a dollar display, which quota_money would not. With the defaults,
  // 350000 is 4.9 and low, 400000 is 5.6 and not.
  return quota / display.quota_per_unit * display.usd_exchange_rate < 5;
}

}  // namespace dure
