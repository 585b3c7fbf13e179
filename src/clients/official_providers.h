#pragma once
// The four official providers a client can be switched to with a key of the user's own.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

struct OfficialProvider {
  std::string id;         // "deepseek", "zhipu", "kimi", "qwen"
  std::string name;       // display name
  std::string base;       // OpenAI-style API base
  std::string anthropic;  // Anthropic-style API base
  std::string console;    // page where the user makes a key
  // Service model -> the provider's own model, in table order.
  std::vector<std::pair<std::string, std::string>> models;
};

// The table, in the order every caller walks it: deepseek, zhipu, kimi, qwen.
const std::vector<OfficialProvider>& official_providers();
// The row whose id is exactly the given one.
const OfficialProvider* find_official_provider(const std::string& id);
// The row that maps the service model, if any.
const OfficialProvider* official_provider_for_model(const std::string& service_model);

// The row's OpenAI-style base with the origin the settings give for it, where the user's key is
// checked; the row's own base when the settings give none.
std::string official_check_base(const OfficialProvider& provider, const Settings& settings);

// "official.json" in the app data directory: the user's key at each provider and the provider
// the clients are switched to (none while they use the service).
struct Officials {
  std::map<std::string, std::string> keys;
  std::optional<std::string> on;
  // What this reading does not understand, written back as it was (it may be the user's or a
  // later version's): the members of "keys" whose values are not texts, and the members of the
  // file besides "keys" and "on".
  Json other_keys = Json::object();
  Json other_members = Json::object();
  bool operator==(const Officials&) const = default;
};

// Every reading counts a file it cannot take whole as "not understood": a failed read, text that
// is not a JSON object, or "keys" that is not an object. Such a file must never be written over,
// since it may hold the user's keys in a form this reading misses.

// Empty when the file is missing or not understood. `unreadable`, when given, is set when the file
// exists but is not understood.
Officials read_officials(const std::filesystem::path& data_dir, bool* unreadable = nullptr);
// The same, but a file that exists and is not understood is an error text naming the file: what
// must be written back may not start from an empty reading of the user's keys.
Result<Officials> load_officials(const std::filesystem::path& data_dir);
// Writes the file whole, compact, 0600, atomically; answers the system's error text on failure.
Status write_officials(const std::filesystem::path& data_dir, const Officials& officials);
// The keys whose values are texts and "on" when it is a text; every other member is kept aside.
// A file that holds "keys" more than once has the keys of each, a later one over an earlier one
// of the same provider. Fails when the text is not understood (see above).
Result<Officials> parse_officials(const std::string& text);
Json serialize_officials(const Officials& officials);

}  // namespace dure
