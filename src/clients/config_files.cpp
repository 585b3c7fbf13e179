#include "clients/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "clients/markers.h"
#include "platform/clock.h"
#include "platform/safe_files.h"
#include "platform/utf8.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupInfix = ".bak-bv-";

struct Utf8Scan {
  bool valid = true;
  bool blank = true;
};

Utf8Scan scan_utf8(std::string_view s) {
  Utf8Scan scan;
  for (size_t pos = 0; pos < s.size();) {
    // Most of a configuration is ASCII: those bytes are whole characters of their own.
    if (const auto byte = static_cast<unsigned char>(s[pos]); byte < 0x80) {
      if (scan.blank && !is_unicode_space(byte)) scan.blank = false;
      ++pos;
      continue;
    }
    auto c = next_code_point(s, pos);
    if (!c) {
      scan.valid = false;
      return scan;
    }
    if (!is_unicode_space(*c)) scan.blank = false;
  }
  return scan;
}

// The name a write lands on: the chain of links at the path followed to its last name (which may
// not exist yet: a dotfiles link made before its target), the folders on the way resolved.
fs::path resolve_real_path(const fs::path& path) {
  fs::path name = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(name, ec)) || ec) break;
    fs::path target = fs::read_symlink(name, ec);
    if (ec) break;
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  std::error_code ec;
  fs::path real = fs::weakly_canonical(name, ec);
  return ec ? name : real;
}

