#pragma once
// Client files are changed by one apply or restore at a time, across processes too: the app and
// dure-cli, or two starts of the app, take turns instead of mixing their files (and the record of
// what each client was given stays in step with the files). The lock is an advisory flock on
// "<app data dir>/clients.lock"; the system lets it go when its process ends, killed or not.
#include <filesystem>

namespace dure {

class ClientFilesLock {
 public:
  // Waits as long as another holder has the lock. Without a data directory, or when the lock
  // file cannot be made, nothing is held (the work goes on unguarded rather than not at all).
  explicit ClientFilesLock(const std::filesystem::path& data_dir);
  ~ClientFilesLock();
  ClientFilesLock(const ClientFilesLock&) = delete;
  ClientFilesLock& operator=(const ClientFilesLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace dure
