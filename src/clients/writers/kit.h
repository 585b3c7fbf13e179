#pragma once
// The rules every client writer follows, built once: which providers and model references are
// the helper's, the service's addresses for a key set, replacing the helper's providers while
// keeping the user's, keeping a default the user picked, the default model first, vision to input
// kinds, the restore frame of one JSON file and the hook restore.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/setup_links.h"
#include "clients/writer_context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

// "brastonvik" or "brastonvik-..." (the names provider_id gives). "brastonvikx" is the user's.
bool is_app_provider_name(std::string_view name);
// The provider part of a model reference "<provider>/<model>": the text before its first "/"
// (the whole text without one).
std::string_view model_ref_provider(std::string_view ref);
// The model part: the text after the first "/" (empty without one).
std::string_view model_ref_model(std::string_view ref);
bool is_app_model_ref(std::string_view ref);

// The OpenAI-style base a key set is written with: its official provider's, else the service's
// (the context's API base). The ownership markers look for the same origin, so the writers and
// the markers always agree on what the helper wrote.
std::string openai_base_for(const WriterContext& ctx, const SetupKey& key);
// The Anthropic-style base: its official provider's, else the service's (the API origin).
std::string anthropic_base_for(const WriterContext& ctx, const SetupKey& key);
// Anthropic-style for a Claude-only set, otherwise the OpenAI-style base.
std::string endpoint_for(const WriterContext& ctx, const SetupKey& key);

// The variable a writer keeps a provider's key in: upper case, "-" as "_", then "_API_KEY".
std::string key_env_name(std::string_view provider_id);

// The member as an object: an object stays, a missing member is appended as {}, any other value
// is replaced in its place by {}. A root that is not an object becomes one first.
Json& object_member(Json& object, const std::string& key);
// Likewise for a list.
Json& list_member(Json& object, const std::string& key);
// The member's text, when it is a string.
std::optional<std::string> text_member(const Json& object, const std::string& key);
// The member when it is present (a root that is not an object has none).
const Json* find_member(const Json& object, const std::string& key);

// Removes every member whose key is an app provider name; the others keep their order. Answers
// whether there was one (the client was connected before).
bool remove_app_providers(Json& providers);
// The user's default stays when the client was connected before and the current default names a
// provider of the user's (a text that is not the helper's). `current` is the provider part.
bool keeps_user_default(bool connected, const std::optional<std::string>& current);
// The part of an apply message about the default model.
std::string default_model_note(bool kept, const std::string& default_model);

// The key sets a multi-key client gets: the main set first, then every other set whose provider
// name differs from the main set's.
std::vector<const SetupKey*> writer_list(const Setup& setup);

// The key set's models with its default first; the others keep their order.
std::vector<std::string> default_first(const SetupKey& key);

// ["text", "image"] for a model that sees pictures, ["text"] otherwise.
Json input_kinds(bool vision);

// The clean backup of a file (its newest backup without the helper's marks), as text.
std::optional<std::string> clean_backup_text(const WriterContext& ctx,
                                             const std::filesystem::path& file);

// The restore of one JSON file. A file that cannot be read, or whose text carries none of the
// helper's marks, is left alone (success). Otherwise the text is parsed ("<file> 解析不了：..."
// when it does not parse) and `edit` changes the value with the clean backup at hand. An error of
// `edit` ends it with nothing written; so does an edit that changes nothing. A result with the
// clean copy's content is written as the clean copy's very bytes (the user's layout, spacing and
// final line end); any other result as two-space JSON.
// `also_ours` names backups that carry none of the marks but are still the helper's own writing
// (a client whose settings in official mode name no helper address); the search goes past them.
using JsonRestoreEdit = std::function<Status(Json& root, const std::optional<Json>& clean)>;
using BackupTest = std::function<bool(const Json& backup)>;
Status restore_json_file(const WriterContext& ctx, const std::filesystem::path& file,
                         const JsonRestoreEdit& edit, const BackupTest& also_ours = nullptr);
// The clean copy of a JSON file as it was written and as a value.
struct CleanJson {
  std::string text;
  Json value;
};
// The clean copy of a JSON file, skipping the backups `also_ours` names.
std::optional<CleanJson> clean_json_copy(const WriterContext& ctx,
                                         const std::filesystem::path& file,
                                         const BackupTest& also_ours);
// Whether two values hold the same content: members compared by name in any order, list elements
// in order.
bool same_json_content(const Json& a, const Json& b);

// The error text of a failed step, for the notes an apply message carries.
std::optional<std::string> error_of(const Status& status);

// The hook restore: under an object `hooks`, the helper's handlers leave every event list; an
// emptied list goes unless the clean copy has that event, an emptied `hooks` unless it has hooks.
void restore_app_hooks(Json& settings, const std::optional<Json>& clean);

}  // namespace dure
