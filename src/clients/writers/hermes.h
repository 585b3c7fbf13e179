#pragma once
// Hermes: its config.yaml, a provider per key set, the model section and the image tool's
// MCP server; the user's other lines are kept as they stand.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/formats/yaml_doc.h"
#include "clients/writer_ops.h"

namespace dure {

Result<std::string> hermes_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> hermes_read(const WriterContext& ctx);
Result<std::string> hermes_restore(const WriterContext& ctx);
// The start-up repair: context windows of the helper's models, the image tool's entry.
RepairOp hermes_repair();

// A provider name of the helper's, with or without Hermes's "custom:" in front.
bool is_app_hermes_provider(std::string_view text);
// One provider entry to the key it carries.
std::optional<KeyUse> hermes_key_use(const YamlValue& entry);

}  // namespace dure
