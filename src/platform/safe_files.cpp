#include "platform/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "platform/file_stamps.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> temp_counter{0};

Status fail_errno(int error_number) { return Status::fail(system_error_text(error_number)); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::atomic<uint64_t> folder_flushes{0};

// Flushes a folder's entries so a rename survives a power loss. Some file systems refuse it;
// that is not worth failing a write that already happened.
void flush_folder(const fs::path& folder) {
  folder_flushes.fetch_add(1, std::memory_order_relaxed);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

thread_local FolderFlushBatch* current_batch = nullptr;

// At once, or once per folder when the thread's batch ends.
void sync_folder(const fs::path& folder) {
  if (current_batch) {
    current_batch->add(folder);
    return;
  }
  flush_folder(folder);
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder stream, without "." and ".."; the stream is closed.
Result<std::vector<std::string>> read_names(DIR* dir) {
  std::vector<std::string> names;
  int e = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      e = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  if (e != 0) return Result<std::vector<std::string>>::fail(system_error_text(e));
  return names;
}

// The entries of an open folder, without "." and "..".
Result<std::vector<std::string>> folder_names(int folder_fd) {
  using R = Result<std::vector<std::string>>;
  int list_fd = ::dup(folder_fd);
  if (list_fd < 0) return R::fail(system_error_text(errno));
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    int e = errno;
    ::close(list_fd);
    return R::fail(system_error_text(e));
  }
  return read_names(dir);
}

// Removes everything inside an open folder, depth first, without recursion and with a bounded
// number of descriptors at any depth: only the deepest few folders on the way down stay open, and
// one that was closed is opened again from the nearest open one above it when the removal climbs
// back to it (checked to be the same folder). Each folder's entries are listed when it is
// entered, then removed, so the listing is not disturbed by the removals.
class TreeRemoval {
 public:
  explicit TreeRemoval(int top_fd) { levels_.push_back(Level{{}, 0, 0, top_fd, {}, 0}); }
  ~TreeRemoval() {
    for (size_t i = 1; i < levels_.size(); ++i)
      if (levels_[i].fd >= 0) ::close(levels_[i].fd);
  }
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;

  Status run() {
    auto top = folder_names(levels_[0].fd);
    if (!top) return Status::fail(top.error());
    levels_[0].names = std::move(*top);
    while (true) {
      const size_t here = levels_.size() - 1;
      if (Status back = reopen(here); !back) return back;
      if (levels_[here].next == levels_[here].names.size()) {
        if (here == 0) return {};
        const std::string name = std::move(levels_[here].name);
        ::close(levels_[here].fd);
        levels_.pop_back();
        if (Status back = reopen(here - 1); !back) return back;
        if (::unlinkat(levels_[here - 1].fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
          return fail_errno(errno);
        continue;
      }
      const std::string name = levels_[here].names[levels_[here].next++];
      const int folder = levels_[here].fd;
      struct stat st;
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail_errno(errno);
      }
      if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return fail_errno(errno);
        continue;
      }
      if (Status entered = enter(folder, name); !entered) return entered;
    }
  }

 private:
  static constexpr size_t kOpenLevels = 16;

  struct Level {
    std::string name;  // in the folder above
    dev_t dev;
    ino_t ino;
    int fd;  // -1 while closed
    std::vector<std::string> names;
    size_t next;
  };

  static Result<int> open_folder(int parent, const std::string& name, struct stat& st) {
    // O_NOFOLLOW: a folder swapped for a link since the check is refused, not followed.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Result<int>::fail(system_error_text(errno));
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return Result<int>::fail(system_error_text(e));
    }
    return fd;
  }

  Status enter(int parent, const std::string& name) {
    struct stat st;
    auto fd = open_folder(parent, name, st);
    if (!fd) return Status::fail(fd.error());
    levels_.push_back(Level{name, st.st_dev, st.st_ino, *fd, {}, 0});
    auto names = folder_names(*fd);
    if (!names) return Status::fail(names.error());
    levels_.back().names = std::move(*names);
    if (levels_.size() > kOpenLevels + 1) {
      Level& far = levels_[levels_.size() - 1 - kOpenLevels];
      ::close(far.fd);
      far.fd = -1;
    }
    return {};
  }

  // Opens the level again when it was closed, from the nearest open level above it; the deepest
  // few on the way stay open for the climb that follows.
  Status reopen(size_t target) {
    if (levels_[target].fd >= 0) return {};
    size_t from = target;
    while (levels_[from].fd < 0) --from;  // the top is always open
    for (size_t i = from + 1; i <= target; ++i) {
      struct stat st;
      auto fd = open_folder(levels_[i - 1].fd, levels_[i].name, st);
      if (i - 1 > from && i - 1 + kOpenLevels <= target) {
        ::close(levels_[i - 1].fd);
        levels_[i - 1].fd = -1;
      }
      if (!fd) return Status::fail(fd.error());
      levels_[i].fd = *fd;
      // The tree was moved about meanwhile: this is not the folder that was entered.
      if (st.st_dev != levels_[i].dev || st.st_ino != levels_[i].ino) return fail_errno(ESTALE);
    }
    return {};
  }

  std::vector<Level> levels_;
};

}  // namespace

