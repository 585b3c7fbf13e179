/*
 * Folds the nested result of read_file_bytes, an error outside and an empty optional inside, into
 * three states.
 */
#include "clients/state_files.h"

#include "platform/safe_files.h"

namespace dure {

StateFile read_state_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return {StateRead::Unreadable, {}, bytes.error()};
  if (!*bytes) return {StateRead::Missing, {}};
  return {StateRead::Ok, std::move(**bytes)};
}

}  // namespace dure
