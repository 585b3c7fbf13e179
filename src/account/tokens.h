#pragma once
// The account's API keys (tokens) and groups.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// The standard prefix of OpenAI-style secret keys.
inline constexpr std::string_view kKeyPrefix = "sk-";

// The argument `edit` of token_save.
struct TokenEdit {
  std::optional<int64_t> id;
  std::string name;
  std::string group;
  std::optional<double> limit;
  int64_t expires = -1;
};
// The record check of `edit`: fails with the argument error detail.
Status check_token_edit(const Json& value);
TokenEdit parse_token_edit(const Json& value);

// Readers of one ApiToken with the defaults of the service's list.
int64_t token_id(const Json& token);
// The id when it is an integer in the signed 64-bit range.
std::optional<int64_t> exact_token_id(const Json& token);
int64_t token_status(const Json& token);
int64_t token_expires(const Json& token);
// The key text with the prefix put in front when missing.
std::string with_key_prefix(const std::string& key);

// One key of the account summary: id, name, key, group, note.
Json key_summary(const Json& token);

Result<std::vector<Json>> list_tokens(const Settings& settings, const std::string& login);
Result<std::string> fetch_key(const Settings& settings, const std::string& login, int64_t id);
Result<int64_t> create_token(const Settings& settings, const std::string& login,
                             const std::string& group);
Result<int64_t> save_token(const Settings& settings, const std::string& login,
                           const TokenEdit& edit);
Status set_token_status(const Settings& settings, const std::string& login, int64_t id, bool on);
Status delete_token(const Settings& settings, const std::string& login, int64_t id);
// The groups a new key can go into, in display order.
Result<Json> fetch_groups(const Settings& settings, const std::string& login);
// The `tokens` result: sign, then list.
Result<Json> build_token_list(const Settings& settings, const std::string& login);

// Whether group a sorts before group b.
bool group_order(const std::string& a, const std::string& b);

}  // namespace dure
