#pragma once
// OpenCode: one JSON file in ~/.config/opencode with a provider per key set, the default model and
// the image tool's MCP server.
#include <filesystem>
#include <string>
#include <vector>

#include "clients/writer_ops.h"

namespace dure {

Result<std::string> opencode_apply(const std::filesystem::path& home, const Setup& setup);
std::vector<KeyUse> opencode_read(const std::filesystem::path& home);
Result<std::string> opencode_restore(const std::filesystem::path& home);

Status install_opencode_mcp(const std::filesystem::path& home);

}  // namespace dure
