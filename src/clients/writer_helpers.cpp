#include "clients/writer_helpers.h"

#include <algorithm>

#include "platform/file_stamps.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// Looks go on record: what `clients` read is kept until one of them changes.
bool names_regular_file(const fs::path& p) {
  FileStamp stamp = stamp_of_path(p);
  note_file_look(p, stamp);
  return stamp.exists && S_ISREG(stamp.mode);
}

}  // namespace

std::vector<fs::path> list_dsh_profiles(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  note_file_look(home / ".dsh" / "profiles");
  fs::directory_iterator it(home / ".dsh" / "profiles", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path patch = it->path() / "cordis.patch.yml";
    if (names_regular_file(patch)) out.push_back(std::move(patch));
  }
  std::sort(out.begin(), out.end());
  return out;
}

fs::path opencode_config_path(const fs::path& home) {
  const fs::path folder = home / ".config" / "opencode";
  for (const char* name : {"opencode.jsonc", "opencode.json", "config.json"}) {
    if (names_regular_file(folder / name)) return folder / name;
  }
  return folder / "opencode.json";
}

std::optional<fs::path> existing_opencode_config(const fs::path& home) {
  fs::path p = opencode_config_path(home);
  if (!names_regular_file(p)) return std::nullopt;
  return p;
}

std::optional<std::string> copy_json_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::vector<std::string> collect_json_strings(const Json& elements) {
  std::vector<std::string> out;
  if (!elements.is_array()) return out;
  for (const Json& e : elements)
    if (auto s = copy_json_string(e)) out.push_back(std::move(*s));
  return out;
}

}  // namespace dure
