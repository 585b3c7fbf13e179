/*
 * Unpacks a gzip-compressed tar archive into an existing folder, accepting plain files, folders
 * and symbolic links. unpack_tar_gz opens both ends and hands them to Unpacker, whose run reads
 * the stream once: a header block, the entry's data, then padding up to the next multiple of 512
 * bytes. Long names and pax records are kept aside until the next ordinary entry uses them up.
 * Names are first checked as text, then walked folder by folder from the root descriptor. The
 * first failure ends the run, and what was unpacked before it stays on disk.
 */
#include "platform/tar_gz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/safe_files.h"

namespace dure {

namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kMaxMetaBytes = 1 << 20;  // long names and pax records

// Owns one descriptor and closes it at the end of its scope. A moved-from object holds -1, so
// nothing is closed twice, and declaring the moves leaves the class without copies.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Owns the gzFile and with it the descriptor given to gzdopen, since gzclose closes both.
class GzReader {
 public:
  explicit GzReader(gzFile f) : f_(f) {}
  ~GzReader() {
    if (f_) gzclose(f_);
  }
  GzReader(const GzReader&) = delete;
  GzReader& operator=(const GzReader&) = delete;
  // Reads exactly n bytes; false on a short read or a damaged stream.
  bool read(void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
      // gzread takes an unsigned length but returns an int, so one request is cut to 1 GiB, which
      // fits both.
      unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
      int got = gzread(f_, p, chunk);
      // Zero means that the input ended before n bytes came, a negative value that the stream is
      // damaged.
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  // True when the input is not gzip data (zlib would pass it through as it is).
  bool plain() { return gzdirect(f_) == 1; }

 private:
  gzFile f_;
};

// Reads a number field of a header: leading spaces, octal digits, then nothing but spaces and
// NULs. "0000644" gives 420. A field without digits, or with other bytes such as the binary size
// form of some tar writers, gives none.
std::optional<uint64_t> octal(const char* field, size_t len) {
  size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Above this bound, 2^61 - 1, multiplying by 8 would lose the top bits.
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < len; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return v;
}

// A text that fills its field has no closing NUL, so the search for one stops at the field's end.
std::string field_text(const char* field, size_t len) {
  return std::string(field, strnlen(field, len));
}

// Adds up all 512 bytes, with the checksum field itself (bytes 148 to 155) counted as spaces, as
// tar defines it. Some old writers summed signed bytes, so either sum is accepted; they differ
// once a byte is above 127: 0xE9 counts as 233 or as -23.
bool checksum_ok(const std::array<char, kBlock>& h) {
  auto stored = octal(h.data() + 148, 8);
  if (!stored) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    bool in_field = i >= 148 && i < 156;
    unsigned char u = in_field ? ' ' : static_cast<unsigned char>(h[i]);
    signed char s = in_field ? ' ' : static_cast<signed char>(h[i]);
    unsigned_sum += u;
    signed_sum += s;
  }
  return *stored == unsigned_sum || static_cast<int64_t>(*stored) == signed_sum;
}

// "<length> <key>=<value>\n" records; answers false when malformed.
bool parse_pax(std::string_view data, std::optional<std::string>& path,
               std::optional<std::string>& linkpath, std::optional<uint64_t>& size) {
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos) return false;
    size_t len = 0;
    auto [end, ec] = std::from_chars(data.data(), data.data() + space, len);
    // The length must reach past the space and stay within the data before data[len - 1] may be
    // read, so the order of these tests matters.
    if (ec != std::errc() || end != data.data() + space || len <= space + 1 || len > data.size() ||
        data[len - 1] != '\n')
      return false;
    // The length counts the whole record, its own digits and the newline included. For "12
    // path=a/b\n" the space is at 2 and len is 12, so the record is the 8 characters "path=a/b".
    std::string_view record = data.substr(space + 1, len - space - 2);
    auto eq = record.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    // Other keys are passed over, and of a repeated key the last value counts.
    if (key == "path") path = std::string(value);
    if (key == "linkpath") linkpath = std::string(value);
    if (key == "size") {
      uint64_t v = 0;
      auto [e2, ec2] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec2 != std::errc() || e2 != value.data() + value.size()) return false;
      size = v;
    }
    data.remove_prefix(len);
  }
  return true;
}

