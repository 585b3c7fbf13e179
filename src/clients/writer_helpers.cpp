/*
 * Judges a path by a fresh stamp that is also put on record, and copies text out of JSON values,
 * passing over other types instead of throwing.
 */
#include "clients/writer_helpers.h"

#include "platform/file_stamps.h"

namespace dure {

namespace fs = std::filesystem;

bool names_regular_file(const fs::path& p) {
  // One stamp serves both the record and the answer.
  FileStamp stamp = stamp_of_path(p);
  note_file_look(p, stamp);
  return stamp.exists && S_ISREG(stamp.mode);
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
