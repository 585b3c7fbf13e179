/*
 * Holds the shared decisions behind the client writers: whose provider a name is, which address a
 * key set is written with, and how one JSON file is put back. Ownership starts at
 * is_app_provider_name; the tests on model references, the removal of providers and the
 * kept-default rule go through it. In a restore, restore_json_file looks for a clean backup, lets
 * the caller's edit change the parsed value, then writes the backup's bytes, new JSON or nothing.
 * No state is kept between calls; the JSON helpers change the caller's value in place.
 */
#include "clients/writers/kit.h"

#include <algorithm>

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "clients/markers.h"

namespace dure {

namespace fs = std::filesystem;

bool is_app_provider_name(std::string_view name) {
  constexpr std::string_view kName = "brastonvik";
  if (name == kName) return true;
  // The length test must come first: it makes the index just past the name valid.
  return name.size() > kName.size() && name.substr(0, kName.size()) == kName &&
         name[kName.size()] == '-';
}

// Without a slash, find gives npos and substr returns the whole text. The result is a view into
// the caller's text and must not outlive it.
std::string_view model_ref_provider(std::string_view ref) { return ref.substr(0, ref.find('/')); }

std::string_view model_ref_model(std::string_view ref) {
  // Only the first slash splits, so "p/a/b" has the provider "p" and the model "a/b".
  size_t slash = ref.find('/');
  return slash == std::string_view::npos ? std::string_view() : ref.substr(slash + 1);
}

bool is_app_model_ref(std::string_view ref) {
  return is_app_provider_name(model_ref_provider(ref));
}

std::string openai_base_for(const WriterContext& ctx, const SetupKey& key) {
  return key.official ? key.official->base : ctx.api.openai();
}

std::string anthropic_base_for(const WriterContext& ctx, const SetupKey& key) {
  return key.official ? key.official->anthropic : ctx.api.anthropic();
}

std::string endpoint_for(const WriterContext& ctx, const SetupKey& key) {
  return key.claude ? anthropic_base_for(ctx, key) : openai_base_for(ctx, key);
}

// "p-two" gives "P_TWO_API_KEY". Only ASCII letters are raised; digits, dots and other bytes pass
// unchanged.
std::string key_env_name(std::string_view provider_id) {
  std::string out;
  for (char c : provider_id) {
    if (c == '-') {
      out += '_';
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out += c;
    }
  }
  return out + "_API_KEY";
}

// The reference points into the caller's tree, so writes through it land there. A value of another
// type is lost, even the root, which is why opencode_apply and pi_apply refuse a root that is not
// an object beforehand.
Json& object_member(Json& object, const std::string& key) {
  if (!object.is_object()) object = Json::object();
  Json& member = object[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

Json& list_member(Json& object, const std::string& key) {
  if (!object.is_object()) object = Json::object();
  Json& member = object[key];
  if (!member.is_array()) member = Json::array();
  return member;
}

const Json* find_member(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const std::string& key) {
  const Json* member = find_member(object, key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

bool remove_app_providers(Json& providers) {
  if (!providers.is_object()) return false;
  bool had = false;
  for (auto it = providers.begin(); it != providers.end();) {
    if (is_app_provider_name(it.key())) {
      had = true;
      it = providers.erase(it);
    } else {
      ++it;
    }
  }
  return had;
}

// On a first connection the helper's default wins even over a user's choice: (false, "other")
// gives false, (true, "other") gives true, and (true, none) gives false.
bool keeps_user_default(bool connected, const std::optional<std::string>& current) {
  return connected && current && !is_app_provider_name(*current);
}

std::string default_model_note(bool kept, const std::string& default_model) {
  return kept ? "默认模型还是你原来选的" : "默认模型 " + default_model;
}

// The pointers refer into `setup`, which must outlive the list. A main index past the end makes
// at() throw.
std::vector<const SetupKey*> writer_list(const Setup& setup) {
  const SetupKey& main = setup.keys.at(setup.main);
  const std::string main_id = provider_id(main);
  std::vector<const SetupKey*> out{&main};
  for (size_t i = 0; i < setup.keys.size(); ++i)
    if (i != setup.main && provider_id(setup.keys[i]) != main_id) out.push_back(&setup.keys[i]);
  return out;
}

// Models a, b, c with default b give b, a, c. A default that is not among the models is not added,
// and one listed twice comes out once.
std::vector<std::string> default_first(const SetupKey& key) {
  std::vector<std::string> out;
  if (std::find(key.models.begin(), key.models.end(), key.default_model) != key.models.end())
    out.push_back(key.default_model);
  for (const auto& m : key.models)
    if (m != key.default_model) out.push_back(m);
  return out;
}

Json input_kinds(bool vision) {
  return vision ? Json::array({"text", "image"}) : Json::array({"text"});
}

std::optional<std::string> clean_backup_text(const WriterContext& ctx, const fs::path& file) {
  return find_clean_backup(list_backups(file), ctx.api.anthropic());
}

std::optional<CleanJson> clean_json_copy(const WriterContext& ctx, const fs::path& file,
                                         const BackupTest& also_ours) {
  for (const fs::path& backup : list_backups(file)) {
    Result<std::string> text = read_config_text(backup, "");
    if (!text || has_app_marker(*text, ctx.api.anthropic())) continue;
    Result<Json> parsed = parse_json_text(*text);
    if (!parsed) return std::nullopt;
    // An empty std::function must not be called, so the test is skipped when the caller passed
    // none.
    if (also_ours && also_ours(*parsed)) continue;
    return CleanJson{std::move(*text), std::move(*parsed)};
  }
  return std::nullopt;
}

// Equal sizes and a match in b for each member of a are enough, since member names are unique; no
// second pass from b to a is needed.
bool same_json_content(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json_content(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_json_content(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

Status restore_json_file(const WriterContext& ctx, const fs::path& file,
                         const JsonRestoreEdit& edit, const BackupTest& also_ours) {
  Result<std::string> text = read_config_text(file, "{}");
  // The marks are looked for in the raw text before parsing, so a broken file without them ends in
  // success and not in a parse error.
  if (!text || !has_app_marker(*text, ctx.api.anthropic())) return {};
  std::optional<CleanJson> clean = clean_json_copy(ctx, file, also_ours);
  Result<Json> root = parse_json_text(*text);
  if (!root) return Status::fail(parse_failure_text(file, root.error()));
  // The edit works on the value in place, so this copy is what later shows whether it changed
  // anything.
  const Json before = *root;
  if (Status edited = edit(*root, clean ? std::optional<Json>(clean->value) : std::nullopt);
      !edited)
    return edited;
  if (clean && same_json_content(*root, clean->value))
    return write_config_file(file, clean->text, ctx);
  if (same_json_content(*root, before)) return {};
  return save_json_config(file, *root, ctx);
}

std::optional<std::string> error_of(const Status& status) {
  if (status) return std::nullopt;
  return status.error();
}

void restore_app_hooks(Json& settings, const std::optional<Json>& clean) {
  if (!settings.is_object()) return;
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return;
  const Json* old_hooks = clean ? find_member(*clean, "hooks") : nullptr;
  for (auto it = hooks->begin(); it != hooks->end();) {
    if (it->is_array()) strip_app_hooks(*it);
    const bool kept_by_user = old_hooks && find_member(*old_hooks, it.key());
    // An event whose list is now empty goes, unless the clean copy names that event. erase gives
    // the next position, so the loop must not step again after it.
    it = it->is_array() && it->empty() && !kept_by_user ? hooks->erase(it) : std::next(it);
  }
  if (hooks->empty() && !old_hooks) settings.erase(hooks);
}

}  // namespace dure