bool is_own_regular_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Whether a folder entry is named like a backup: "<name>.bak-bv-<digits>".
bool has_backup_name(std::string_view name) {
  const size_t infix = name.rfind(kBackupInfix);
  if (infix == std::string_view::npos || infix == 0) return false;
  std::string_view digits = name.substr(infix + kBackupInfix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder a write in `real` lands in.
fs::path folder_of(const fs::path& real) {
  fs::path folder = real.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::string backup_prefix(const fs::path& real) {
  return real.filename().string() + std::string(kBackupInfix);
}

// The number of a backup's name "<prefix>[+]<digits>"; none for any other name or one too large.
std::optional<uint64_t> backup_number(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

using NumberedEntry = std::pair<uint64_t, fs::path>;

void sort_newest_first(std::vector<NumberedEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
}

// The names of the folder named as backups of the file, newest first (equal numbers in the
// listing's order); nothing is looked at but the names.
std::vector<NumberedEntry> backup_entries(const fs::path& real,
                                          const std::vector<std::string>& names) {
  const std::string prefix = backup_prefix(real);
  const fs::path folder = folder_of(real);
  std::vector<NumberedEntry> out;
  for (const std::string& name : names)
    if (auto number = backup_number(name, prefix)) out.emplace_back(*number, folder / name);
  sort_newest_first(out);
  return out;
}

// Backups hold what the user's files held, keys included: the helper's own files, 0600. Earlier
// versions copied the original's mode, and a backup made as a second name of the file has the
// file's mode until the file is replaced; such backups in the folder are narrowed. A backup that
// still shares its bytes with another name (a write stopped before the file was replaced) is left
// alone: narrowing it would narrow the user's file. Judged again on the opened entry.
void narrow_backup(const fs::path& entry) {
  int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && is_own_regular_file(st) && st.st_nlink == 1 &&
      (st.st_mode & 077) != 0)
    ::fchmod(fd, 0600);
  ::close(fd);
}

struct Backup {
  fs::path name;
  bool linked = false;  // a second name of the file itself
};

// Keeps the old bytes as a new backup "<name>.bak-bv-<n>": n is the clock's seconds, or one more
// than the highest number any entry of that name already has (several writes in one second, or a
// name planted ahead), so backups stay in the order they were made and a taken name never makes
// the backup skip. When the newest backup already holds these very bytes, none is needed. The
// entries are the folder's as this write listed them; one named meanwhile only moves the backup
// to the next free number.
//
// Where the file system allows it, the backup is a hard link to the file: its old bytes get a
// second name and nothing is copied. That is sound only because the file is then replaced by a
// rename, never written in place, so the backup keeps the old bytes alone; the caller runs this
// right before that rename and removes the link when the rename fails. Only a file of our own
// with no other name, still of the size read, is linked; otherwise (and on file systems without
// hard links) the bytes are copied to a file of their own, 0600.
Result<std::optional<Backup>> place_backup(const fs::path& real,
                                           const Result<std::vector<std::string>>& listed,
                                           const std::string& old_bytes, int64_t seconds) {
  using R = Result<std::optional<Backup>>;
  auto refused = [&](const std::string& why) {
    return R::fail(file_failure_text(real, kCannotBackUp, why));
  };
  if (!listed) return refused(listed.error());
  uint64_t next = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  // Newest first: the first counted entry sets the next number, the first of our own backups is
  // the newest backup.
  for (const auto& [number, entry] : backup_entries(real, *listed)) {
    // A number at the very top of the range (planted, never a clock's) is not counted on.
    if (number > UINT64_MAX / 2) continue;
    if (number >= next) next = number + 1;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0 || !is_own_regular_file(st)) continue;
    // Only a backup of the same size can hold the same bytes.
    if (static_cast<uint64_t>(st.st_size) == old_bytes.size()) {
      auto bytes = read_file_bytes(entry);
      if (bytes && *bytes && **bytes == old_bytes) return std::optional<Backup>();
    }
    break;
  }
  struct stat st;
  bool link_it = ::lstat(real.c_str(), &st) == 0 && is_own_regular_file(st) && st.st_nlink == 1 &&
                 static_cast<uint64_t>(st.st_size) == old_bytes.size();
  // The folder's stale temporaries went with this write's own placement.
  static const std::vector<std::string> kNoneLeft;
  // Another name can still appear between the look and the placement: take the next one then.
  for (int attempt = 0; attempt < 100; ++attempt, ++next) {
    const fs::path name = path_with_suffix(real, std::string(kBackupInfix) + std::to_string(next));
    if (link_it) {
      if (::link(real.c_str(), name.c_str()) == 0) return std::optional<Backup>(Backup{name, true});
      if (errno == EEXIST) continue;
      link_it = false;  // no hard links here
    }
    Result<bool> made = place_file_atomically(
        name, old_bytes, 0600, PlaceOptions{Placement::keep_existing, {}, &kNoneLeft});
    if (!made) return refused(made.error());
    if (*made) return std::optional<Backup>(Backup{name, false});
  }
  return refused(system_error_text(EEXIST));
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Every line feed of the text preceded by a carriage return, and at least one.
bool uses_crlf(std::string_view text) {
  size_t line_feeds = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i == 0 || text[i - 1] != '\r') return false;
    ++line_feeds;
  }
  return line_feeds > 0;
}

// The new text in the style of the file it replaces: its byte-order mark, and CRLF line ends
// when the file had only those. Nothing when the text is already in that style, so a large
// file's text is not copied for nothing.
std::optional<std::string> in_style_of(std::string_view old_bytes, const std::string& text) {
  const bool bom = old_bytes.starts_with(kBom) && !std::string_view(text).starts_with(kBom);
  const bool crlf = uses_crlf(old_bytes);
  if (!bom && !crlf) return std::nullopt;
  std::string out;
  if (bom) out = kBom;
  if (!crlf) return out + text;
  out.reserve(out.size() + text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// One mutex per real path, for the whole process. Entries stay: a process writes few files.
std::mutex& path_lock(const fs::path& real) {
  static std::mutex map_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = real.is_absolute() ? real : fs::absolute(real, ec);
  if (ec) key = real;
  std::lock_guard<std::mutex> guard(map_mu);
  auto& slot = locks[key.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The index in `backups` of the clean backup, with its text.
std::optional<std::pair<size_t, std::string>> clean_backup_at(const std::vector<fs::path>& backups,
                                                              std::string_view api_origin) {
  for (size_t i = 0; i < backups.size(); ++i) {
    Result<std::string> text = read_config_text(backups[i], "");
    if (text && !has_app_marker(*text, api_origin)) return std::make_pair(i, std::move(*text));
  }
  return std::nullopt;
}

// After a new backup: keep the five newest, the clean one and the oldest.
void prune_backups(const std::vector<fs::path>& backups, std::string_view api_origin) {
  if (backups.size() <= 6) return;
  auto clean = clean_backup_at(backups, api_origin);
  for (size_t i = 5; i + 1 < backups.size(); ++i) {
    if (clean && clean->first == i) continue;
    std::error_code ec;
    fs::remove(backups[i], ec);
  }
}

// Once the file is replaced: narrows the folder's backups (narrow_backup) and, after a new
// backup, prunes the file's. The entries are those this write listed and the backup it made;
// each is looked at now, and only the helper's own regular files are narrowed or pruned (a link
// or another user's file named like a backup is not trusted). One named meanwhile waits for the
// next write.
void tidy_backups(const fs::path& real, const std::vector<std::string>& listed,
                  const std::optional<Backup>& made, std::string_view api_origin) {
  const fs::path folder = folder_of(real);
  const std::string prefix = backup_prefix(real);
  std::vector<NumberedEntry> own;
  auto look = [&](const std::string& name) {
    if (!has_backup_name(name)) return;
    fs::path entry = folder / name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0 || !is_own_regular_file(st)) return;
    if (st.st_nlink == 1 && (st.st_mode & 077) != 0) narrow_backup(entry);
    if (!made) return;
    if (auto number = backup_number(name, prefix)) own.emplace_back(*number, std::move(entry));
  };
  for (const std::string& name : listed) look(name);
  if (!made) return;
  look(made->name.filename().string());
  sort_newest_first(own);
  std::vector<fs::path> backups;
  backups.reserve(own.size());
  for (auto& entry : own) backups.push_back(std::move(entry.second));
  prune_backups(backups, api_origin);
}

// nlohmann's messages quote the token they stopped at ("last read: '...'", "parsing '...'"),
// which may be part of a key. Cut the quote; keep what it expected, a fixed token name.
std::string describe_parse_error(const std::string& what) {
  static const char* const kTokenNames[] = {"<uninitialized>",
                                            "true literal",
                                            "false literal",
                                            "null literal",
                                            "string literal",
                                            "number literal",
                                            "'['",
                                            "'{'",
                                            "']'",
                                            "'}'",
                                            "':'",
                                            "','",
                                            "<parse error>",
                                            "end of input",
                                            "'[', '{', or a literal",
                                            "unknown token"};
  size_t cut = what.find("; last read: '");
  if (cut != std::string::npos) {
    std::string kept = what.substr(0, cut);
    for (const char* name : kTokenNames) {
      std::string suffix = std::string("'; expected ") + name;
      if (what.size() >= suffix.size() &&
          what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0) {
        kept += std::string("; expected ") + name;
        break;
      }
    }
    return kept;
  }
  cut = what.find(" parsing '");
  if (cut != std::string::npos) return what.substr(0, cut);
  return what;
}

}  // namespace

std::string file_failure_text(const fs::path& path, std::string_view what, std::string_view why) {
  return path.filename().string() + " " + std::string(what) + "：" + std::string(why);
}

Result<std::string> read_config_text(const fs::path& path, const std::string& default_text) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return Result<std::string>::fail(file_failure_text(path, kCannotRead, bytes.error()));
  if (!bytes->has_value()) return default_text;
  std::string text = std::move(**bytes);
  Utf8Scan scan = scan_utf8(text);
  if (!scan.valid)
    return Result<std::string>::fail(
        file_failure_text(path, kCannotRead, "stream did not contain valid UTF-8"));
  if (scan.blank) return default_text;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

std::optional<Json> read_json_file(const fs::path& path) {
  Result<std::string> text = read_config_text(path, "");
  if (!text || text->empty()) return std::nullopt;
  Result<Json> parsed = parse_json_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_json_text(std::string_view text) {
  // Deeper documents are refused: the writer's recursion must not run out of stack on a hostile
  // file, and no real configuration nests this deep.
  if (!json_depth_within(text)) return Result<Json>::fail(std::string(kJsonTooDeep));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Result<Json>::fail(describe_parse_error(e.what()));
  }
}

std::string parse_failure_text(const fs::path& path, const std::string& description) {
  return path.filename().string() + " 解析不了：" + description;
}

Result<Json> load_json_config(const fs::path& path, const std::string& default_text) {
  Result<std::string> text = read_config_text(path, default_text);
  if (!text) return Result<Json>::fail(text.error());
  Result<Json> parsed = parse_json_text(*text);
  if (!parsed) return Result<Json>::fail(parse_failure_text(path, parsed.error()));
  return parsed;
}

Status save_json_config(const fs::path& path, const Json& value, const WriterContext& ctx) {
  return write_config_file(path, to_pretty_json(value) + "\n", ctx);
}

Status write_config_file(const fs::path& path, const std::string& text,
                         std::string_view api_origin) {
  WriterContext ctx;
  ctx.api = ApiBase(api_origin);
  return write_config_file(path, text, ctx);
}

Status write_config_file(const fs::path& path, const std::string& text, const WriterContext& ctx) {
  auto tell = [&](WriteStep step, const fs::path& where) {
    if (ctx.observe) ctx.observe(step, where);
  };
  const fs::path real = resolve_real_path(path);
  std::lock_guard<std::mutex> guard(path_lock(real));

  auto failed = [&](std::string_view what, const std::string& why) {
    return Status::fail(file_failure_text(path, what, why));
  };
  mode_t mode = 0600;
  auto current = read_file_bytes(real, &mode);
  if (!current) return failed(kCannotRead, current.error());
  const bool existed = current->has_value();
  const std::optional<std::string> styled = existed ? in_style_of(**current, text) : std::nullopt;
  const std::string& wanted = styled ? *styled : text;
  if (existed && **current == wanted) return {};

  if (fs::path folder = real.parent_path(); !folder.empty()) {
    if (Status created = create_folders(folder, 0777); !created)
      return failed(kCannotWrite, created.error());
  }
  // The folder is read once for the whole write: its stale temporaries, the backup's number and
  // the backups to narrow and prune come from this listing and what the write itself adds.
  const Result<std::vector<std::string>> listed = list_folder(folder_of(real));
  static const std::vector<std::string> kUnlisted;
  // The bytes just read are the backup: the lock keeps the file from changing under us. It is
  // made once the new bytes are on disk, right before they take the file's name.
  std::optional<Backup> backup;
  bool backup_failed = false;
  auto back_up = [&]() -> Status {
    tell(WriteStep::temporary_written, real);
    if (!existed) return {};
    auto made = place_backup(real, listed, **current, ctx.clock->unix_seconds());
    backup_failed = !made;
    if (!made) return Status::fail(made.error());
    backup = std::move(*made);
    if (backup) tell(WriteStep::backup_placed, backup->name);
    return {};
  };
  Result<bool> placed = place_file_atomically(
      real, wanted, existed ? mode : 0600,
      PlaceOptions{Placement::replace, back_up, listed ? &*listed : &kUnlisted});
  if (!placed) {
    // A backup that is a second name of the file would share the file's bytes from now on.
    if (backup && backup->linked) ::unlink(backup->name.c_str());
    if (backup_failed) return Status::fail(placed.error());  // in its own words already
    return failed(kCannotWrite, placed.error());
  }
  if (existed && listed) tidy_backups(real, *listed, backup, ctx.api.anthropic());
  tell(WriteStep::file_placed, real);
  return {};
}

Status write_owned_file(const fs::path& path, const std::string& text, const WriterContext& ctx) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && is_own_regular_file(st)) {
    auto bytes = read_file_bytes(path);
    if (bytes && *bytes && **bytes == text) return {};
  }
  if (Status written = write_private_file(path, text); !written)
    return Status::fail(file_failure_text(path, kCannotWrite, written.error()));
  if (ctx.observe) ctx.observe(WriteStep::file_placed, path);
  return {};
}

fs::path path_with_suffix(const fs::path& path, const std::string& suffix) {
  return fs::path(path.native() + suffix);
}

std::optional<std::pair<uint64_t, fs::path>> parse_backup_entry(const fs::path& entry,
                                                                const std::string& prefix) {
  auto number = backup_number(entry.filename().native(), prefix);
  if (!number) return std::nullopt;
  return std::make_pair(*number, entry);
}

std::vector<fs::path> list_backups(const fs::path& path) {
  const fs::path real = resolve_real_path(path);
  auto names = list_folder(folder_of(real));
  if (!names) return {};
  std::vector<fs::path> out;
  for (auto& [number, entry] : backup_entries(real, *names)) {
    // A backup is the helper's own regular file; a link or another user's file named like one
    // is not trusted.
    struct stat st;
    if (::lstat(entry.c_str(), &st) == 0 && is_own_regular_file(st))
      out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> find_clean_backup(const std::vector<fs::path>& backups,
                                             std::string_view api_origin) {
  auto clean = clean_backup_at(backups, api_origin);
  if (!clean) return std::nullopt;
  return std::move(clean->second);
}

std::optional<Json> clean_json_backup(const fs::path& path, std::string_view api_origin) {
  std::optional<std::string> text = find_clean_backup(list_backups(path), api_origin);
  if (!text) return std::nullopt;
  Result<Json> parsed = parse_json_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void restore_json_key(Json& object, const std::optional<Json>& backup, const std::string& key) {
  if (!object.is_object()) return;
  if (backup && backup->is_object() && backup->contains(key)) {
    object[key] = (*backup)[key];
  } else {
    object.erase(key);
  }
}

void drop_empty_lists(Json& object) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end();) {
    if (it->is_array() && it->empty()) {
      it = object.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace dure
