/*
 * Turns the window server's raw list into the JSON answer of pet_targets. That function gathers
 * the list, the displays, the process id and the pet's window number; pet_targets_answer filters
 * them using only its arguments. An owner is named in two steps: bundle_for_window finds the
 * application identifier, then client_for_bundle maps it to a client id. The outcome is kept in a
 * process-wide cache under its mutex, so repeated scans need not walk the process list for owners
 * already seen.
 */
#include "pet/window_targets.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "clients/catalogue.h"
#include "clients/desktop_identity.h"
#include "pet/pet_windows.h"
#include "platform/desktop_apps.h"

namespace dure {

OwnerClientCache& owner_client_cache() {
  static auto* cache = new OwnerClientCache();
  return *cache;
}

std::optional<std::string> client_for_bundle(const std::string& bundle) {
  if (bundle.empty()) return std::nullopt;
  // The first row with this bundle decides, so row order matters if two rows share one.
  for (const auto& row : CLIENTS()) {
    if (row.bundle != bundle) continue;
    return row.traits.counts_as.empty() ? row.id : row.traits.counts_as;
  }
  return std::nullopt;
}

std::optional<std::string> bundle_for_window(const ServerWindow& window, const Settings& settings) {
  std::optional<ProcessInfo> owner;
  if (window.pid) {
    const int32_t pid = static_cast<int32_t>(*window.pid);
    for (auto& p : desktop_apps().processes())
      if (p.pid == pid) {
        owner = std::move(p);
        break;
      }
  }
  // With no process found, the owner is passed as null and the class name is left to identify the
  // window.
  const Client* row = client_for_window(window.app_class, owner ? &*owner : nullptr, settings);
  if (!row) return std::nullopt;
  return row->bundle;
}

namespace {

constexpr size_t kCacheLimit = 500;
constexpr double kMinWidth = 300, kMinHeight = 200;

// Converting an out-of-range double to an integer is undefined, so the value is clamped first: 3e9
// becomes 2147483647, and NaN becomes 0.
int32_t saturated_pid(double v) {
  if (std::isnan(v)) return 0;
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int64_t saturated_number(const std::optional<double>& v) {
  if (!v || std::isnan(*v)) return 0;
  // As a double this constant rounds up to 2^63, one past the largest int64_t, so the comparison
  // must include equality.
  if (*v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (*v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*v);
}

// A result of none is stored as well, so an owner that is no known client is not identified again
// on every scan.
template <class Key>
std::optional<std::string> remembered(
    std::map<Key, std::optional<std::string>>& known, const Key& key, const ServerWindow& w,
    const std::function<std::optional<std::string>(const ServerWindow&)>& identify) {
  if (auto it = known.find(key); it != known.end()) return it->second;
  std::optional<std::string> client;
  if (auto bundle = identify(w)) client = client_for_bundle(*bundle);
  known.emplace(key, client);
  return client;
}

Json area_json(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

}  // namespace

Json pet_targets_answer(
    const std::optional<std::vector<ServerWindow>>& list, const std::vector<Rect>& areas,
    int32_t own_pid, int64_t pet_number, OwnerClientCache& cache,
    const std::function<std::optional<std::string>(const ServerWindow&)>& identify) {
  Json area_list = Json::array();
  for (const auto& a : areas) area_list.push_back(area_json(a));
  // Without a list nothing says the pet is on another desktop, so shown is true while the windows
  // stay empty.
  if (!list) return Json::array({Json::array(), area_list, true});

  // Held through the whole scan, including the calls to identify, which therefore must not lock
  // this cache itself.
  std::lock_guard<std::mutex> l(cache.mu);
  // The limit is tested only between scans: a map of 501 entries is emptied whole here, and one
  // scan may still grow it past 500.
  if (cache.by_pid.size() > kCacheLimit) cache.by_pid.clear();
  if (cache.by_class.size() > kCacheLimit) cache.by_class.clear();
  Json windows = Json::array();
  bool shown = false;
  for (const auto& w : *list) {
    // Tested before any filter, since the pet's window belongs to this process and is too small to
    // pass the later checks.
    if (w.number && *w.number == static_cast<double>(pet_number)) shown = true;
    if (!w.layer || *w.layer != 0) continue;
    std::optional<std::string> client;
    if (w.pid) {
      const int32_t pid = saturated_pid(*w.pid);
      if (pid == own_pid) continue;
      client = remembered(cache.by_pid, pid, w, identify);
    } else {
      // A window that names no owner process is known by its class name alone.
      client = remembered(cache.by_class, w.app_class, w, identify);
    }
    if (!w.bounds) continue;
    const Rect& b = *w.bounds;
    // A window of exactly 300 by 200 stays; one 299 wide is dropped whatever its height.
    if (b.w < kMinWidth || b.h < kMinHeight) continue;
    windows.push_back(Json{{"client", client ? Json(*client) : Json(nullptr)},
                           {"wid", saturated_number(w.number)},
                           {"x", b.x},
                           {"y", b.y},
                           {"w", b.w},
                           {"h", b.h}});
  }
  return Json::array({windows, area_list, shown});
}

Json pet_targets(App& app) {
  Shell& shell = app.shell;
  std::vector<Rect> areas;
  if (shell.window_exists(kPetWindow)) {
    auto monitors = shell.monitors();
    // The main display first, the others in the system's order.
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const Monitor& m) { return m.primary; });
    for (const auto& m : monitors) {
      // A scale of zero or less cannot be divided by, so that display is left out. At scale 2, a
      // work area 2880 wide becomes 1440 points.
      if (m.scale <= 0) continue;
      const Rect& a = m.work_area;
      areas.push_back({a.x / m.scale, a.y / m.scale, a.w / m.scale, a.h / m.scale});
    }
  }
  const Settings& settings = app.settings;
  return pet_targets_answer(
      shell.pet_native().window_list(), areas, static_cast<int32_t>(::getpid()),
      pet_window_number().load(), owner_client_cache(),
      [&settings](const ServerWindow& w) { return bundle_for_window(w, settings); });
}

}  // namespace dure
