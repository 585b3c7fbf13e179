#pragma once
// DeepSeek Harness: the keys in its credentials file under variable names of the helper's,
// one provider per key set in every profile's cordis.patch.yml, the default model, the image
// tool's item and the activity plug-in; read back and restored.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/formats/yaml_doc.h"
#include "clients/writer_ops.h"

namespace dure {

Result<std::string> dsh_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> dsh_read(const WriterContext& ctx);
Result<std::string> dsh_restore(const WriterContext& ctx);
// The start-up repair: context windows of the helper's models, the image tool's item, in every
// profile.
RepairOp dsh_repair();

// The folder of the harness's profiles.
std::filesystem::path dsh_profiles_folder(const std::filesystem::path& home);
// The "cordis.patch.yml" of every profile folder that has one as a regular file (links followed),
// sorted by path; empty when the folder cannot be read.
std::vector<std::filesystem::path> list_dsh_profiles(const std::filesystem::path& home);

// The locked read, edit and write of one profile. The file is written only when the edit changed
// the document, so an unchanged profile keeps its own layout.
using DshEdit = std::function<Status(YamlValue& document)>;
Status rewrite_dsh_profile(const WriterContext& ctx, const std::filesystem::path& file,
                           const DshEdit& edit);
// The image tool's item in every profile; the first profile that fails ends it with its error.
Status repair_dsh_profiles(const WriterContext& ctx);

// A key of the credentials' refs that the helper owns: at least ten characters, beginning with
// "BRASTONVIK".
bool is_app_env_name(std::string_view name);

// The key set's provider id and its provider entry.
std::pair<std::string, YamlValue> dsh_provider_entry(const WriterContext& ctx, const SetupKey& key);

// The first item of the list that is a mapping whose `id` is the text; when there is none, a new
// mapping {id, name} appended at the end.
YamlValue& yaml_entry_by_id(YamlValue& list, std::string_view id, std::string_view name);

// The file parsed as one YAML document; nothing when it cannot be read or does not parse.
std::optional<YamlValue> read_yaml_file(const std::filesystem::path& path);

// The key a provider entry of the helper's uses, looked up in the credentials document.
std::optional<KeyUse> dsh_key_use(const YamlValue& credentials, const YamlValue& provider);

// Remove the entries whose key is an app provider name, respectively an app env name.
void drop_app_provider_keys(YamlValue& mapping);
void drop_app_env_keys(YamlValue& mapping);

}  // namespace dure
