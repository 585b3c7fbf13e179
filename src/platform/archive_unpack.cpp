#include "platform/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// libarchive has no extraction relative to an open folder, and changing the working folder would
// change it for every thread: the writer gets the staging folder's real path in front of each
// name. Absolute names in the archive are refused by the filter before that; what libarchive
// checks itself is that no ".." part and no symbolic link lies on the way.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string why(archive* a, const char* what) {
  const char* text = archive_error_string(a);
  return std::string(what) + (text ? std::string(": ") + text : std::string());
}

// The name's parts without "" and "."; none when it is absolute or has a ".." part.
std::optional<std::vector<std::string>> name_parts(const std::string& name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

class Unpacker {
 public:
  Unpacker(archive* in, archive* out, std::string root, const UnpackLimits& limits)
      : in_(in), out_(out), root_(std::move(root)), limits_(limits) {}

  Status run() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int read = archive_read_next_header(in_, &entry);
      if (read == ARCHIVE_EOF) break;
      // A warning too: it stands for a header libarchive had to guess at.
      if (read != ARCHIVE_OK) return Status::fail(why(in_, "damaged archive"));
      if (++entries_ > limits_.max_entries) return Status::fail("too many entries");
      std::optional<Status> kept = admit(entry);
      if (!kept) continue;
      if (!*kept) return *kept;
      if (Status s = write(entry); !s) return s;
    }
    if (archive_write_close(out_) != ARCHIVE_OK) return Status::fail(why(out_, "cannot finish"));
    return {};
  }

 private:
  // Our rules on one entry: nothing when it is to be passed over (the folder itself), a failure
  // when it is refused, success when it is to be written (its name and mode made safe).
  std::optional<Status> admit(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry))
      return Status::fail("hard link entries are not accepted: " + name);
    if (type == AE_IFLNK) return Status::fail("link entries are not accepted: " + name);
    if (type != AE_IFREG && type != AE_IFDIR)
      return Status::fail("device, FIFO or other special entry: " + name);
    auto parts = name_parts(name);
    if (!parts) return Status::fail("entry outside the folder: " + name);
    if (parts->empty()) {
      if (type == AE_IFDIR) return std::nullopt;
      return Status::fail("file without a name");
    }

    std::string path = root_;
    for (const auto& part : *parts) path += "/" + part;
    // libarchive goes into the folders one by one (changing the working folder) for longer
    // paths; no bundle comes near this.
    if (path.size() >= PATH_MAX) return Status::fail("name too long: " + name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !(type == AE_IFDIR && S_ISDIR(st.st_mode)))
      return Status::fail("the same name twice: " + name);

    const mode_t perm = archive_entry_perm(entry);
    if (type == AE_IFREG) {
      if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
        return Status::fail("bad entry size: " + name);
      // Compared with what is left, so no declared size can wrap the sum.
      const auto size = static_cast<uint64_t>(archive_entry_size(entry));
      if (size > limits_.max_total_bytes - total_)
        return Status::fail("the archive unpacks too large");
      total_ += size;
      archive_entry_set_perm(entry, static_cast<mode_t>(perm & 0755));
    } else {
      archive_entry_set_perm(entry, static_cast<mode_t>((perm & 0755) | 0700));
    }
    archive_entry_set_pathname(entry, path.c_str());
    return Status();
  }

  Status write(archive_entry* entry) {
    if (archive_write_header(out_, entry) != ARCHIVE_OK)
      return Status::fail(why(out_, "cannot unpack"));
    if (archive_entry_filetype(entry) == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int got = archive_read_data_block(in_, &block, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got != ARCHIVE_OK) return Status::fail(why(in_, "damaged archive"));
        if (archive_write_data_block(out_, block, size, offset) != ARCHIVE_OK)
          return Status::fail(why(out_, "cannot write"));
      }
    }
    if (archive_write_finish_entry(out_) != ARCHIVE_OK)
      return Status::fail(why(out_, "cannot unpack"));
    return {};
  }

  archive* in_;
  archive* out_;
  std::string root_;
  UnpackLimits limits_;
  uint64_t entries_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

Status unpack_tar_gz(const fs::path& archive_path, const fs::path& into,
                     const UnpackLimits& limits) {
  std::error_code ec;
  const fs::path root = fs::canonical(into, ec);
  if (ec) return Status::fail(system_error_text(ec.value()));
  if (!fs::is_directory(fs::symlink_status(root, ec))) return Status::fail("not a folder");

  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Status::fail(system_error_text(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Status::fail("the archive is not a regular file");

  std::unique_ptr<archive, ArchiveFree> in(archive_read_new());
  std::unique_ptr<archive, WriterFree> out(archive_write_disk_new());
  if (!in || !out) return Status::fail(system_error_text(ENOMEM));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_fd(in.get(), fd.get(), 1 << 16) != ARCHIVE_OK)
    return Status::fail(why(in.get(), "cannot read the archive"));
  // One gzip layer over the tar, nothing else (a plain tar is read without any filter).
  if (archive_filter_count(in.get()) != 2 ||
      archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
    return Status::fail("the archive is not gzip-compressed");
  archive_write_disk_set_options(out.get(), kExtractFlags);
  return Unpacker(in.get(), out.get(), root.string(), limits).run();
}

}  // namespace dure
