#include "clients/detection.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "clients/desktop_identity.h"
#include "platform/clock.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Where the installers of command-line agents put the command.
bool command_found(const fs::path& home, const std::string& command) {
  for (const char* dir :
       {".opencode/bin", ".bun/bin", ".npm-global/bin", ".local/bin", ".volta/bin"})
    if (path_exists(home / dir / command)) return true;
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin"})
    if (path_exists(fs::path(dir) / command)) return true;
  std::error_code ec;
  fs::directory_iterator it(home / ".nvm" / "versions" / "node", ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (path_exists(it->path() / "bin" / command)) return true;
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

// The lock is held while the answer is computed, so a second question for the same client waits
// for the first and never searches again.
template <class Compute>
bool cached(const fs::path& home, const std::string& id, Compute compute) {
  std::lock_guard<std::mutex> lock(cache_mu);
  auto now = clock().steady_now();
  auto& entries = cache();
  std::erase_if(entries,
                [&](const CacheEntry& e) { return now - e.at >= std::chrono::seconds(10); });
  // Plain text comparisons: a path's own comparison walks its parts, and a test run asks about
  // many homes.
  for (const auto& e : entries)
    if (e.id == id && e.home.native() == home.native()) return e.installed;
  bool answer = compute();
  entries.push_back({home, id, now, answer});
  return answer;
}

}  // namespace

std::optional<DesktopEntry> find_desktop_app(const Client& row, const Settings& settings) {
  auto found = matched_entries(row, settings);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

bool is_client_installed(const Client& row, const Settings& settings) {
  const fs::path& home = settings.home;
  const bool has_build = !row.bundle.empty() && !desktop_identity(row, settings).empty();
  // The desktop listing the application is this platform's "found by name in an Applications
  // folder": it needs no configuration folder.
  if (has_build &&
      cached(home, row.id, [&] { return find_desktop_app(row, settings).has_value(); }))
    return true;
  if (home.empty() || !is_dir(home / row.dir)) return false;
  if (row.traits.needs_command) return command_found(home, row.cli);
  // A desktop client needs its application, except where it has no build for this desktop: its
  // folder is all there is to find then.
  return row.bundle.empty() || !row.cli.empty() || !has_build;
}

RunningNow look_at_running() {
  DesktopApps& apps = desktop_apps();
  RunningNow now;
  now.processes = apps.processes();
  if (auto windows = apps.windows()) now.windows = std::move(*windows);
  return now;
}

std::optional<WindowInfo> client_window(const Client& row, const RunningNow& now,
                                        const Settings& settings) {
  if (row.bundle.empty()) return std::nullopt;
  const RunningSigns signs = running_signs(row, settings);
  const int32_t own = static_cast<int32_t>(::getpid());
  for (const auto& w : now.windows) {
    if (w.pid == own) continue;
    if (class_matches(w.app_class, signs.classes)) return w;
    if (w.pid && !signs.programs.empty())
      for (const auto& p : now.processes)
        if (p.pid == w.pid && process_matches(p, signs.programs)) return w;
  }
  return std::nullopt;
}

bool client_runs(const Client& row, const RunningNow& now, const Settings& settings) {
  if (!row.bundle.empty()) {
    if (client_window(row, now, settings)) return true;
    const RunningSigns signs = running_signs(row, settings);
    if (!signs.programs.empty())
      for (const auto& p : now.processes)
        if (process_matches(p, signs.programs)) return true;
  }
  if (row.cli.empty()) return false;
  if (const std::string& mark = row.traits.running_mark; !mark.empty()) {
    for (const auto& p : now.processes)
      for (const auto& arg : p.argv)
        if (arg.find(mark) != std::string::npos) return true;
    return false;
  }
  return std::any_of(now.processes.begin(), now.processes.end(),
                     [&](const ProcessInfo& p) { return process_matches(p, {row.cli}); });
}

bool is_client_running(const Client& row, const Settings& settings) {
  return client_runs(row, look_at_running(), settings);
}

std::vector<std::string> running_client_ids(const Settings& settings) {
  const RunningNow now = look_at_running();
  std::vector<std::string> ids;
  for (const auto& row : CLIENTS())
    if (client_runs(row, now, settings)) ids.push_back(row.id);
  return ids;
}

void clear_installed_lookup_cache() {
  std::lock_guard<std::mutex> lock(cache_mu);
  cache().clear();
}

}  // namespace dure
