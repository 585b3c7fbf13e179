/*
 * Takes an exclusive flock in the constructor and keeps it through the open descriptor until
 * destruction; fd_ is -1 whenever nothing is held.
 */
#include "clients/client_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/safe_files.h"

namespace dure {

ClientFilesLock::ClientFilesLock(const std::filesystem::path& data_dir) {
  if (data_dir.empty() || !create_private_folders(data_dir)) return;
  const std::filesystem::path file = data_dir / "clients.lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  int locked;
  // A signal can interrupt the wait, so EINTR tries again; another error ends it unlocked.
  while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ClientFilesLock::~ClientFilesLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

}  // namespace dure
