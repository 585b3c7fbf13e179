#pragma once
// Claude Code: its settings.json (environment, model picker, hooks, the image tool's permission)
// and the account file beside its folder (onboarding flag, the image tool's MCP server).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_ops.h"
#include "platform/json.h"

namespace dure {

Result<std::string> claude_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> claude_read(const WriterContext& ctx);
Result<std::string> claude_restore(const WriterContext& ctx);

// The hooks in settings.json (the tool-use ones taken out), and the image tool's server in the
// account file with its permission in settings.json.
Status install_claude_hooks(const WriterContext& ctx);
Status install_claude_mcp(const WriterContext& ctx);
// The start-up repair: the context-token limit, hooks on the tool-use events, the image tool's
// entry.
RepairOp claude_repair();

// False for the environment names the helper manages (ANTHROPIC_*, the provider switches and a
// few CLAUDE_CODE_* names).
bool claude_env_keep(std::string_view name);
bool claude_env_keep_on_restore(std::string_view name);
// False only for CLAUDE_CODE_AUTO_COMPACT_WINDOW at 262144 or 372000 (text or number).
bool claude_compact_window_keep(std::string_view name, const Json& value);
// Whether the settings point at the service (or at an official provider the helper switched to).
bool is_claude_env_ours(const Json& settings, std::string_view api_origin);
// The first candidate the key set offers, else its default.
std::string pick_claude_model(const SetupKey& key, const std::vector<std::string>& candidates);

}  // namespace dure
