#pragma once
// DeepSeek Harness: the keys in ~/.dsh/.credentials.yaml under variable names of the helper's,
// one provider per key set in every profile's cordis.patch.yml, the default model, the image
// tool's item and the activity plug-in; read back and restored.
#include <filesystem>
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
