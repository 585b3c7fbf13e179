#pragma once
// What a file or folder looked like when it was read: enough to tell that it changed since, without
// reading it again. A reader records what it looks at on its thread; the caller keeps the record
// beside what it computed and reuses the result while every stamp is unchanged.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace dure {

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the path as it is now, links followed; a missing path has `exists` false.
FileStamp stamp_of_path(const std::filesystem::path& path);
FileStamp file_stamp_of(const struct stat& st);

using StampedPaths = std::vector<std::pair<std::filesystem::path, FileStamp>>;

// Records every look at a file or folder on this thread while it lives (nested records each get
// every look).
class FileLookRecord {
 public:
  FileLookRecord();
  ~FileLookRecord();
  FileLookRecord(const FileLookRecord&) = delete;
  FileLookRecord& operator=(const FileLookRecord&) = delete;

  const StampedPaths& looks() const { return looks_; }
  // False when a look failed, or when something looked at changed so recently that a change in
  // the same instant could keep its stamp: the result computed from it is not to be reused.
  bool reusable() const { return reusable_; }

 private:
  friend void note_file_look(const std::filesystem::path& path);
  friend void note_file_look(const std::filesystem::path& path, const FileStamp& stamp);
  friend void note_failed_look();
  FileLookRecord* outer_;
  StampedPaths looks_;
  bool reusable_ = true;
};

// Tells the records of this thread that the path was looked at (a read, a test for existence, a
// folder listing); a no-op when nothing records.
void note_file_look(const std::filesystem::path& path);
void note_file_look(const std::filesystem::path& path, const FileStamp& stamp);
// A look that failed with an error (not a missing file): nothing computed from it is reused.
void note_failed_look();

// Whether every path still has its recorded stamp.
bool unchanged_since(const StampedPaths& looks);

// A file system keeps its times at a coarse tick, so two writes within one tick can leave the
// same stamp: a stamp younger than this (2 s) is not trusted. Tests that change files by size or
// by rename set it to 0.
void set_stamp_settle_time(std::chrono::nanoseconds settle);

}  // namespace dure
