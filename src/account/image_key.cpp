/*
 * Finds or creates the key for image generation and keeps it in one process-wide slot. image_key
 * lists the tokens, lets find_image_token choose, and fills the slot only after the full key has
 * arrived. forget_image_key empties the slot under the same mutex, which forces a new lookup.
 */
#include "account/image_key.h"

#include <mutex>
#include <optional>

#include "account/api.h"
#include "account/tokens.h"

namespace dure {

namespace {

struct ImageKeyCache {
  std::mutex mu;  // held for the whole lookup, service calls included
  // None means nothing is cached; key has a meaning only while this is set.
  std::optional<std::string> login;
  std::string key;
};

ImageKeyCache& cache() {
  // Never deleted, so a thread still running while the process exits finds the mutex alive.
  static auto* slot = new ImageKeyCache;
  return *slot;
}

bool named_by_us(const Json& token) {
  auto name = token.find("name");
  return name != token.end() && name->is_string() &&
         name->get_ref<const std::string&>().rfind("DUre-", 0) == 0;
}

}  // namespace

// Example, all enabled and in the group: "DUre-a" with id 7 is taken first, "x" with id 9 loses on
// its name, then "DUre-b" with id 8 replaces 7.
std::optional<size_t> find_image_token(const std::vector<Json>& tokens) {
  std::optional<size_t> best;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Json& t = tokens[i];
    if (!t.is_object()) continue;
    auto group = t.find("group");
    if (group == t.end() || !group->is_string() || *group != kImageGroup) continue;
    if (token_status(t) != 1) continue;
    if (best) {
      const Json& b = tokens[*best];
      bool ours = named_by_us(t), best_ours = named_by_us(b);
      if (ours != best_ours) {
        if (!ours) continue;
      } else {
        auto id = exact_token_id(t), best_id = exact_token_id(b);
        // A missing or non-integer id ranks below every integer id; equal ranks: the later one.
        if (best_id && (!id || *id < *best_id)) continue;
      }
    }
    best = i;
  }
  return best;
}

Result<std::string> image_key(const Settings& settings, const std::string& login) {
  ImageKeyCache& c = cache();
  std::lock_guard<std::mutex> hold(c.mu);
  // There is one slot, so a call with another login misses and, on success, replaces the entry.
  if (c.login && *c.login == login) return c.key;
  auto list = list_tokens(settings, login);
  if (!list) return Result<std::string>::fail(list.error());
  int64_t id = 0;
  if (auto pick = find_image_token(*list)) {
    id = token_id((*list)[*pick]);
  } else {
    auto made = create_token(settings, login, kImageGroup);
    if (!made) return Result<std::string>::fail(made.error());
    id = *made;
  }
  auto key = fetch_key(settings, login, id);
  if (!key) return key;
  c.login = login;
  c.key = *key;
  return key;
}

void forget_image_key(const std::string& key) {
  ImageKeyCache& c = cache();
  std::lock_guard<std::mutex> hold(c.mu);
  if (c.login && c.key == key) {
    c.login.reset();
    c.key.clear();
  }
}

}  // namespace dure
