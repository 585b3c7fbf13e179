/*
 * Lists, creates, edits, switches and deletes the account's tokens over the website API, and
 * shapes them into rows for display. Tokens stay raw Json; member and as_i64 read them so that a
 * missing or mistyped field gives a default instead of an exception. An edit passes
 * check_token_edit, then parse_token_edit, then save_token. After a creation, find_created lists
 * the tokens again to learn the new id.
 */
#include "account/tokens.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "account/api.h"
#include "account/money.h"
#include "core/dispatcher.h"
#include "platform/text.h"

namespace dure {

namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Unsigned is tested first because is_number_integer is true for unsigned values too, and reading
// one above the signed maximum as int64_t would wrap. A float such as 3.0 gives none.
std::optional<int64_t> as_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kI64Max)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The result refers into obj or to a static null, so obj must outlive it. A missing key and a null
// value look the same to callers.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return kI64Max;
  if (v <= -9223372036854775808.0) return kI64Min;
  return static_cast<int64_t>(v);
}

// The tests run in order, so a name with both "平价" and "特价" ranks 0. Names that match no test rank
// 2, between "auto" and the "特价" groups.
int group_rank(const std::string& name) {
  if (name.find("平价") != std::string::npos) return 0;
  if (name == "auto") return 1;
  if (name.find("特价") != std::string::npos) return 3;
  if (name == "生图") return 4;
  return 2;
}

Json create_body(const std::string& name, const std::string& group, bool unlimited, int64_t remain,
                 int64_t expires) {
  Json body = Json::object();
  body["name"] = name;
  body["group"] = group;
  body["unlimited_quota"] = unlimited;
  body["remain_quota"] = remain;
  body["expired_time"] = expires;
  return body;
}

// The largest integer id among the tokens with exactly this name and group.
Result<int64_t> find_created(const Settings& settings, const std::string& login,
                             const std::string& name, const std::string& group,
                             const char* not_found) {
  // Older tokens may share the name and group, so the largest id is taken as the one just created.
  auto list = list_tokens(settings, login);
  if (!list) return Result<int64_t>::fail(list.error());
  std::optional<int64_t> best;
  for (const auto& t : *list) {
    const Json& n = member(t, "name");
    const Json& g = member(t, "group");
    if (!n.is_string() || !g.is_string() || n.get_ref<const std::string&>() != name ||
        g.get_ref<const std::string&>() != group)
      continue;
    auto id = exact_token_id(t);
    if (id && (!best || *id > *best)) best = id;
  }
  if (!best) return Result<int64_t>::fail(not_found);
  return *best;
}

}  // namespace

// Two passes: the first checks the types of the fields present, the second looks for missing ones,
// so a wrong type is reported before a missing field. Unknown keys are ignored.
Status check_token_edit(const Json& value) {
  if (!value.is_object()) return check_arg_value(value, ArgType::Record, "TokenEdit");
  struct Field {
    const char* key;
    ArgType type;
    bool optional;
  };
  static const Field kFields[] = {{"id", ArgType::Int, true},
                                  {"name", ArgType::Text, false},
                                  {"group", ArgType::Text, false},
                                  {"limit", ArgType::Number, true},
                                  {"expires", ArgType::Int, false}};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (const auto& f : kFields) {
      if (it.key() != f.key) continue;
      // Null in an optional field counts as absent, as it does in parse_token_edit.
      if (f.optional && it.value().is_null()) break;
      if (auto checked = check_arg_value(it.value(), f.type); !checked) return checked;
    }
  }
  for (const auto& f : kFields)
    if (!f.optional && !value.contains(f.key))
      return Status::fail(std::string("missing field `") + f.key + "`");
  return {};
}

// Expects a value that passed check_token_edit; at() and get() throw otherwise. A missing id makes
// save_token create a token, and a missing limit makes the token unlimited.
TokenEdit parse_token_edit(const Json& value) {
  TokenEdit e;
  if (auto id = value.find("id"); id != value.end() && !id->is_null()) e.id = id->get<int64_t>();
  e.name = value.at("name").get<std::string>();
  e.group = value.at("group").get<std::string>();
  if (auto l = value.find("limit"); l != value.end() && !l->is_null()) e.limit = l->get<double>();
  e.expires = value.at("expires").get<int64_t>();
  return e;
}

std::optional<int64_t> exact_token_id(const Json& token) { return as_i64(member(token, "id")); }
// 0 stands for a missing id; use exact_token_id where the two must be told apart.
int64_t token_id(const Json& token) { return exact_token_id(token).value_or(0); }
// A missing status becomes 0, which is neither enabled (1) nor one of the statuses with a note of
// its own.
int64_t token_status(const Json& token) { return as_i64(member(token, "status")).value_or(0); }
int64_t token_expires(const Json& token) {
  const Json& v = member(token, "expired_time");
  // The default is the same -1 that create_token sends as expired_time.
  return as_i64(v).value_or(-1);
}