Result<std::optional<std::string>> read_file_bytes(const fs::path& path, mode_t* mode) {
  using R = Result<std::optional<std::string>>;
  // Not blocking: a FIFO planted at the path must not hold the open until a writer comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      note_file_look(path, FileStamp{});
      return std::optional<std::string>();
    }
    int e = errno;
    note_failed_look();
    return R::fail(system_error_text(e));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    note_failed_look();
    return R::fail(system_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    note_failed_look();
    return R::fail(kNotRegularFile);
  }
  if (st.st_size > static_cast<off_t>(kMaxReadBytes)) {
    ::close(fd);
    note_failed_look();
    return R::fail(kFileTooLarge);
  }
  note_file_look(path, file_stamp_of(st));
  if (mode) *mode = st.st_mode & 07777;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      note_failed_look();
      return R::fail(system_error_text(e));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (bytes.size() + static_cast<size_t>(n) > kMaxReadBytes) {
      ::close(fd);
      return R::fail(kFileTooLarge);
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

std::optional<pid_t> temporary_name_pid(std::string_view name) {
  const size_t mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = name.substr(mark + 5);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  auto all_digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, value);
  if (error != std::errc() || value <= 0 || value > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return static_cast<pid_t>(value);
}

Result<std::vector<std::string>> list_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return Result<std::vector<std::string>>::fail(system_error_text(errno));
  return read_names(dir);
}

void remove_stale_temporaries(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::optional<pid_t> pid = temporary_name_pid(name);
    if (!pid || *pid == ::getpid()) continue;
    // Only a process that is gone leaves a temporary for good; a live one may be writing it.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    const fs::path entry = folder / name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(entry.c_str());
  }
}

