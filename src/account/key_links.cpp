/*
 * Builds setup links that carry a token's key, its usable chat models and its group.
 * build_setup_link uses the login for the token list and the full key, then the key itself as the
 * bearer for the model list. collect_setup_links repeats this for the ids in their given order.
 */
#include "account/key_links.h"

#include "account/api.h"
#include "account/tokens.h"
#include "clients/setup_links.h"
#include "platform/form.h"

namespace dure {

std::optional<std::string> next_chat_model_id(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return std::nullopt;
  const std::string& s = id->get_ref<const std::string&>();
  // "gpt-image-1" is dropped because "-image" counts anywhere in the id; "nano-banana" counts only
  // at the start.
  if (s.find("-image") != std::string::npos || s.rfind("nano-banana", 0) == 0) return std::nullopt;
  return s;
}

// An answer without a "data" list is still a success with no ids; the caller uses the status to
// tell why.
Result<KeyModels> list_key_models(const Settings& settings, const std::string& key) {
  HttpRequest req;
  req.url = settings.api_base.openai() + "/models";
  req.headers.emplace_back("Authorization", "Bearer " + key);
  auto answer = read_api_json(shared_agent().send(req));
  if (!answer) return Result<KeyModels>::fail(answer.error());
  KeyModels out;
  out.status = answer->status;
  const Json& v = answer->value;
  if (v.is_object()) {
    auto data = v.find("data");
    if (data != v.end() && data->is_array())
      for (const auto& item : *data)
        if (auto id = next_chat_model_id(item)) out.ids.push_back(*id);
  }
  return out;
}

Result<std::string> build_setup_link(const Settings& settings, const std::string& login,
                                     int64_t id) {
  auto list = list_tokens(settings, login);
  if (!list) return Result<std::string>::fail(list.error());
  std::string group;
  for (const auto& t : *list) {
    // A token without an integer id never matches. When no entry matches, the group stays empty
    // and the link is still built.
    if (exact_token_id(t) == id) {
      group = json_str_or_empty(t.value("group", Json()));
      break;
    }
  }
  auto key = fetch_key(settings, login, id);
  if (!key) return Result<std::string>::fail(key.error());
  auto models = list_key_models(settings, *key);
  if (!models) {
    // The key was the bearer here, so EXPIRED speaks of the key, not the login. Passed on
    // unchanged, it would make call_with_relogin_retry sign the user out.
    if (models.error() == EXPIRED) return Result<std::string>::fail("这个令牌用不了了，换一个");
    return Result<std::string>::fail(models.error());
  }
  std::vector<std::string> kept;
  for (const auto& m : models->ids) {
    if (!is_valid_model_id(m)) continue;
    kept.push_back(m);
    // The cap counts valid ids only, in the order the service listed them.
    if (kept.size() == 30) break;
  }
  if (kept.empty()) {
    if (models->status == 200) return Result<std::string>::fail("这个令牌没有能用的模型");
    return Result<std::string>::fail("模型列表拿不到（" + std::to_string(models->status) + "）");
  }
  std::string joined;
  for (const auto& m : kept) joined += (joined.empty() ? "" : ",") + m;
  return "brastonvik://setup?key=" + form_encode(*key) + "&models=" + form_encode(joined) +
         "&group=" + form_encode(group);
}

Result<std::vector<std::string>> collect_setup_links(const Settings& settings,
                                                     const std::string& login,
                                                     const std::vector<int64_t>& ids) {
  // All or nothing: the first failing id discards the links built so far.
  std::vector<std::string> links;
  for (int64_t id : ids) {
    auto link = build_setup_link(settings, login, id);
    if (!link) return Result<std::vector<std::string>>::fail(link.error());
    links.push_back(*link);
  }
  return links;
}

}  // namespace dure
