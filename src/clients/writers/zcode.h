#pragma once
// ZCode: providers, model rules and the default model in the provider configuration of its data
// directory; the agent's image-tool MCP server and task-progress hooks in the agent's own
// configuration file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_ops.h"
#include "platform/json.h"

namespace dure {

Result<std::string> zcode_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> zcode_read(const WriterContext& ctx);
Result<std::string> zcode_restore(const WriterContext& ctx);
// The start-up repair: old reasoning expressions and context windows of the helper's providers,
// hooks on the tool-use events, the image tool's entry.
RepairOp zcode_repair();

// ZCode's data directory: the one its settings file names under "dataBaseDir" (a relative one
// taken under the home folder), else the default one in the home folder. Never fails.
std::filesystem::path zcode_data_dir(const std::filesystem::path& home);

// Put the image tool's server, or the task-progress hooks, into the agent's configuration file.
Status install_zcode_mcp(const WriterContext& ctx);
Status install_zcode_hooks(const WriterContext& ctx);

// The same two edits on the parsed file (an object). The hook edit refuses, changing nothing, when
// the user has hooks of their own while ZCode's hooks are switched off.
void put_zcode_mcp(Json& agent_config);
Status put_zcode_hooks(Json& agent_config);

// The expression ZCode evaluates with the chosen reasoning level, for a Claude-only provider's
// models and for the others.
inline constexpr std::string_view kZcodeClaudeReasoningMap =
    R"(reasoningLevel == "disabled" ? {"thinking": {"type": "disabled"}} : {"thinking": {"type": "adaptive"}, "output_config": {"effort": reasoningLevel}})";
inline constexpr std::string_view kZcodeReasoningMap =
    R"({"reasoning": {"effort": reasoningLevel == "disabled" ? "none" : reasoningLevel}})";

}  // namespace dure
