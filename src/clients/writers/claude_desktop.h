#pragma once
// The Claude desktop app, run against an outside inference gateway: one entry of our own in its
// configuration library (the entry file, a ".bv" marker with the key's masked form, our element in
// the library's index and its appliedId) and the gateway mode in its main configuration file.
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