std::string with_key_prefix(const std::string& key) {
  // Keeps the prefix from being doubled when the service already sent it.
  if (key.compare(0, kKeyPrefix.size(), kKeyPrefix) == 0) return key;
  return std::string(kKeyPrefix) + key;
}

Json key_summary(const Json& token) {
  static const char* const kNotes[] = {"", "", "已禁用", "已过期", "额度用完"};
  int64_t status = token_status(token);
  Json k = Json::object();
  k["id"] = token_id(token);
  k["name"] = json_str_or_empty(member(token, "name"));
  k["key"] = with_key_prefix(json_str_or_empty(member(token, "key")));
  k["group"] = json_str_or_empty(member(token, "group"));
  // The range test guards the array index; status 1 has an empty note, and anything outside 1 to 4
  // gets the general text.
  k["note"] = status >= 1 && status <= 4 ? kNotes[status] : "不可用";
  return k;
}

Result<std::vector<Json>> list_tokens(const Settings& settings, const std::string& login) {
  auto data = api_get(settings, login, "/api/token/?p=1&page_size=100");
  if (!data) return Result<std::vector<Json>>::fail(data.error());
  std::vector<Json> out;
  // An answer without an "items" list gives an empty list, not an error. The request asks for a
  // single page of 100.
  const Json& items = member(*data, "items");
  if (items.is_array())
    for (const auto& t : items) out.push_back(t);
  return out;
}

Result<std::string> fetch_key(const Settings& settings, const std::string& login, int64_t id) {
  auto data = api_send(settings, "POST", "/api/token/" + std::to_string(id) + "/key", login);
  if (!data) return Result<std::string>::fail(data.error());
  const Json& key = member(*data, "key");
  if (!key.is_string()) return Result<std::string>::fail("没拿到令牌");
  return with_key_prefix(key.get<std::string>());
}

Result<int64_t> create_token(const Settings& settings, const std::string& login,
                             const std::string& group) {
  // named_by_us in image_key.cpp looks for this prefix when it ranks keys, so the two must change
  // together.
  std::string name = "DUre-" + group;
  auto made =
      api_send(settings, "POST", "/api/token/", login, create_body(name, group, true, 0, -1));
  if (!made) return Result<int64_t>::fail(made.error());
  return find_created(settings, login, name, group, "令牌建好了但没找到，回去刷新一下");
}

Result<int64_t> save_token(const Settings& settings, const std::string& login,
                           const TokenEdit& edit) {
  // The trimmed name is the one counted, sent and looked up again; find_created compares names
  // exactly, so all three must use it.
  std::string name = trim_unicode_space(edit.name);
  size_t chars = count_chars(name);
  if (chars == 0 || chars > 50) return Result<int64_t>::fail("名字要 1～50 个字");
  if (edit.group.empty()) return Result<int64_t>::fail("选一个分组");
  QuotaDisplay display = fetch_quota_display(settings);
  double raw = 0;
  if (edit.limit) {
    double limit = *edit.limit;
    if (!std::isfinite(limit) || !(limit > 0))
      return Result<int64_t>::fail("额度要大于 0，不想限就勾「不限」");
    // The limit is in the display currency. At 7 yuan and 500000 units to the dollar, 14 yuan is 2
    // dollars, or 1000000 units; on a dollar display 2 gives the same.
    raw = std::round(limit / (display.cny ? display.usd_exchange_rate : 1.0) *
                     display.quota_per_unit);
  }
  bool unlimited = !edit.limit.has_value();
  if (!edit.id) {
    auto made = api_send(settings, "POST", "/api/token/", login,
                         create_body(name, edit.group, unlimited, saturate(raw), edit.expires));
    if (!made) return Result<int64_t>::fail(made.error());
    return find_created(settings, login, name, edit.group, "令牌建好了但没找到，刷新一下");
  }
  int64_t id = *edit.id;
  // The current token supplies the used amount, the status and the fields that the edit does not
  // touch.
  auto data = api_get(settings, login, "/api/token/" + std::to_string(id));
  if (!data) return Result<int64_t>::fail(data.error());
  double used = json_number_or_zero(member(*data, "used_quota"));
  // The limit is the total, spent part included, so it must exceed what is already used.
  if (edit.limit && raw <= used)
    return Result<int64_t>::fail("已经用了 " + format_quota(used, display) + "，额度要比这个大");
  int64_t status = token_status(*data);
  // Read before the update. Expired (3) and used-up (4) tokens are enabled again afterwards; a
  // disabled one (2) stays disabled.
  bool reenable = status == 3 || status == 4;
  if (!data->is_object()) return Result<int64_t>::fail("令牌读不到");
  // Starts from the whole token, so fields outside the edit go back as they were read, except
  // auto_groups.
  Json token = *data;
  token.erase("auto_groups");
  token["name"] = name;
  token["group"] = edit.group;
  token["unlimited_quota"] = unlimited;
  // The service takes what is left, not the total: a limit of 1000000 with 400000 used sends
  // 600000. Without a limit raw is 0, and max keeps the difference from going negative.
  token["remain_quota"] = saturate(std::max(raw - used, 0.0));
  token["expired_time"] = edit.expires;
  auto put = api_send(settings, "PUT", "/api/token/", login, token);
  if (!put) return Result<int64_t>::fail(put.error());
  // Runs after the new quota and expiry are stored. If it fails, the caller gets an error although
  // the edit itself has been saved.
  if (reenable) {
    if (auto s = set_token_status(settings, login, id, true); !s)
      return Result<int64_t>::fail(s.error());
  }
  return id;
}

