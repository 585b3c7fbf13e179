/*
 * Turns setup links into key sets, narrows them to the models picked, and derives the ids and
 * labels they go by. parse_setup_link checks one link; build_setup parses all of them, drops the
 * sets with nothing picked and demands distinct provider ids. add_official_keys and
 * split_claude_keys then take a finished Setup and return a changed one. `main` is an index into
 * the keys, so it is worked out again wherever sets are dropped or split, and default_model is
 * chosen again whenever the model list shrinks.
 */
#include "clients/setup_links.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "platform/form.h"
#include "platform/url.h"

namespace dure {

namespace {

constexpr std::string_view kKeyPrefix = "sk-";
constexpr size_t kMaxModels = 30;
// Counted in code points, not bytes, so a Chinese name may have as many characters as a Latin one.
constexpr size_t kMaxGroupChars = 32;

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool is_valid_model_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  if (!is_ascii_alnum(static_cast<unsigned char>(id[0]))) return false;
  for (unsigned char c : id)
    if (!(is_ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-')) return false;
  return true;
}

bool is_valid_key_body(const std::string& rest) {
  if (rest.size() < 16 || rest.size() > 128) return false;
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); });
}

// The text is decoded first because bytes from 0x80 to 0x9F are ordinary parts of UTF-8
// characters: 国 is E5 9B BD, and a test byte by byte would refuse it.
bool has_control_char(const std::string& text) {
  for (char32_t c : utf8_code_points(text))
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

Result<SetupKey> parse_setup_link(const std::string& text) {
  auto url = parse_any_url(text);
  if (!url || url->scheme != "brastonvik" || url->host != "setup")
    return Result<SetupKey>::fail("不是 Brastonvik 的配置链接");
  // A missing parameter and an empty one look the same from here on.
  auto param = [&](std::string_view name) {
    return query_param(url->query.value_or(""), name).value_or("");
  };

  SetupKey out;
  out.key = param("key");
  // The prefix test has to pass before substr, which throws when its start lies past the end of
  // the text.
  if (out.key.size() < kKeyPrefix.size() || !starts_with(out.key, kKeyPrefix) ||
      !is_valid_key_body(out.key.substr(kKeyPrefix.size())))
    return Result<SetupKey>::fail("令牌格式不对");

  std::string models = param("models");
  size_t start = 0;
  // The bound is inclusive because a trailing comma puts start exactly at the end: for "a," the
  // second round starts at 2, finds an empty piece and stops. Empty pieces are skipped and repeats
  // dropped, so "a,,b,a" gives a and b.
  while (start <= models.size()) {
    size_t comma = models.find(',', start);
    std::string piece = trim_unicode_space(
        models.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) {
      if (!is_valid_model_id(piece)) return Result<SetupKey>::fail("模型名不对：" + piece);
      if (!has(out.models, piece)) out.models.push_back(piece);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Counted after repeats are dropped, so 31 pieces with one repeat still pass.
  if (out.models.empty() || out.models.size() > kMaxModels)
    return Result<SetupKey>::fail("模型要有 1～30 个");

  out.group = param("group");
  if (utf8_code_points(out.group).size() > kMaxGroupChars || has_control_char(out.group))
    return Result<SetupKey>::fail("分组名不对");

  std::string wanted = param("default");
  // A default that is missing or not among the models is no error; the choice falls to
  // pick_default_model, which keeps default_model one of the models.
  out.default_model = has(out.models, wanted) ? wanted : pick_default_model(out.models);
  return out;
}

Result<std::vector<SetupKey>> parse_link_keys(const Link& link) {
  std::vector<SetupKey> keys;
  for (const auto& text : link.get()) {
    auto key = parse_setup_link(text);
    // One bad link fails the whole list; the keys read before it are not returned.
    if (!key) return Result<std::vector<SetupKey>>::fail(key.error());
    keys.push_back(std::move(*key));
  }
  return keys;
}

// The order of kPreferred decides, not the order of the list given. Without a preferred model, the
// first one that is not glm-5.3 or deepseek-v4-pro wins, and those two are taken only when nothing
// else is there; an empty list gives an empty string.
std::string pick_default_model(const std::vector<std::string>& models) {
  static const std::array<const char*, 6> kPreferred = {"deepseek-v4.1-flash", "claude-sonnet-5-5",
                                                        "gpt-6.1-sol",         "kimi-k3.1-pro",
                                                        "glm-5.3-flash",       "qwen3.8-max"};
  for (const char* m : kPreferred)
    if (has(models, m)) return m;
  for (const auto& m : models)
    if (m != "glm-5.3" && m != "deepseek-v4-pro") return m;
  return models.empty() ? std::string() : models.front();
}

Result<Setup> build_setup(const SetupRequest& request) {
  if (request.links.empty()) return Result<Setup>::fail("没有收到配置链接");
  std::vector<SetupKey> parsed;
  for (const auto& text : request.links) {
    // Every link is parsed before the picks are looked at, so a bad link fails the request even if
    // nothing of it was picked.
    auto key = parse_setup_link(text);
    if (!key) return Result<Setup>::fail(key.error());
    parsed.push_back(std::move(*key));
  }
  Setup setup;
  bool main_kept = false;
  for (size_t i = 0; i < parsed.size(); ++i) {
    // Picks belong to links by position; a link without a pick list is left out.
    if (i >= request.picks.size()) continue;
    SetupKey key = parsed[i];
    std::vector<std::string> kept;
    // Walking the link's models keeps their order and ignores a pick the link does not offer.
    for (const auto& m : key.models)
      if (has(request.picks[i], m)) kept.push_back(m);
    if (kept.empty()) continue;
    key.models = kept;
    // The requested default applies to the main set only. The others keep their link's default
    // while it is still picked.
    if (i == request.main && has(kept, request.default_model)) {
      key.default_model = request.default_model;
    } else if (!has(kept, key.default_model)) {
      key.default_model = pick_default_model(kept);
    }
    if (i == request.main) {
      // Taken before the push, so it is the index this set is about to get: with main 1 and link 0
      // dropped, it becomes 0.
      setup.main = setup.keys.size();
      main_kept = true;
    }
    setup.keys.push_back(std::move(key));
  }
  if (!main_kept) setup.main = 0;
  if (setup.keys.empty()) return Result<Setup>::fail("至少勾一个模型");
  // Ids are compared, not group names, because different names can give one id: "VIP" and "vip"
  // both become "brastonvik-vip".
  for (size_t a = 0; a < setup.keys.size(); ++a)
    for (size_t b = a + 1; b < setup.keys.size(); ++b)
      if (provider_id(setup.keys[a]) == provider_id(setup.keys[b]))
        return Result<Setup>::fail("选了两个同分组的令牌，同一个分组选一个就够了");
  return setup;
}

SetupKey official_key(const OfficialProvider& provider, const std::string& key) {
  SetupKey out;
  out.key = key;
  for (const auto& [service, own] : provider.models)
    if (!has(out.models, own)) out.models.push_back(own);
  out.default_model = out.models.empty() ? std::string() : out.models.front();
  // Only the address is kept, so the provider must outlive the key and its copies.
  out.official = &provider;
  return out;
}

Setup add_official_keys(Setup setup, const std::map<std::string, std::string>& keys) {
  for (const auto& provider : official_providers()) {
    auto it = keys.find(provider.id);
    // Appended at the end, so `main` still points at the same set.
    if (it != keys.end()) setup.keys.push_back(official_key(provider, it->second));
  }
  return setup;
}

std::string provider_id(const SetupKey& key) {
  if (key.official) return "brastonvik-official-" + key.official->id;
  std::string id = "brastonvik";
  if (!key.group.empty()) {
    const std::string& g = key.group;
    // The first match wins in both chains. "国模平价" gives "brastonvik-cn-value", and "满血" alone
    // gives "brastonvik-pro".
    std::string region = contains(g, "国模") ? "cn" : contains(g, "国外") ? "intl" : "";
    std::string tier = contains(g, "平价")   ? "value"
                       : contains(g, "满血") ? "pro"
                       : contains(g, "特价") ? "lite"
                                             : "";
    std::string suffix;
    if (!region.empty() || !tier.empty()) {
      suffix = region;
      if (!tier.empty()) suffix += (suffix.empty() ? "" : "-") + tier;
    } else {
      // Other names keep only their ASCII letters and digits, lowercased: "VIP 2" gives "vip2".
      for (unsigned char c : g)
        if (is_ascii_alnum(c))
          suffix += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (suffix.empty()) {
        // With no ASCII letter or digit left, a 32-bit hash of the name's bytes stands in, so the
        // same name gets the same eight hex digits each time. The unsigned multiplication wraps by
        // definition.
        uint32_t h = 2166136261u;
        for (unsigned char c : g) {
          h ^= c;
          h *= 16777619u;
        }
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", h);
        suffix = buf;
      }
    }
    id += "-" + suffix;
  }
  // Both halves made by split_claude_keys carry the same group; this suffix keeps their ids apart.
  if (key.claude) id += "-claude";
  return id;
}

std::string provider_label(const SetupKey& key) {
  if (key.official) return "Brastonvik 备用 · " + key.official->name + " 官方";
  std::string label = key.group.empty() ? "Brastonvik" : "Brastonvik " + key.group;
  if (key.claude) label += " · Claude";
  return label;
}

std::string join_key_labels(const std::vector<SetupKey>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? "、" : "") + provider_label(keys[i]);
  return out;
}

std::string key_sets_summary(const std::vector<SetupKey>& keys) {
  // A single set needs no summary, so the text is empty.
  if (keys.size() <= 1) return {};
  std::string groups;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A set without a group (an official provider's, or the service's default group) is named
    // the way its label names it, so that no entry of the list is empty.
    const SetupKey& key = keys[i];
    std::string name = key.official        ? key.official->name + " 官方"
                       : key.group.empty() ? std::string("Brastonvik")
                                           : key.group;
    groups += (i ? "、" : "") + name;
  }
  return "（" + std::to_string(keys.size()) + " 套：" + groups + "）";
}

Setup split_claude_keys(const Setup& setup) {
  Setup out;
  std::optional<size_t> main;
  for (size_t i = 0; i < setup.keys.size(); ++i) {
    const SetupKey& key = setup.keys[i];
    std::vector<std::string> plain, claude;
    for (const auto& m : key.models) (is_claude_model(m) ? claude : plain).push_back(m);
    // The plain part comes first, and an empty part adds no set. If key 0 holds both kinds and key
    // 1, the main one, only plain models, the result has three sets and main becomes 2.
    for (bool is_claude : {false, true}) {
      const auto& part = is_claude ? claude : plain;
      if (part.empty()) continue;
      SetupKey k = key;
      k.models = part;
      k.claude = is_claude;
      k.default_model = has(part, key.default_model) ? key.default_model : pick_default_model(part);
      // The main set follows the part of the old main key that holds its default.
      if (i == setup.main && !main && has(part, key.default_model)) main = out.keys.size();
      out.keys.push_back(std::move(k));
    }
  }
  // Falls back to the first set when no part matched the old main key's default.
  out.main = main.value_or(0);
  return out;
}

}  // namespace dure
