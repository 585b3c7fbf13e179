/*
 * Finds out whether a newer version is offered, downloads it, verifies it and exchanges it with
 * the installed bundle. update_task drives the whole path: the manifest becomes an Offer, the
 * version comparison decides whether to go on, and the archive passes from download to signature
 * check to install_bundle_archive. The order matters, because unpacking relies on an archive
 * already verified, and the exclusive creation of the download relies on the earlier clean-up.
 * Working files are hidden siblings of the bundle whose names come from one helper, which lets a
 * later run find and clear what an interrupted one left.
 */
#include "main/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "account/api.h"
#include "core/app_config.h"
#include "main/bundle.h"
#include "platform/archive_unpack.h"
#include "platform/crypto.h"
#include "platform/executable.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/minisign.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// A parsed version. An empty pre means a release; otherwise it holds the dot-separated pre-release
// identifiers in order, e.g. "rc" and "1" for 1.2.3-rc.1. Build metadata is checked but not kept.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool is_number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<uint64_t> read_number(std::string_view s) {
  // No leading zeros, as semantic versions require.
  if (!is_number(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  // A number too large for 64 bits sets ec and is rejected, not wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers' checks reject it. The result
// has at least one part, and the views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first because it may itself contain a dash: 1.0.0+a-b has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  // The first dash starts the pre-release; later ones belong to it, so 1.0.0-rc-1 has the single
  // identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier must also pass read_number; compare_identifiers relies on there being
      // no leading zeros.
      if (!identifier_ok(id) || (is_number(id) && !read_number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = read_number(core[0]), minor = read_number(core[1]), patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool an = is_number(a), bn = is_number(b);
  if (an && bn) {
    // Without leading zeros, the longer digit string is the larger number: "9" ranks below "10",
    // which a plain text comparison would reverse.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// What the manifest claims, as plain text: the version is not yet parsed and the signature is
// still Base64.
struct Offer {
  std::string version, url, signature;
};

Result<Offer> read_manifest(std::string_view text) {
  using R = Result<Offer>;
  // The nesting is measured on the raw text, before the parser gets to see it.
  if (!json_depth_within(text, 4)) return R::fail("manifest nested too deeply");
  // Unreadable text becomes a null value, which the object test below turns into a failure.
  Json doc = read_outside_json(text).value_or(Json());
  if (doc.is_discarded() || !doc.is_object()) return R::fail("manifest is not a JSON object");
  Offer offer;
  for (auto [key, field] : {std::pair{"version", &offer.version}, std::pair{"url", &offer.url},
                            std::pair{"signature", &offer.signature}}) {
    auto it = doc.find(key);
    // A missing field and one that is not a string fail alike; other keys are ignored.
    if (it == doc.end() || !it->is_string()) return R::fail(std::string("manifest without ") + key);
    *field = it->get<std::string>();
  }
  return offer;
}

UpdateOutcome failed(std::string why) { return {UpdateOutcome::Kind::Failed, {}, std::move(why)}; }

// Fetches a document of at most `cap` bytes; only a 200 answer counts.
Result<std::string> fetch_small(const HttpClient& client, const std::string& url, uint64_t cap) {
  std::string body;
  HttpRequest req;
  req.url = url;
  req.body_sink = [&](std::string_view piece) {
    // A piece that would pass the cap is refused whole, so body stays within cap bytes.
    if (body.size() + piece.size() > cap) return false;
    body.append(piece);
    return true;
  };
  HttpOutcome out = client.send(req);
  if (!out.ok()) return Result<std::string>::fail(out.error);
  if (out.response->status != 200)
    return Result<std::string>::fail("status " + std::to_string(out.response->status));
  return body;
}

// Downloads into a new file (created exclusively, never through a link), at most `cap` bytes.
Status download_to(const HttpClient& client, const std::string& url, const fs::path& file,
                   uint64_t cap) {
  // O_EXCL makes a leftover file an error, so update_task clears the old download beforehand. The
  // mode keeps the file private to the user.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::fail(system_error_text(errno));
  uint64_t total = 0;
  bool write_failed = false;
  HttpRequest req;
  req.url = url;
  req.body_sink = [&](std::string_view piece) {
    // Counted before writing, so a piece that passes the cap is not written, and total stays above
    // cap as the sign of why the transfer ended.
    total += piece.size();
    if (total > cap) return false;
    while (!piece.empty()) {
      // A write may take fewer bytes than asked, so the loop goes on with the rest; an interrupted
      // call is repeated.
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed = true;
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  HttpOutcome out = client.send(req);
  // Closed before the results are looked at, so every path below releases the descriptor. A
  // failing close can report a late write error and counts as one.
  bool closed = ::close(fd) == 0;
  // The sink's own reasons are tested before the client's error, so that the message names the
  // cause and not merely a stopped transfer.
  if (total > cap) return Status::fail("the archive is larger than allowed");
  if (write_failed || !closed) return Status::fail("the archive could not be written");
  if (!out.ok()) return Status::fail(out.error);
  if (out.response->status != 200)
    return Status::fail("status " + std::to_string(out.response->status));
  return {};
}

// The last part of the address's path: the archive's file name.
std::string file_name_of(std::string_view url) {
  // Query and fragment go first, since they may contain slashes: "a/b.tar.gz?x=1/2" gives
  // "b.tar.gz". Without a slash, rfind's npos plus one wraps to 0 and the whole text is the name.
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(url.substr(url.rfind('/') + 1));
}

// The trusted comment is signed with the archive: an archive signed for one version must not be
// installed as another. It names the version as a word of its own and the file as a word
// "file:<name>" (the form minisign writes by itself), e.g. "bv-helper 0.4.3
// file:bv-helper-0.4.3.tar.gz".
Status check_trusted_comment(std::string_view comment, const Offer& offer) {
  const std::string file = "file:" + file_name_of(offer.url);
  bool version_named = false, file_named = false;
  size_t at = 0;
  while (at < comment.size()) {
    // The last word has no separator after it; the minimum turns npos into the comment's end.
    const size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    const std::string_view word = comment.substr(at, end - at);
    // Whole words are compared, so a comment naming 0.4.30 does not pass for 0.4.3.
    version_named |= word == offer.version;
    file_named |= word == file;
    at = end + 1;
  }
  if (version_named && file_named) return {};
  return Status::fail("the trusted comment \"" + std::string(comment) + "\" does not name " +
                      offer.version + " and " + file);
}

// For a bundle folder "app" and the suffix ".update" this gives ".app.update" in the same parent
// folder. Being siblings, the two names can normally be exchanged within one file system.
fs::path beside(const fs::path& bundle, const char* suffix) {
  return bundle.parent_path() / ("." + bundle.filename().string() + suffix);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a), y = parse_semver(b);
  if (!x || !y) return std::nullopt;
  // The first differing number decides, compared as a number: 1.10.0 ranks above 1.9.0.
  for (auto [p, q] : {std::pair{x->major, y->major}, std::pair{x->minor, y->minor},
                      std::pair{x->patch, y->patch}})
    if (p != q) return p < q ? -1 : 1;
  // A pre-release ranks below its release.
  if (x->pre.empty() || y->pre.empty()) {
    if (x->pre.empty() == y->pre.empty()) return 0;
    return x->pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i)
    if (int c = compare_identifiers(x->pre[i], y->pre[i])) return c;
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-rc is below 1.0.0-rc.1.
  if (x->pre.size() == y->pre.size()) return 0;
  return x->pre.size() < y->pre.size() ? -1 : 1;
}

Status install_bundle_archive(const fs::path& bundle, const fs::path& archive,
                              const SwapOptions& options) {
  const fs::path staging = beside(bundle, ".update");
  const fs::path old = beside(bundle, ".old-update");
  auto tell = [&](SwapStep step) {
    if (options.observe) options.observe(step);
  };
  // What an interrupted earlier run left (the bundle itself is in place: we run from it).
  remove_tree(staging);
  remove_tree(old);
  // For failures before the exchange only: afterwards the staging name holds the old bundle.
  auto fail = [&](std::string why) {
    remove_tree(staging);
    return Status::fail(std::move(why));
  };
  // The folder is private to its owner while it is filled; it gets the bundle's ordinary mode once
  // the content has been checked.
  if (::mkdir(staging.c_str(), 0700) != 0) return Status::fail(system_error_text(errno));
  if (auto s = unpack_tar_gz(archive, staging); !s) return fail(s.error());
  struct stat st;
  fs::path exe = staging / kBundleExecutable;
  // lstat does not follow a link, so a symbolic link in the executable's place is refused.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("the archive holds no executable at " + std::string(kBundleExecutable));
  if (::chmod(staging.c_str(), 0755) != 0) return fail(system_error_text(errno));
  tell(SwapStep::staged);

  // One step: at no moment is there nothing under the bundle's name. The old bundle ends up at
  // the staging name. A file system that cannot exchange two names would need two renames, with
  // a moment between them in which nothing starts (not even the check that would put the old
  // bundle back), so the update is not installed there.
  if (!options.exchange) return fail(kNoOneStepSwap);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved at once, because later calls may overwrite errno. Three codes are taken to mean that
    // the exchange is unsupported and get the message for the user; others keep the system's text.
    const int e = errno;
    return fail(e == EINVAL || e == ENOSYS || e == EOPNOTSUPP ? std::string(kNoOneStepSwap)
                                                              : system_error_text(e));
  }
  tell(SwapStep::swapped);
  // This now deletes the old bundle. The result is not looked at, as the new one is already in
  // place; remains are cleared by the next run.
  remove_tree(staging);
  return {};
}

void recover_interrupted_update(const fs::path& bundle) {
  const fs::path old = beside(bundle, ".old-update");
  struct stat st;
  // The old bundle is put back only when the bundle's name is truly absent; another lstat error,
  // such as a denied access, does not count as absent.
  if (::lstat(bundle.c_str(), &st) != 0 && errno == ENOENT && ::lstat(old.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode))
    ::rename(old.c_str(), bundle.c_str());
  for (const char* suffix : {".download", ".update", ".old-update"}) {
    // Never the only bundle there is: an old one that could not be put back stays.
    if (std::string_view(suffix) == ".old-update" && ::lstat(bundle.c_str(), &st) != 0) continue;
    remove_tree(beside(bundle, suffix));
  }
}

UpdateOutcome update_task(App& app) { return update_task(app, executable_path()); }

// The key and the bundle are settled before the network is used, so a helper that cannot update
// asks for nothing.
UpdateOutcome update_task(App& app, const fs::path& executable) {
  AppConfig config = app_config(app.settings);
  auto key = parse_minisign_key(config.update_pubkey);
  if (!key) return failed("update key: " + key.error());
  auto bundle = installed_bundle(executable);
  if (!bundle) return failed("not running from an installed bundle");
  // Also removes an earlier ".download", which would make the exclusive creation in download_to
  // fail.
  recover_interrupted_update(*bundle);

  HttpClient api = shared_agent();
  auto manifest = fetch_small(api, update_manifest_url(config), kMaxManifestBytes);
  if (!manifest) return failed("manifest: " + manifest.error());
  auto offer = read_manifest(*manifest);
  if (!offer) return failed(offer.error());
  auto newer = compare_versions(offer->version, config.version);
  if (!newer) return failed("unreadable version " + offer->version);
  // An equal or older offer is not an error: 0.4.2 offered to a running 0.4.3 compares as -1 and
  // ends here.
  if (*newer <= 0) return {UpdateOutcome::Kind::Nothing, {}, {}};
  // config.version stays that of the running process after an install, so without this test the
  // same archive would be installed again at the next check. The worker sets app.updated once an
  // install is reported.
  if (auto installed = app.updated.get(); installed && *installed == offer->version)
    return {UpdateOutcome::Kind::Nothing, {}, {}};

  // Nothing is unpacked before the signature holds.
  auto minisig = decode_base64_standard(offer->signature);
  if (!minisig) return failed("signature is not Base64");
  auto sig = parse_minisign_signature(*minisig);
  if (!sig) return failed(sig.error());
  // Checked before the download, and covered by the signature's check after it.
  if (auto named = check_trusted_comment(sig->trusted_comment, *offer); !named)
    return failed("signature: " + named.error());

  const fs::path download = beside(*bundle, ".download");
  // Copies the shared client's options and changes just the timeout, as an archive takes longer
  // than a manifest.
  HttpOptions options = api.options();
  options.timeout = std::chrono::minutes(10);
  Status got = download_to(HttpClient(options), offer->url, download, kMaxArchiveBytes);
  // Each step runs only if the one before succeeded; otherwise it takes over that failure.
  Status verified = got ? verify_minisign_file(*key, *sig, download, kMaxArchiveBytes) : got;
  Status installed = verified ? install_bundle_archive(*bundle, download) : verified;
  // Done before any result is returned, so the archive goes on success and failure alike.
  remove_tree(download);
  // Tested in step order: a failed download is also carried in verified and installed, and a later
  // test first would give it the wrong prefix.
  if (!got) return failed("download: " + got.error());
  if (!verified) return failed("signature: " + verified.error());
  if (!installed) return failed("install: " + installed.error());
  return {UpdateOutcome::Kind::Installed, offer->version, {}};
}

}  // namespace dure
