#include "clients/detection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <sstream>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "platform/utf8.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t> tool_wait_ms{5000};

// Hermes runs as a Python program: this is what its command line holds.
constexpr const char* kHermesMark = "hermes_bootstrap";

// What the installed test looks for by name first.
std::vector<std::string> app_name_hints(const std::string& id) {
  if (id == "claude-desktop") return {"Claude.app"};
  if (id == "qianwen") return {"Qianwen.app"};
  if (id == "codex") return {"ChatGPT.app", "Codex.app"};
  return {};
}

std::optional<std::string> read_info_plist(const fs::path& app) {
  auto bytes = read_file_bytes(app / "Contents" / "Info.plist");
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

bool info_plist_holds(const fs::path& app, const std::string& bundle) {
  auto bytes = read_info_plist(app);
  return bytes && bytes->find(bundle) != std::string::npos;
}

bool has_app_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 &&
         name.compare(dot + 1, std::string::npos, "app") == 0;
}

ProcessResult run_tool(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = detection_tool_wait();
  return run_process(spec);
}

// The first application directly in one of the two Applications folders that passes the test.
template <class Test>
std::optional<fs::path> find_app(const Settings& settings, Test passes) {
  std::vector<fs::path> folders;
  if (!settings.home.empty()) folders.push_back(settings.home / "Applications");
  folders.push_back(settings.applications_dir);
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      if (!has_app_extension(entry.filename().string())) continue;
      if (passes(entry)) return entry;
    }
  }
  return std::nullopt;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool opencode_command_found(const fs::path& home) {
  for (const char* dir :
       {".opencode/bin", ".bun/bin", ".npm-global/bin", ".local/bin", ".volta/bin"})
    if (path_exists(home / dir / "opencode")) return true;
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin"})
    if (path_exists(fs::path(dir) / "opencode")) return true;
  std::error_code ec;
  fs::directory_iterator it(home / ".nvm" / "versions" / "node", ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (path_exists(it->path() / "bin" / "opencode")) return true;
  }
  return false;
}

struct CacheEntry {
  fs::path home;
  std::string id;
  std::chrono::steady_clock::time_point at;
  bool installed;
};

std::mutex cache_mu;
std::vector<CacheEntry>& cache() {
  static auto* entries = new std::vector<CacheEntry>;
  return *entries;
}

// The lock is held while the answer is computed, so a second question for the same client never
// starts a second Spotlight query; every tool under it is waited for with a bound.
template <class Compute>
bool cached(const fs::path& home, const std::string& id, Compute compute) {
  std::lock_guard<std::mutex> lock(cache_mu);
  auto now = clock().steady_now();
  auto& entries = cache();
  std::erase_if(entries,
                [&](const CacheEntry& e) { return now - e.at >= std::chrono::seconds(10); });
  for (const auto& e : entries)
    if (e.home == home && e.id == id) return e.installed;
  bool answer = compute();
  entries.push_back({home, id, now, answer});
  return answer;
}

