#pragma once
// OpenCode: one JSON file in ~/.config/opencode with a provider per key set, the default model and
// the image tool's MCP server.
#include <filesystem>
#include <string>
#include <vector>

#include "clients/writer_ops.h"

namespace dure {

Result<std::string> opencode_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> opencode_read(const WriterContext& ctx);
Result<std::string> opencode_restore(const WriterContext& ctx);
// The image tool's server under "mcp" of the configuration file.
Status install_opencode_mcp(const WriterContext& ctx);

}  // namespace dure
