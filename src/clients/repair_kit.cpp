/*
 * Small helpers that the repair steps build on, written so that an absent file, member or name
 * means nothing to do and is no error. The two context-window functions apply one rule to JSON and
 * YAML: only a number still equal to the old default is replaced, so a value set by hand stays.
 * JSON edits run on a copy inside update_json_file, which decides by comparison whether to save.
 */
#include "clients/repair_kit.h"

#include "clients/config_files.h"
#include "clients/model_facts.h"
#include "clients/writers/kit.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

bool is_old_default(const Json& v) {
  // A number stored as floating point does not count as the old default and is left alone.
  if (v.is_number_unsigned()) return v.get<uint64_t>() == kOldDefaultWindow;
  if (v.is_number_integer()) return v.get<int64_t>() == static_cast<int64_t>(kOldDefaultWindow);
  return false;
}

}  // namespace

Status update_json_file(const WriterContext& ctx, const fs::path& path,
                        const std::function<void(Json&)>& edit) {
  std::optional<Json> value = read_json_file(path);
  if (!value) return Status();
  Json copy = *value;
  edit(copy);
  // The comparison is by value, so an edit that sets what was already there causes no write.
  if (copy == *value) return Status();
  return save_json_config(path, copy, ctx);
}

std::vector<std::string> problems_of(const Status& status) {
  if (status) return {};
  return {status.error()};
}

void fix_context_window(Json& entry, const std::string& name_key,
                        const std::vector<std::string>& paths) {
  std::optional<std::string> name = text_member(entry, name_key);
  if (!name) return;
  const uint64_t window = context_window_for(*name);
  if (window == kOldDefaultWindow) return;
  for (const std::string& p : paths) {
    const Json::json_pointer at(p);
    // The contains test must come first: operator[] with a pointer on a non-const value adds a
    // missing member, which update_json_file would then see as a change.
    if (entry.contains(at) && is_old_default(entry[at])) entry[at] = window;
  }
}

void fix_yaml_context_window(YamlValue& model, std::string_view key, const std::string& name,
                             bool& changed) {
  YamlValue* value = model.find(key);
  if (!value) return;
  std::optional<int64_t> n = value->as_int();
  if (!n || *n != static_cast<int64_t>(kOldDefaultWindow)) return;
  uint64_t window = context_window_for(name);
  // Leaving here keeps `changed` as the caller passed it, since 1024000 would only replace itself.
  if (window == kOldDefaultWindow) return;
  *value = YamlValue::integer(static_cast<int64_t>(window));
  changed = true;
}

YamlValue* yaml_member(YamlValue& map, std::string_view key, YamlValue::Kind kind) {
  if (!map.is_mapping()) return nullptr;
  YamlValue* v = map.find(key);
  return v && v->kind() == kind ? v : nullptr;
}

std::optional<std::string> file_text(const fs::path& path) {
  Result<std::string> text = read_config_text(path, "");
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool file_holds(const fs::path& path, std::string_view needle) {
  std::optional<std::string> text = file_text(path);
  return text && text->find(needle) != std::string::npos;
}

}  // namespace dure
