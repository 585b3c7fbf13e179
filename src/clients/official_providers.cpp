/*
 * Holds the table of official providers and reads and writes the record of the user's keys for
 * them. The lookup functions hand out pointers into that one table, so a provider can be compared
 * by address elsewhere. A record goes from load_officials through parse_officials into an
 * Officials value, and back through serialize_officials and write_officials. What parsing cannot
 * interpret travels along in other_keys and other_members, so a read followed by a write does not
 * drop it. Since a write replaces the whole file, the value written must come from a load that
 * succeeded.
 */
#include "clients/official_providers.h"

#include "clients/config_files.h"
#include "clients/state_files.h"
#include "platform/safe_files.h"

namespace dure {

const std::vector<OfficialProvider>& official_providers() {
  // Built on the first call and never freed, so pointers to its rows stay valid until the process
  // ends.
  static const auto* table = new std::vector<OfficialProvider>{
      {"deepseek",
       "DeepSeek",
       "https://api.deepseek.com/v1",
       "https://api.deepseek.com/anthropic",
       "https://platform.deepseek.com/api_keys",
       {{"deepseek-v4.1-flash", "deepseek-flash"},
        {"deepseek-flash", "deepseek-flash"},
        {"deepseek-v4-pro", "deepseek-v4-pro"}}},
      {"zhipu",
       "智谱",
       "https://open.bigmodel.cn/api/paas/v4",
       "https://open.bigmodel.cn/api/anthropic",
       "https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys",
       {{"glm-5.3", "glm-5.3"}, {"glm-5.3-flash", "glm-5.3-flash"}}},
      {"kimi",
       "Kimi",
       "https://api.moonshot.cn/v1",
       "https://api.moonshot.cn/anthropic",
       "https://platform.moonshot.cn/console/api-keys",
       {{"kimi-k3", "kimi-k3"}, {"kimi-k3.1-pro", "kimi-k3.1-pro"}}},
      {"qwen",
       "千问",
       "https://dashscope.aliyuncs.com/compatible-mode/v1",
       "https://dashscope.aliyuncs.com/apps/anthropic",
       "https://bailian.console.aliyun.com/?tab=model#/api-key",
       {{"qwen3.8-max", "qwen3.8-max"}, {"qwen3.8-flash", "qwen3.8-flash"}}},
  };
  return *table;
}

const OfficialProvider* find_official_provider(const std::string& id) {
  for (const auto& p : official_providers())
    if (p.id == id) return &p;
  return nullptr;
}

const OfficialProvider* official_provider_for_model(const std::string& service_model) {
  // Compares the service's name, the left of each pair: "deepseek-v4.1-flash" finds the deepseek
  // row. The first row that matches wins, so a service model should stand under one provider.
  for (const auto& p : official_providers())
    for (const auto& [service, own] : p.models)
      if (service == service_model) return &p;
  return nullptr;
}

std::string official_check_base(const OfficialProvider& provider, const Settings& settings) {
  static const std::map<std::string, std::string Settings::*> origins = {
      {"deepseek", &Settings::official_origin_deepseek},
      {"zhipu", &Settings::official_origin_zhipu},
      {"kimi", &Settings::official_origin_kimi},
      {"qwen", &Settings::official_origin_qwen},
  };
  auto it = origins.find(provider.id);
  // A provider without an entry in origins, or with an empty setting, is checked at its own base.
  if (it == origins.end() || (settings.*(it->second)).empty()) return provider.base;
  // The row's base is "https://host/path"; its path stays, the origin is the setting's.
  const std::string& base = provider.base;
  std::size_t scheme = base.find("://");
  std::size_t path = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  std::string origin = settings.*(it->second);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + (path == std::string::npos ? std::string() : base.substr(path));
}

Result<Officials> parse_officials(const std::string& text) {
  // Each "keys" member as it is read: a later one of the same name replaces the earlier in the
  // value, and the earlier may hold keys the later lacks.
  std::vector<Json> key_sets;
  std::string member;
  const Json::parser_callback_t each_part = [&](int depth, Json::parse_event_t event, Json& part) {
    // Depth 1 is a direct member of the outermost object; a "keys" nested deeper is not collected.
    // Returning true keeps each part in the parsed value.
    if (depth != 1) return true;
    if (event == Json::parse_event_t::key) {
      member = part.get<std::string>();
    } else if (member == "keys" &&
               (event == Json::parse_event_t::value || event == Json::parse_event_t::object_end ||
                event == Json::parse_event_t::array_end)) {
      // Copied once the value is complete; the start events of objects and arrays are passed over
      // because nothing is in them yet. Scalars are collected too, so that "keys": null is refused
      // below.
      key_sets.push_back(part);
    }
    return true;
  };
  Result<Json> parsed = read_outside_json(text, each_part);
  if (!parsed || !parsed->is_object()) return Result<Officials>::fail("格式不认识");
  Officials out;
  Json keys = Json::object();
  // Later sets overwrite earlier ones id by id: {"kimi":"a","qwen":"b"} followed by {"kimi":"c"}
  // gives kimi "c" and qwen "b". With no "keys" member the loop does nothing and the result has no
  // keys.
  for (const Json& set : key_sets) {
    if (!set.is_object()) return Result<Officials>::fail("格式不认识");
    for (const auto& [id, key] : set.items()) keys[id] = key;
  }
  for (const auto& [id, key] : keys.items()) {
    if (key.is_string()) {
      out.keys[id] = key.get<std::string>();
    } else {
      out.other_keys[id] = key;
    }
  }
  for (const auto& [name, value] : parsed->items()) {
    if (name == "on") {
      // An "on" that is not a text reads as no provider, and the next write puts null there.
      if (value.is_string()) out.on = value.get<std::string>();
    } else if (name != "keys") {
      out.other_members[name] = value;
    }
  }
  return out;
}

Json serialize_officials(const Officials& officials) {
  Json keys = Json::object();
  for (const auto& [id, key] : officials.keys) keys[id] = key;
  // A key the user gave since replaces what stood there; the rest goes back as it was.
  for (const auto& [id, value] : officials.other_keys.items())
    if (!officials.keys.count(id)) keys[id] = value;
  Json out = Json::object();
  out["keys"] = std::move(keys);
  out["on"] = officials.on ? Json(*officials.on) : Json(nullptr);
  // The two names are skipped so that a member kept aside cannot replace the values composed
  // above.
  for (const auto& [name, value] : officials.other_members.items())
    if (name != "keys" && name != "on") out[name] = value;
  return out;
}

namespace {

std::string not_understood(const std::string& why) {
  return "official.json 读不了（" + why + "），没动它，里面记着的官方 key 还在";
}

}  // namespace

Result<Officials> load_officials(const std::filesystem::path& data_dir) {
  StateFile f = read_state_file(data_dir / "official.json");
  if (f.state == StateRead::Unreadable) return Result<Officials>::fail(not_understood(f.error));
  // A file that is not there is a normal start with no keys, not an error.
  if (f.state != StateRead::Ok) return Officials{};
  auto parsed = parse_officials(f.text);
  if (!parsed) return Result<Officials>::fail(not_understood(parsed.error()));
  return parsed;
}

Officials read_officials(const std::filesystem::path& data_dir, bool* unreadable) {
  auto loaded = load_officials(data_dir);
  // Written on success as well, as false, so the caller need not initialise it.
  if (unreadable) *unreadable = !loaded;
  return loaded ? std::move(*loaded) : Officials{};
}

Status write_officials(const std::filesystem::path& data_dir, const Officials& officials) {
  const std::filesystem::path file = data_dir / "official.json";
  Status written = write_private_file(file, to_json_text(serialize_officials(officials)));
  if (!written) return Status::fail(file_failure_text(file, kCannotWrite, written.error()));
  return written;
}

}  // namespace dure
