/*
 * Places top-up orders, redeems codes and handles the daily check-in against the website, turning
 * its answers into values a page can show. Orders and the status lookup go through website_call
 * and read_api_json and pick their fields out of the whole answer, while the other requests use
 * api_get or api_send and work on the data these return. Fields are read through member, so a
 * missing or mistyped one becomes a default or a refusal text. Credited quota passes through
 * money_of before it is returned.
 */
#include "account/topup.h"

#include <utility>

#include "account/api.h"
#include "account/money.h"
#include "platform/form.h"
#include "platform/text.h"
#include "platform/url.h"

namespace dure {

namespace {

// Gives null for a missing key and for a value that is not an object, so lookups can be chained. A
// key holding JSON null still gives a non-null pointer. The pointer refers into the object and
// must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The sentence for a refused order.
std::string refusal_text(const Json& answer) {
  std::string reason;
  // A text `data` is taken as the reason before `message`; with any other kind of `data` the
  // message is used.
  if (const Json* d = member(answer, "data"); d && d->is_string()) {
    reason = d->get<std::string>();
  } else {
    reason = text_member(answer, "message");
  }
  if (reason.find("cannot be less than") != std::string::npos) {
    const Json* params = member(answer, "message_params");
    const Json* min = params ? member(*params, "min") : nullptr;
    std::string amount = "更多一点";
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and
    // reading a huge one as int64_t would change it. A min of 10 ends the sentence in "¥10"; a
    // fraction or a text keeps the general wording.
    if (min && min->is_number_unsigned()) {
      amount = std::to_string(min->get<uint64_t>());
    } else if (min && min->is_number_integer()) {
      amount = std::to_string(min->get<int64_t>());
    }
    return "金额太小了，最少充 ¥" + amount;
  }
  // Lowered in a copy, so the match ignores ASCII case while the last sentence still shows the
  // reason as received.
  std::string lower = reason;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("payment method") != std::string::npos)
    return "这种付款方式暂时用不了，换一种试试";
  if (text_member(answer, "code") == "ACCESS_TOKEN_SCOPE_DENIED")
    return "这次登录没有充值的权限，退出登录再登一次就好";
  if (!reason.empty()) return "下单没成功：" + reason;
  return "下单没成功，稍后再试，或者去网站充值";
}

// The credited or awarded amount of an envelope's data, as money.
std::string money_of(const Settings& settings, const Json& quota) {
  return format_quota(json_number_or_zero(quota), fetch_quota_display(settings));
}

}  // namespace

std::string format_pay_money(const Json& answer) {
  const Json* data = member(answer, "data");
  const Json* money = data ? member(*data, "money") : nullptr;
  if (!money) return {};
  if (money->is_string()) return money->get<std::string>();
  if (money->is_number()) return two_decimals(money->get<double>());
  return {};
}

Result<Payment> create_payment(const Settings& settings, const std::string& login, int64_t amount,
                               const std::string& method) {
  Json body = Json::object();
  body["amount"] = amount;
  body["payment_method"] = method;
  auto answer = read_api_json(website_call(settings, "POST", "/api/user/pay", login, body));
  if (!answer) return Result<Payment>::fail(answer.error());
  const Json& v = answer->value;
  // Success is decided by the message text alone, so an answer without a message also counts as
  // refused.
  if (text_member(v, "message") != "success") return Result<Payment>::fail(refusal_text(v));

  auto url = parse_url(text_member(v, "url"));
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    return Result<Payment>::fail("付款地址不对，去网站充值试试");
  if (const Json* data = member(v, "data"); data && data->is_object()) {
    // The address's own query is kept and the parameters follow it: "a=1" with data {"b": 2}
    // becomes "a=1&b=2". Text values go in without JSON quotes, other values as their JSON text.
    std::string query = url->query.value_or("");
    for (auto it = data->begin(); it != data->end(); ++it) {
      if (!query.empty()) query += '&';
      const Json& value = it.value();
      query += form_encode(it.key()) + '=' +
               form_encode(value.is_string() ? value.get<std::string>() : to_json_text(value));
    }
    url->query = std::move(query);
  }
  return Payment{url_text(*url), format_pay_money(v)};
}

Result<Json> fetch_topup_info(const Settings& settings, const std::string& login) {
  Json out = Json::object();
  auto info = api_get(settings, login, "/api/user/topup/info");
  // Only an expired login ends the call. After any other failure `info` is null and the status
  // values are still fetched.
  if (!info && info.error() == EXPIRED) return Result<Json>::fail(info.error());
  out["info"] = info ? *info : Json(nullptr);

  // Stays null when the status request fails; member then finds nothing, so display, rate and
  // price are present but null.
  Json data;
  auto status = read_api_json(website_call(settings, "GET", "/api/status"));
  if (status) {
    if (const Json* d = member(status->value, "data")) data = *d;
  }
  for (const auto& [key, from] :
       {std::pair{"display", "quota_display_type"}, std::pair{"rate", "usd_exchange_rate"},
        std::pair{"price", "price"}}) {
    const Json* v = member(data, from);
    out[key] = v ? *v : Json(nullptr);
  }
  return out;
}

Result<std::string> redeem_code(const Settings& settings, const std::string& login,
                                const std::string& code) {
  std::string trimmed = trim_unicode_space(code);
  if (trimmed.empty()) return Result<std::string>::fail("先填兑换码");
  auto data = api_send(settings, "POST", "/api/user/topup", login, Json{{"key", trimmed}});
  if (!data) return Result<std::string>::fail(data.error());
  return money_of(settings, *data);
}

Result<bool> fetch_checkin_status(const Settings& settings, const std::string& login) {
  auto data = api_get(settings, login, "/api/user/helper/checkin");
  if (!data) return Result<bool>::fail(data.error());
  const Json* stats = member(*data, "stats");
  const Json* today = stats ? member(*stats, "checked_in_today") : nullptr;
  // Missing stats or a value that is not a boolean reads as not checked in, not as a failure.
  return today && today->is_boolean() && today->get<bool>();
}

Result<std::string> do_checkin(const Settings& settings, const std::string& login) {
  auto data = api_send(settings, "POST", "/api/user/helper/checkin", login);
  if (!data) return Result<std::string>::fail(data.error());
  const Json* awarded = member(*data, "quota_awarded");
  // The check-in has already succeeded here, so a missing award is formatted from a null value
  // instead of being reported as an error.
  return money_of(settings, awarded ? *awarded : Json());
}

}  // namespace dure
