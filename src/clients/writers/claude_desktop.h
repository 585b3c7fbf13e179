#pragma once
// The Claude desktop app, run against an outside inference gateway: one library entry of our own
// under ~/Library/Application Support/Claude-3p/configLibrary (the entry file, a ".bv" marker with
// the key's masked form, our element in _meta.json and its appliedId) and the gateway mode in
// claude_desktop_config.json.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_ops.h"

namespace dure {

Result<std::string> claude_desktop_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> claude_desktop_read(const WriterContext& ctx);
Result<std::string> claude_desktop_restore(const WriterContext& ctx);

// The id of our library entry; it names the entry file and the marker.
inline constexpr std::string_view kClaudeDesktopEntryId = "00000000-0000-4000-8000-62726173746f";

// "<first 7 characters>-sealed-<last 4 characters>" of the key; empty for a key shorter than 7.
std::string sealed_key_marker(const std::string& key);

}  // namespace dure
