/*
 * Holds one process-wide path, filled by reading a symlink; a failed read leaves it as it was.
 */
#include "platform/executable.h"

namespace dure {

namespace {
std::filesystem::path& slot() {
  // Never deleted, so references stay valid during exit.
  static auto* p = new std::filesystem::path;
  return *p;
}
}  // namespace

void remember_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) slot() = p;
}

const std::filesystem::path& executable_path() { return slot(); }

}  // namespace dure
