#pragma once
// OpenCode: one JSON file in its folder with a provider per key set, the default model and
// the image tool's MCP server.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/writer_ops.h"

namespace dure {

Result<std::string> opencode_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> opencode_read(const WriterContext& ctx);
Result<std::string> opencode_restore(const WriterContext& ctx);
// The image tool's server under "mcp" of the configuration file.
Status install_opencode_mcp(const WriterContext& ctx);
// The start-up repair: the image tool's entry.
RepairOp opencode_repair();

// The configuration file: the first regular file among "opencode.jsonc", "opencode.json",
// "config.json" in OpenCode's folder, else the path of "opencode.json".
std::filesystem::path opencode_config_path(const std::filesystem::path& home);
// The same, only when that file exists as a regular file.
std::optional<std::filesystem::path> existing_opencode_config(const std::filesystem::path& home);

}  // namespace dure