void remove_stale_temporaries(const fs::path& folder) {
  if (auto names = list_folder(folder)) remove_stale_temporaries(folder, *names);
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

FolderFlushBatch::FolderFlushBatch() : outer_(current_batch) { current_batch = this; }

FolderFlushBatch::~FolderFlushBatch() {
  current_batch = outer_;
  for (const fs::path& folder : folders_) sync_folder(folder);
}

void FolderFlushBatch::add(const fs::path& folder) {
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
    folders_.push_back(folder);
}

uint64_t folder_flushes_made() { return folder_flushes.load(std::memory_order_relaxed); }

// The temporary's fsync is what keeps the file whole across a power cut: the rename must not reach
// the disk before the bytes it points to. The folder's fsync afterwards makes the new name (and
// any entry made in the folder before it, such as a backup's link) last.
Result<bool> place_file_atomically(const fs::path& target, std::string_view bytes, mode_t mode,
                                   const PlaceOptions& options) {
  const Placement placement = options.placement;
  const std::function<Status()>& before_rename = options.before_rename;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (options.listed) {
    remove_stale_temporaries(folder, *options.listed);
  } else {
    remove_stale_temporaries(folder);
  }
  const std::string base = target.native() + ".tmp-" + std::to_string(::getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = base + std::to_string(temp_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Result<bool>::fail(system_error_text(errno));
  }
  if (fd < 0) return Result<bool>::fail(system_error_text(EEXIST));

  // The temporary is owner-only while its bytes go to disk, the slow part a kill most often
  // interrupts; it gets the file's mode only right before it takes the name, so a temporary left
  // behind is never readable by more people than the file it was for.
  Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail_errno(errno);
  if (written && mode != 0600 && ::fchmod(fd, mode) != 0) written = fail_errno(errno);
  if (::close(fd) != 0 && written) written = fail_errno(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return Result<bool>::fail(written.error());
  }

  if (placement == Placement::keep_existing) {
    // A hard link never replaces an existing name, so two writers cannot overwrite each other.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      sync_folder(folder);
      return true;
    }
    int e = errno;
    struct stat st;
    if (e == EEXIST || ::lstat(target.c_str(), &st) == 0) {
      ::unlink(temp.c_str());
      return false;
    }
    // File systems without hard links: the name is free, so a rename is as good.
  }
  if (before_rename) {
    if (Status ready = before_rename(); !ready) {
      ::unlink(temp.c_str());
      return Result<bool>::fail(ready.error());
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Result<bool>::fail(system_error_text(e));
  }
  sync_folder(folder);
  return true;
}

Result<bool> place_file_atomically(const fs::path& target, std::string_view bytes, mode_t mode,
                                   Placement placement) {
  return place_file_atomically(target, bytes, mode, PlaceOptions{placement, {}, nullptr});
}

Result<bool> place_file_atomically(const fs::path& target, std::string_view bytes, mode_t mode,
                                   const std::function<Status()>& before_rename) {
  return place_file_atomically(target, bytes, mode,
                               PlaceOptions{Placement::replace, before_rename, nullptr});
}

Status create_folders(const fs::path& folder, mode_t mode) {
  if (folder.empty() || is_folder(folder)) return {};
  fs::path current;
  for (const fs::path& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    int e = errno;
    if (e == EEXIST && is_folder(current)) continue;
    return fail_errno(e == EEXIST ? ENOTDIR : e);
  }
  return {};
}

Status create_private_folders(const fs::path& folder) { return create_folders(folder, 0700); }

namespace {

// Whether the file is already what write_private_file would leave there: a regular file of ours
// (not a link), owner-only, holding exactly these bytes.
bool holds_private_text(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 07777) == 0600 && static_cast<uint64_t>(st.st_size) == text.size();
  std::string bytes;
  if (same) bytes.resize(text.size() + 1);  // a byte more tells a file that grew meanwhile
  size_t got = 0;
  while (same && got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return same && std::string_view(bytes.data(), got) == text;
}

}  // namespace

Status write_private_file(const fs::path& path, std::string_view text) {
  // A state file that already holds these bytes is left alone: no write, no flush.
  if (holds_private_text(path, text)) return {};
  if (Status made = create_private_folders(path.parent_path()); !made) return made;
  Result<bool> placed = place_file_atomically(path, text, 0600, Placement::replace);
  if (!placed) return Status::fail(placed.error());
  return {};
}

Status remove_tree(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status() : fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_errno(errno);
    return {};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  Status inner = TreeRemoval(fd).run();
  ::close(fd);
  if (!inner) return inner;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail_errno(errno);
  return {};
}

Status remove_tree_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return fail_errno(EINVAL);
  fs::path folder = root;
  for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
    folder /= *part;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? Status() : fail_errno(errno);
    if (!S_ISDIR(st.st_mode)) return fail_errno(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
  }
  return remove_tree(root / relative);
}

Status check_no_link_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return fail_errno(EINVAL);
  fs::path folder = root;
  for (const fs::path& part : relative) {
    if (part == ".") continue;
    folder /= part;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? Status() : fail_errno(errno);
    if (S_ISLNK(st.st_mode)) return fail_errno(ELOOP);
  }
  return {};
}

}  // namespace dure
