// The one YAML helper that writes a file; kept apart so the pure helpers need no file layer.
#include "clients/config_files.h"
#include "clients/yaml_helpers.h"

namespace dure {

Status merge_hermes_yaml_text(const std::filesystem::path& path, std::string_view text,
                              const YamlValue& root) {
  const auto merged = merge_hermes_yaml(text, root);
  if (!merged.ok()) return Status::fail(merged.error());
  return write_config_file(path, *merged);
}

}  // namespace dure
