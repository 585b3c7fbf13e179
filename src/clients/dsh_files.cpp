#include "clients/dsh_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "clients/config_files.h"
#include "clients/formats/yaml_comments.h"
#include "clients/yaml_helpers.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockPoll = std::chrono::milliseconds(100);
constexpr int64_t kStaleAfterMillis = 30'000;
// A stamp this far ahead of the clock was not made by a writer now at work (a clock set back, a
// copied file): waiting for it to age would block every change for as long.
constexpr int64_t kStaleAheadMillis = 60'000;

std::atomic<uint64_t> takeover_counter{0};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_mtime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

int64_t mtime_millis(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::string decimal(long long value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

// Creates the lock; answers its identity, or errno (EEXIST when one is held).
int create_lock(const fs::path& lock, struct stat& mine) {
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const std::string pid = decimal(::getpid()) + "\n";
  // The content only helps a person who finds the file; a failed write changes nothing.
  [[maybe_unused]] ssize_t written = ::write(fd, pid.data(), pid.size());
  ::fstat(fd, &mine);
  ::close(fd);
  return 0;
}

// Removes the lock only while it is still ours: after a step that ran so long that another writer
// took the lock over, the lock under that name is the other writer's (a new file, possibly with
// our old inode number, but created at least 30 s after ours).
void release_lock(const fs::path& lock, const struct stat& mine) {
  struct stat now;
  if (::lstat(lock.c_str(), &now) == 0 && same_file(now, mine) && same_mtime(now, mine))
    ::unlink(lock.c_str());
}

}  // namespace

LockTakeover take_over_stale_lock(const fs::path& lock, const struct stat& judged) {
  const fs::path moved = lock.native() + ".stale-" + decimal(::getpid()) + "-" +
                         decimal(static_cast<long long>(takeover_counter.fetch_add(1)));
  if (::rename(lock.c_str(), moved.c_str()) != 0) return LockTakeover::vanished;
  struct stat caught;
  if (::lstat(moved.c_str(), &caught) == 0 && same_file(caught, judged) &&
      same_mtime(caught, judged)) {
    ::unlink(moved.c_str());
    return LockTakeover::removed;
  }
  // Another writer's fresh lock was moved: give it its name back. link() fails when yet another
  // lock took the name meanwhile; that one stays, and so does the writer holding the moved one,
  // which no longer has a file to lose.
  const bool back = ::link(moved.c_str(), lock.c_str()) == 0;
  ::unlink(moved.c_str());
  return back ? LockTakeover::put_back : LockTakeover::left_alone;
}

Status with_dsh_lock(const fs::path& file, const std::function<Status()>& step, Clock& time) {
  const fs::path lock = path_with_suffix(file, ".lock");
  const auto deadline = time.steady_now() + kLockWait;
  for (;;) {
    struct stat mine {};
    const int error = create_lock(lock, mine);
    if (error == 0) {
      Status result = step();
      release_lock(lock, mine);
      return result;
    }
    if (error != EEXIST)
      return Status::fail(file_failure_text(lock, kCannotWrite, system_error_text(error)));

    struct stat held;
    if (::lstat(lock.c_str(), &held) == 0) {
      const int64_t age = time.unix_millis() - mtime_millis(held);
      if (age > kStaleAfterMillis || age < -kStaleAheadMillis) {
        take_over_stale_lock(lock, held);
        if (time.steady_now() < deadline) continue;
      }
    } else if (errno == ENOENT && time.steady_now() < deadline) {
      continue;  // released between the two calls
    }
    if (time.steady_now() >= deadline) return Status::fail(std::string(kDshBusy));
    time.sleep_for(kLockPoll);
  }
}

Result<DshYaml> read_dsh_yaml(const fs::path& path, const std::string& default_text) {
  Result<std::string> text = read_config_text(path, default_text);
  if (!text) return Result<DshYaml>::fail(text.error());
  Result<YamlValue> value = parse_yaml(protect_js_tags(*text));
  if (!value) return Result<DshYaml>::fail(parse_failure_text(path, value.error()));
  if (value->is_null()) {
    value = parse_yaml(default_text);
    if (!value) return Result<DshYaml>::fail(parse_failure_text(path, value.error()));
  }
  return DshYaml{std::move(*text), std::move(*value)};
}

std::string dsh_yaml_header(std::string_view text) {
  std::string header;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (line.empty() || line.front() != '#') break;
    header.append(line);
    header.push_back('\n');
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return header;
}

Status write_dsh_yaml(const WriterContext& ctx, const fs::path& path, std::string_view text_as_read,
                      const YamlValue& value) {
  Result<std::string> body = emit_yaml(value);
  if (!body) return Status::fail(body.error());
  // The user's comments and blank lines stay where they were; where they cannot, at least the
  // comment lines at the top do.
  if (std::optional<std::string> kept =
          keep_yaml_comments(protect_js_tags(text_as_read), *body, value))
    return write_config_file(path, restore_js_tags(*kept), ctx);
  return write_config_file(path, dsh_yaml_header(text_as_read) + restore_js_tags(*body), ctx);
}

}  // namespace dure