// The name's parts without "" and "."; none when it is absolute or has a ".." part.
std::optional<std::vector<std::string>> name_parts(const std::string& name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" admits the empty part after a closing slash, which is then dropped: "./a//b/" gives
  // "a" and "b". "./" gives an empty list, which run takes for the target folder itself.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos
                                                                      : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A link target stays inside when it is relative, climbs with leading ".." parts only through
// the link's own folders (real folders: nothing is ever unpacked through a link), and then only
// goes down.
bool link_stays_inside(const std::string& target, size_t depth) {
  if (target.empty() || target[0] == '/') return false;
  size_t climbs = 0;
  bool descending = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    std::string_view part = std::string_view(target).substr(
        start, slash == std::string::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      // depth is the number of folders above the link. A link a/b/l has depth 2, so "../../x"
      // passes and "../../../x" does not. "c/../x" is refused as well: c may be a link itself, so
      // where its ".." leads cannot be told from the text.
      if (descending || ++climbs > depth) return false;
    } else if (!part.empty() && part != ".") {
      descending = true;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Unpacks one archive. It borrows the reader and the root descriptor, which must both outlive it,
// and keeps the running total that is held against the limits.
class Unpacker {
 public:
  Unpacker(GzReader& in, int root, const UnpackLimits& limits)
      : in_(in), root_(root), limits_(limits) {}

  Status run() {
    // These live outside the loop because an extension entry sets them in one round and the
    // ordinary entry after it uses them in a later one.
    std::optional<std::string> long_name, long_link, pax_path, pax_link;
    std::optional<uint64_t> pax_size;
    uint64_t entries = 0;
    std::array<char, kBlock> h;
    for (;;) {
      if (!in_.read(h.data(), kBlock)) return Status::fail("the archive ends early");
      // zlib hands input without a gzip header through unchanged, so an uncompressed tar would
      // otherwise be unpacked like any other.
      if (in_.plain()) return Status::fail("the archive is not gzip-compressed");
      // This must come before the checksum test: a zero block has no digits in its checksum field
      // and would count as damaged.
      if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) {
        // End of archive: a second zero block, or nothing more.
        if (!in_.read(h.data(), kBlock)) return {};
        if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) return {};
        return Status::fail("data after a zero block");
      }
      if (!checksum_ok(h)) return Status::fail("damaged archive header");
      // Extension entries count too, so the limit is on headers read, not on files made.
      if (++entries > limits_.max_entries) return Status::fail("too many entries");
      char type = h[156];
      auto header_size = octal(h.data() + 124, 12);
      if (!header_size) return Status::fail("bad entry size");
      uint64_t size = *header_size;

      // L and K carry the next entry's name and link target, x its pax records. The data of g is
      // read only to keep the stream in step, and is not used.
      if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
        // Tested before read_data, which gathers the whole data in memory.
        if (size > kMaxMetaBytes) return Status::fail("archive metadata too large");
        std::string data;
        if (auto s = read_data(size, &data); !s) return s;
        if (type == 'L' || type == 'K') {
          // Cuts the text at its first NUL, which writers commonly store along with the name.
          data.resize(strnlen(data.data(), data.size()));
          (type == 'L' ? long_name : long_link) = data;
        } else if (type == 'x' && !parse_pax(data, pax_path, pax_link, pax_size)) {
          return Status::fail("malformed pax record");
        }
        continue;
      }
      // The size decides how many bytes are taken before the next header, so a pax size must
      // replace the header's before the entry is handled.
      if (pax_size) size = *pax_size;

      std::string name;
      // An L entry wins over a pax path, and both win over the name in the header.
      if (long_name) {
        name = *long_name;
      } else if (pax_path) {
        name = *pax_path;
      } else {
        name = field_text(h.data(), 100);
        // A ustar header may split a path: prefix "a/b" and name "c" make "a/b/c". The comparison
        // includes the NUL after "ustar"; the old GNU form has a space there and uses the prefix
        // bytes for other things.
        bool ustar = std::memcmp(h.data() + 257, "ustar\0", 6) == 0;
        std::string prefix = ustar ? field_text(h.data() + 345, 155) : std::string();
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      std::string link = long_link ? *long_link : pax_link ? *pax_link : field_text(h.data() + 157, 100);
      // Cleared before the entry is handled, so that no value reaches the next one, even when the
      // target folder's own entry is skipped below.
      long_name.reset();
      long_link.reset();
      pax_path.reset();
      pax_link.reset();
      pax_size.reset();
      auto mode = octal(h.data() + 100, 8);
      if (!mode) return Status::fail("bad entry mode");
      auto parts = name_parts(name);
      if (!parts) return Status::fail("entry outside the folder: " + name);

      if (type == '5') {
        if (size != 0) return Status::fail("folder with data: " + name);
        // Its mode in the archive is not applied.
        if (parts->empty()) continue;  // the folder itself
        if (auto s = make_folder(*parts, *mode); !s) return s;
      } else if (type == '0' || type == '\0' || type == '7') {
        // Type 7 (contiguous file) and the NUL of old archives are unpacked just as type 0.
        if (parts->empty()) return Status::fail("file without a name");
        total_ += size;
        if (total_ > limits_.max_total_bytes) return Status::fail("the archive unpacks too large");
        if (auto s = make_file(*parts, *mode, size); !s) return s;
      } else if (type == '2') {
        if (size != 0 || parts->empty()) return Status::fail("malformed link: " + name);
        // The last part is the link's own name, hence the minus one.
        if (!link_stays_inside(link, parts->size() - 1))
          return Status::fail("link pointing outside the folder: " + name);
        if (auto s = make_link(*parts, link); !s) return s;
      } else if (type == '1') {
        return Status::fail("hard link entries are not accepted: " + name);
      } else if (type == '3' || type == '4' || type == '6') {
        return Status::fail("device or FIFO entry: " + name);
      } else {
        return Status::fail("unknown entry type: " + name);
      }
    }
  }

 private:
  // Reads size bytes of entry data and the padding after them.
  Status read_data(uint64_t size, std::string* into) {
    std::vector<char> buf(1 << 16);
    uint64_t left = size;
    while (left > 0) {
      size_t n = left < buf.size() ? static_cast<size_t>(left) : buf.size();
      if (!in_.read(buf.data(), n)) return Status::fail("the archive ends early");
      if (into) into->append(buf.data(), n);
      left -= n;
    }
    return skip_padding(size);
  }
  Status skip_padding(uint64_t size) {
    // For size 1000 the remainder is 488, so 24 bytes follow. The outer modulo turns 512 into 0
    // when the data ends on a block boundary or is empty.
    size_t pad = static_cast<size_t>((kBlock - size % kBlock) % kBlock);
    char zero[kBlock];
    if (pad && !in_.read(zero, pad)) return Status::fail("the archive ends early");
    return {};
  }

  // Opens (making when missing) the folders before the last part, never through a link.
  Result<Fd> open_parent(const std::vector<std::string>& parts) {
    // Works on a duplicate, so that cur can be closed like any other folder while root_ stays open
    // for later entries.
    Fd cur(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!cur.ok()) return Result<Fd>::fail(system_error_text(errno));
    // The last part is left to the caller: "a/b/c" opens a and b, and a single part gives the root
    // itself.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      int fd = ::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        // EEXIST is no failure here; the second openat decides whether what stands there is a real
        // folder.
        if (::mkdirat(cur.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
          return Result<Fd>::fail(system_error_text(errno));
        fd = ::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      // O_NOFOLLOW stops at a link and O_DIRECTORY at a file. Other reasons for a failed open get
      // the same text.
      if (fd < 0) return Result<Fd>::fail("a path runs through a link or a file: " + parts[i]);
      // The assignment closes the folder above, so one descriptor at a time is kept on the way
      // down.
      cur = Fd(fd);
    }
    return cur;
  }

  Status make_folder(const std::vector<std::string>& parts, uint64_t mode) {
    auto parent = open_parent(parts);
    if (!parent) return Status::fail(parent.error());
    const char* leaf = parts.back().c_str();
    // The first mask drops the special bits and write access for group and others. The second
    // keeps the folder usable for the entries that go into it: 0555 becomes 0755.
    mode_t bits = static_cast<mode_t>((mode & 0755) | 0700);
    if (::mkdirat(parent->get(), leaf, bits) != 0) {
      struct stat st;
      // A folder that is already there is accepted, since a file entry may have made it on its
      // way. errno is tested first because fstatat may change it.
      if (errno != EEXIST || ::fstatat(parent->get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(st.st_mode))
        return Status::fail("cannot make the folder " + parts.back());
    }
    // mkdirat applies the umask and leaves an existing folder's mode alone; this sets the same
    // bits in both cases.
    if (::fchmodat(parent->get(), leaf, bits, 0) != 0)
      return Status::fail(system_error_text(errno));
    return {};
  }

  Status make_file(const std::vector<std::string>& parts, uint64_t mode, uint64_t size) {
    auto parent = open_parent(parts);
    if (!parent) return Status::fail(parent.error());
    // O_EXCL refuses a name that is already taken, by a link too, so a second entry for the same
    // file ends the run instead of overwriting it. The file stays at 0600 at most while it is
    // being filled.
    Fd out(::openat(parent->get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return Status::fail("cannot make the file " + parts.back() + ": " +
                                       system_error_text(errno));
    std::vector<char> buf(1 << 16);
    uint64_t left = size;
    while (left > 0) {
      size_t n = left < buf.size() ? static_cast<size_t>(left) : buf.size();
      if (!in_.read(buf.data(), n)) return Status::fail("the archive ends early");
      size_t done = 0;
      // write may take fewer bytes than asked, so the rest is offered again.
      while (done < n) {
        ssize_t w = ::write(out.get(), buf.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Status::fail(system_error_text(errno));
        done += static_cast<size_t>(w);
      }
      left -= n;
    }
    // Set through the descriptor once the data is in, and not subject to the umask: 0666 becomes
    // 0644, and 04755 loses its set-uid bit.
    if (::fchmod(out.get(), static_cast<mode_t>(mode & 0755)) != 0)
      return Status::fail(system_error_text(errno));
    return skip_padding(size);
  }

  Status make_link(const std::vector<std::string>& parts, const std::string& target) {
    auto parent = open_parent(parts);
    if (!parent) return Status::fail(parent.error());
    // Fails when the name is taken. The target is stored as text and need not exist; run has
    // checked it with link_stays_inside.
    if (::symlinkat(target.c_str(), parent->get(), parts.back().c_str()) != 0)
      return Status::fail("cannot make the link " + parts.back() + ": " +
                          system_error_text(errno));
    return {};
  }

  GzReader& in_;
  int root_;
  UnpackLimits limits_;
  // Sum of the sizes of the file entries so far; folders, links and metadata add nothing.
  uint64_t total_ = 0;
};

}  // namespace

Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into,
                     const UnpackLimits& limits) {
  // The target folder must exist already and must not itself be a link; the archive is opened
  // under the same rule about links.
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return Status::fail(system_error_text(errno));
  int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Status::fail(system_error_text(errno));
  struct stat st;
  // Asked of the open descriptor rather than the path, so the answer holds for the very file that
  // is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::fail("the archive is not a regular file");
  }
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) {
    ::close(fd);
    return Status::fail("cannot read the archive");
  }
  // From here the reader closes fd. It and root are declared before the unpacker, so they outlive
  // it.
  GzReader in(gz);
  Unpacker unpacker(in, root.get(), limits);
  return unpacker.run();
}

}  // namespace dure