uint64_t read_be(const std::string& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// A binary property list ("bplist00"): the top object must be a dictionary.
class BinaryPlist {
 public:
  explicit BinaryPlist(const std::string& b) : b_(b) {}

  std::optional<std::string> top_level_string(const std::string& wanted) {
    if (b_.size() < 8 + 32 || b_.compare(0, 8, "bplist00") != 0) return std::nullopt;
    size_t t = b_.size() - 32;
    offset_size_ = static_cast<unsigned char>(b_[t + 6]);
    ref_size_ = static_cast<unsigned char>(b_[t + 7]);
    count_ = read_be(b_, t + 8, 8);
    uint64_t top = read_be(b_, t + 16, 8);
    table_ = read_be(b_, t + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return std::nullopt;
    if (count_ == 0 || table_ >= t || count_ > (t - table_) / offset_size_) return std::nullopt;
    auto dict = object_at(top);
    if (!dict || (marker(*dict) >> 4) != 0xD) return std::nullopt;
    auto n = length(*dict);
    if (!n) return std::nullopt;
    size_t refs = n->second;
    if (n->first > (b_.size() - refs) / (2 * ref_size_)) return std::nullopt;
    for (uint64_t i = 0; i < n->first; ++i) {
      auto key = string_at(read_be(b_, refs + i * ref_size_, ref_size_));
      if (!key || *key != wanted) continue;
      return string_at(read_be(b_, refs + (n->first + i) * ref_size_, ref_size_));
    }
    return std::nullopt;
  }

 private:
  unsigned char marker(size_t at) const { return static_cast<unsigned char>(b_[at]); }

  std::optional<size_t> object_at(uint64_t ref) const {
    if (ref >= count_) return std::nullopt;
    uint64_t off = read_be(b_, table_ + ref * offset_size_, offset_size_);
    if (off < 8 || off >= table_) return std::nullopt;
    return static_cast<size_t>(off);
  }

  // The element count of the object at `at` and where its contents start.
  std::optional<std::pair<uint64_t, size_t>> length(size_t at) const {
    uint64_t n = marker(at) & 0x0F;
    size_t next = at + 1;
    if (n != 0x0F) return std::make_pair(n, next);
    if (next >= table_ || (marker(next) >> 4) != 0x1) return std::nullopt;
    size_t width = size_t{1} << (marker(next) & 0x0F);
    if (width > 8 || next + 1 + width > table_) return std::nullopt;
    return std::make_pair(read_be(b_, next + 1, width), next + 1 + width);
  }

  std::optional<std::string> string_at(uint64_t ref) const {
    auto at = object_at(ref);
    if (!at) return std::nullopt;
    auto n = length(*at);
    if (!n) return std::nullopt;
    auto [count, start] = *n;
    int type = marker(*at) >> 4;
    if (type == 0x5) {
      if (count > table_ - start) return std::nullopt;
      return b_.substr(start, count);
    }
    if (type == 0x6) {
      if (count > (table_ - start) / 2) return std::nullopt;
      std::u16string units;
      for (uint64_t i = 0; i < count; ++i)
        units += static_cast<char16_t>(read_be(b_, start + 2 * i, 2));
      return utf16_to_utf8(units);
    }
    return std::nullopt;
  }

  const std::string& b_;
  size_t offset_size_ = 0, ref_size_ = 0;
  uint64_t count_ = 0, table_ = 0;
};

std::string xml_unescape(const std::string& s) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (s.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          out += c;
          i += std::char_traits<char>::length(entity);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// The XML form: the top dictionary's <key>CFBundleIdentifier</key> followed by its <string>.
std::optional<std::string> xml_string_after_key(const std::string& b, const std::string& key) {
  const std::string tag = "<key>" + key + "</key>";
  size_t at = b.find(tag);
  if (at == std::string::npos) return std::nullopt;
  at += tag.size();
  while (at < b.size() && std::isspace(static_cast<unsigned char>(b[at]))) ++at;
  static const std::string kOpen = "<string>", kClose = "</string>";
  if (b.compare(at, kOpen.size(), kOpen) != 0) return std::nullopt;
  at += kOpen.size();
  size_t end = b.find(kClose, at);
  if (end == std::string::npos) return std::nullopt;
  return xml_unescape(b.substr(at, end - at));
}

}  // namespace

std::chrono::milliseconds detection_tool_wait() {
  return std::chrono::milliseconds(tool_wait_ms.load());
}

void set_detection_tool_wait(std::chrono::milliseconds limit) { tool_wait_ms.store(limit.count()); }

std::optional<std::string> plist_bundle_identifier(const std::string& bytes) {
  if (bytes.compare(0, 8, "bplist00") == 0)
    return BinaryPlist(bytes).top_level_string("CFBundleIdentifier");
  return xml_string_after_key(bytes, "CFBundleIdentifier");
}

std::optional<fs::path> find_app_bundle(const Settings& settings, const std::string& bundle) {
  return find_app(settings, [&](const fs::path& app) { return info_plist_holds(app, bundle); });
}

std::optional<fs::path> find_app_bundle_exact(const Settings& settings, const std::string& bundle) {
  return find_app(settings, [&](const fs::path& app) {
    auto bytes = read_info_plist(app);
    return bytes && plist_bundle_identifier(*bytes) == bundle;
  });
}

bool app_bundle_exists(const Settings& settings, const std::string& bundle) {
  if (find_app_bundle(settings, bundle)) return true;
  ProcessResult r = run_tool({"mdfind", "kMDItemCFBundleIdentifier == '" + bundle + "'"});
  if (!r.started || r.timed_out) return false;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 4 && line.compare(line.size() - 4, 4, ".app") == 0 &&
        line.find("/.Trash/") == std::string::npos)
      return true;
  }
  return false;
}