Status set_token_status(const Settings& settings, const std::string& login, int64_t id, bool on) {
  Json body = Json::object();
  body["id"] = id;
  // 1 enables and 2 disables, the same numbers that token_status reads back.
  body["status"] = on ? 1 : 2;
  auto r = api_send(settings, "PUT", "/api/token/?status_only=true", login, body);
  if (!r) return Status::fail(r.error());
  return {};
}

Status delete_token(const Settings& settings, const std::string& login, int64_t id) {
  auto r = api_send(settings, "DELETE", "/api/token/" + std::to_string(id), login);
  if (!r) return Status::fail(r.error());
  return {};
}

// Lower rank first, then byte order within a rank: "平价" names, "auto", other names, "特价" names,
// "生图". Equal names compare false both ways, as std::stable_sort requires.
bool group_order(const std::string& a, const std::string& b) {
  int ra = group_rank(a), rb = group_rank(b);
  if (ra != rb) return ra < rb;
  return a.compare(b) < 0;
}

Result<Json> fetch_groups(const Settings& settings, const std::string& login) {
  auto data = api_get(settings, login, "/api/user/self/groups");
  if (!data) return Result<Json>::fail(data.error());
  std::vector<Json> rows;
  // Data that is not an object gives an empty list, not an error.
  if (data->is_object()) {
    for (auto it = data->begin(); it != data->end(); ++it) {
      Json row = Json::object();
      row["name"] = it.key();
      row["desc"] = json_str_or_empty(member(it.value(), "desc"));
      row["note"] =
          it.key() == "生图" ? "不用选：接好的智能体里直接让它画，DUre自动用生图令牌" : "";
      rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return group_order(a["name"].get<std::string>(), b["name"].get<std::string>());
  });
  return Json(rows);
}

Result<Json> build_token_list(const Settings& settings, const std::string& login) {
  static const char* const kNotes[] = {"", "", "已停用", "已过期", "额度用完"};
  QuotaDisplay display = fetch_quota_display(settings);
  auto list = list_tokens(settings, login);
  if (!list) return Result<Json>::fail(list.error());
  Json rows = Json::array();
  for (const auto& t : *list) {
    int64_t status = token_status(t);
    double used = json_number_or_zero(member(t, "used_quota"));
    double remain = json_number_or_zero(member(t, "remain_quota"));
    const Json& unlimited = member(t, "unlimited_quota");
    // Only a real true counts as unlimited; a missing or mistyped field is shown as limited.
    bool limited = !(unlimited.is_boolean() && unlimited.get<bool>());
    Json row = Json::object();
    row["id"] = token_id(t);
    row["name"] = json_str_or_empty(member(t, "name"));
    row["key"] = with_key_prefix(json_str_or_empty(member(t, "key")));
    row["group"] = json_str_or_empty(member(t, "group"));
    row["status"] = status;
    row["note"] = status >= 1 && status <= 4 ? kNotes[status] : "不可用";
    row["used"] = format_quota(used, display);
    row["left"] = limited ? Json(format_quota(remain, display)) : Json(nullptr);
    Json limit = nullptr;
    if (limited) {
      // Left plus used is the total that save_token takes as its limit, rounded to cents. With the
      // defaults, 600000 left and 400000 used give 2.
      double money = std::round(quota_money(remain + used, display) * 100) / 100;
      // JSON has no infinity or NaN, so such a limit stays null.
      if (std::isfinite(money)) limit = money;
    }
    row["limit"] = limit;
    row["expires"] = token_expires(t);
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  // The limit is a bare number, so the sign is sent beside the list; "used" and "left" already
  // contain it.
  out["sign"] = display.cny ? "¥" : "$";
  out["list"] = std::move(rows);
  return out;
}

}  // namespace dure
