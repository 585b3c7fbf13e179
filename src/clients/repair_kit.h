#pragma once
// What the clients' start-up repair steps share: the context window earlier versions wrote for
// every model outside the table and the rule that replaces it, a JSON file rewritten only when an
// edit changed it, and the text tests that decide whether a step has anything to do.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/formats/yaml_doc.h"
#include "clients/writer_context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

inline constexpr uint64_t kOldDefaultWindow = 1024000;

// Reads a JSON file; when it is there and parses, edits a copy and writes it back only when the
// edit changed it. A missing or broken file is success, untouched.
Status update_json_file(const WriterContext& ctx, const std::filesystem::path& path,
                        const std::function<void(Json&)>& edit);

// A step's problems: its error text, or none.
std::vector<std::string> problems_of(const Status& status);

// The context-window rule: the number at each path that still holds the old default 1024000 gets
// the model's own window, when the model has one. The model's name is the entry's text at name_key.
void fix_context_window(Json& entry, const std::string& name_key,
                        const std::vector<std::string>& paths);
// The same rule for the integer under `key` of a YAML model mapping; sets `changed` when it
// replaced it.
void fix_yaml_context_window(YamlValue& model, std::string_view key, const std::string& name,
                             bool& changed);
// The mapping's member when it is of that kind (a tag counts as the value under it).
YamlValue* yaml_member(YamlValue& map, std::string_view key, YamlValue::Kind kind);

// The file's text, when it is there and reads as UTF-8.
std::optional<std::string> file_text(const std::filesystem::path& path);
bool file_holds(const std::filesystem::path& path, std::string_view needle);

}  // namespace dure
