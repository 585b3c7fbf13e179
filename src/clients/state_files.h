#pragma once
// Reading the helper's own state files in the app data directory ("setups.json",
// "official.json", "usage.json") so that a file that exists but cannot be read is told apart from
// one that is missing: the first must not be replaced by what little was read from it. They are
// written with write_private_file (platform/safe_files.h).
#include <filesystem>
#include <string>

namespace dure {

enum class StateRead {
  Ok,          // text holds the whole file
  Missing,     // no such file
  Unreadable,  // it exists (or may) but opening or reading it failed
};
struct StateFile {
  StateRead state = StateRead::Missing;
  std::string text;
  std::string error;  // the system's description when Unreadable
};
StateFile read_state_file(const std::filesystem::path& path);

}  // namespace dure
