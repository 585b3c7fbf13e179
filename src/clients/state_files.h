#pragma once
// The helper's own state files in the app data directory ("setups.json", "official.json",
// "usage.json", "mcp-filled"): written whole and atomically, private to the user, and read so
// that a file that exists but cannot be read is told apart from one that is missing.
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace dure {

// Writes the file whole: a new temporary file beside it (created exclusively, mode 0600, never
// through a link), flushed to disk, then renamed over the old one. The data directory is created
// first (0700) when missing. A crash leaves either the old content or the new, never a torn file.
Status write_private_file(const std::filesystem::path& path, const std::string& bytes);

enum class StateRead {
  Ok,          // text holds the whole file
  Missing,     // no such file
  Unreadable,  // it exists (or may) but opening or reading it failed
};
struct StateFile {
  StateRead state = StateRead::Missing;
  std::string text;
};
StateFile read_state_file(const std::filesystem::path& path);

}  // namespace dure