bool is_client_installed(const Client& row, const Settings& settings) {
  const fs::path& home = settings.home;
  std::vector<fs::path> folders{settings.applications_dir};
  if (!home.empty()) folders.push_back(home / "Applications");
  for (const auto& folder : folders) {
    for (const auto& name : app_name_hints(row.id))
      if (info_plist_holds(folder / name, row.bundle)) return true;
  }
  if (home.empty() || !is_dir(home / row.dir)) return false;
  if (row.id == "opencode") {
    // The command is a few file lookups; the application search may start a child.
    return cached(home, row.id, [&] {
      return opencode_command_found(home) || app_bundle_exists(settings, row.bundle);
    });
  }
  if (row.bundle.empty() || !row.cli.empty()) return true;
  return cached(home, row.id, [&] { return app_bundle_exists(settings, row.bundle); });
}

bool is_bundle_running(const std::string& bundle) {
  ProcessResult r = run_tool({"lsappinfo", "find", "bundleid=" + bundle});
  return r.started && !r.timed_out && r.out.find("ASN:") != std::string::npos;
}

bool is_client_running(const Client& row) {
  if (!row.bundle.empty() && is_bundle_running(row.bundle)) return true;
  if (row.cli.empty()) return false;
  ProcessResult r = row.id == "hermes" ? run_tool({"pgrep", "-qf", kHermesMark})
                                       : run_tool({"pgrep", "-qx", row.cli});
  return r.success();
}

namespace {

std::vector<std::string> listed_lines(const ProcessResult& r) {
  std::vector<std::string> lines;
  if (!r.success()) return lines;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

RunningNow look_at_running() {
  RunningNow now;
  ProcessResult apps = run_tool({"lsappinfo", "list"});
  if (apps.started && !apps.timed_out) now.applications = std::move(apps.out);
  now.names = listed_lines(run_tool({"ps", "-A", "-o", "ucomm="}));
  // ps may pad the column.
  for (auto& name : now.names) {
    size_t start = name.find_first_not_of(' ');
    name.erase(0, start == std::string::npos ? name.size() : start);
  }
  now.command_lines = listed_lines(run_tool({"ps", "-A", "-ww", "-o", "args="}));
  return now;
}

bool client_runs(const Client& row, const RunningNow& now) {
  if (!row.bundle.empty() &&
      now.applications.find("bundleID=\"" + row.bundle + "\"") != std::string::npos)
    return true;
  if (row.cli.empty()) return false;
  if (row.id == "hermes") {
    for (const auto& line : now.command_lines)
      if (line.find(kHermesMark) != std::string::npos) return true;
    return false;
  }
  return std::find(now.names.begin(), now.names.end(), row.cli) != now.names.end();
}

std::vector<std::string> running_client_ids() {
  const RunningNow now = look_at_running();
  std::vector<std::string> ids;
  for (const auto& row : CLIENTS())
    if (client_runs(row, now)) ids.push_back(row.id);
  return ids;
}

void clear_installed_lookup_cache() {
  std::lock_guard<std::mutex> lock(cache_mu);
  cache().clear();
}

}  // namespace dure
