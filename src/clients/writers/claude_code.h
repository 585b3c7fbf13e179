#pragma once
// Claude Code: ~/.claude/settings.json (environment, model picker, hooks, the image tool's
// permission) and ~/.claude.json (onboarding flag, the image tool's MCP server).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_ops.h"
#include "platform/json.h"
#include "platform/settings.h"

namespace dure {

Result<std::string> claude_apply(const std::filesystem::path& home, const Setup& setup);
std::vector<KeyUse> claude_read(const std::filesystem::path& home);
Result<std::string> claude_restore(const std::filesystem::path& home);

Status install_claude_mcp(const std::filesystem::path& home);
Status install_claude_hooks(const std::filesystem::path& home);

// False for the environment names the helper manages (ANTHROPIC_*, the provider switches and a
// few CLAUDE_CODE_* names).
bool claude_env_keep(std::string_view name);
bool claude_env_keep_on_restore(std::string_view name);
// False only for CLAUDE_CODE_AUTO_COMPACT_WINDOW at 262144 or 372000 (text or number).
bool claude_compact_window_keep(std::string_view name, const Json& value);
// Whether the settings point at the service (or at an official provider the helper switched to).
bool is_claude_env_ours(const Json& settings);
// The first candidate the key set offers, else its default.
std::string pick_claude_model(const SetupKey& key, const std::vector<std::string>& candidates);

// Whether the Claude desktop app is installed but not connected, so the apply message can say it
// needs its own connection. It needs the catalogue's installed-client lookup and the desktop
// writer's read, so the catalogue supplies it; without one the note is left out.
using ClaudeDesktopProbe = std::function<bool(const std::filesystem::path& home)>;
void set_claude_desktop_probe(ClaudeDesktopProbe probe);
// The probe over the catalogue's row "claude-desktop": installed, and its read reports no key.
ClaudeDesktopProbe claude_desktop_probe(const Settings& settings);

}  // namespace dure
