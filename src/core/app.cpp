/*
 * Keeps yes-or-no facts as empty files in the app data directory, where presence alone counts, and
 * holds the process-wide image switch. Writing a marker creates the directory first, so it also
 * works before anything else has.
 */
#include "core/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dure {

std::atomic<bool>& image_tool_switch() {
  // Never freed, so the reference stays valid even while static objects are being destroyed.
  static auto* value = new std::atomic<bool>(true);
  return *value;
}

bool marker_present(const std::filesystem::path& data_dir, const std::string& name) {
  struct stat st;
  return ::stat((data_dir / name).c_str(), &st) == 0;
}

Status create_app_data_dir(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (data_dir.has_parent_path()) {
    std::filesystem::create_directories(data_dir.parent_path(), ec);
    if (ec) return Status::fail(ec.message());
  }
  // EEXIST passes, so repeated calls succeed and an existing directory keeps its mode; the check
  // below refuses a plain file at that path.
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::fail(std::strerror(errno));
  if (!std::filesystem::is_directory(data_dir, ec)) return Status::fail(std::strerror(ENOTDIR));
  return {};
}

Status write_marker(const std::filesystem::path& data_dir, const std::string& name) {
  if (auto made = create_app_data_dir(data_dir); !made) return made;
  int fd = ::open((data_dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::fail(std::strerror(errno));
  ::close(fd);
  return {};
}

}  // namespace dure
