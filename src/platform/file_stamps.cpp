/*
 * Turns stat results into comparable stamps and passes each noted look to the records living on
 * the calling thread. Those records form a linked list from a thread-local head, so they must end
 * in reverse order of creation, on the thread that made them. Only the settle time is shared
 * between threads.
 */
#include "platform/file_stamps.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>

namespace dure {

namespace {

thread_local FileLookRecord* innermost = nullptr;

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::atomic<int64_t> settle_ns{2'000'000'000};

bool settled(const FileStamp& stamp) {
  if (!stamp.exists) return true;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // With the default 2 s, a file changed at 10.0 s counts as settled only once the clock is past
  // 12.0 s.
  const int64_t limit = nanoseconds(now) - settle_ns.load();
  return stamp.modified_ns < limit && stamp.changed_ns < limit;
}

}  // namespace

FileStamp stamp_of_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return file_stamp_of(st);
}

FileStamp file_stamp_of(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.mode = st.st_mode;
  s.size = static_cast<int64_t>(st.st_size);
  s.modified_ns = nanoseconds(st.st_mtim);
  s.changed_ns = nanoseconds(st.st_ctim);
  return s;
}

FileLookRecord::FileLookRecord() : outer_(innermost) { innermost = this; }

FileLookRecord::~FileLookRecord() { innermost = outer_; }

void note_file_look(const std::filesystem::path& path, const FileStamp& stamp) {
  if (!innermost) return;
  const bool trusted = settled(stamp);
  for (FileLookRecord* r = innermost; r; r = r->outer_) {
    r->looks_.emplace_back(path, stamp);
    // One unsettled look bars reuse for the outer records too, as they hold the same look.
    if (!trusted) r->reusable_ = false;
  }
}

void note_file_look(const std::filesystem::path& path) {
  if (!innermost) return;
  note_file_look(path, stamp_of_path(path));
}

void note_failed_look() {
  for (FileLookRecord* r = innermost; r; r = r->outer_) r->reusable_ = false;
}

void set_stamp_settle_time(std::chrono::nanoseconds settle) { settle_ns.store(settle.count()); }

bool unchanged_since(const StampedPaths& looks) {
  // Stops at the first difference; an empty list counts as unchanged.
  for (const auto& [path, stamp] : looks)
    if (stamp_of_path(path) != stamp) return false;
  return true;
}

}  // namespace dure
