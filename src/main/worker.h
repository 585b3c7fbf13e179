#pragma once
// The background worker: one thread that keeps the balance, the usage record of the running
// clients and the installed version fresh. Each cycle runs the duties that are due, in the order
// balance, scan, update check, then sleeps 5 s while the balance is watched closely (now below
// `Hot`) and 30 s otherwise. Every failure inside a cycle is silent.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "core/app.h"
#include "main/updater.h"
#include "platform/result.h"

namespace dure {

// When each duty last started, on the monotonic clock; all empty at the first cycle.
struct WorkerSchedule {
  std::optional<std::chrono::steady_clock::time_point> last_balance;
  std::optional<std::chrono::steady_clock::time_point> last_scan;
  std::optional<std::chrono::steady_clock::time_point> last_update_check;
};

// The operations a cycle calls. standard() gives the helper's own; tests put recorders in.
struct WorkerDuties {
  std::function<Result<Balance>(App&)> fetch_balance;
  std::function<std::vector<std::string>(App&)> running_clients;
  std::function<std::optional<std::filesystem::path>(App&)> translocated;
  std::function<UpdateOutcome(App&)> update;
  static WorkerDuties standard();
};

inline constexpr std::chrono::seconds kBalanceInterval{600};
inline constexpr std::chrono::seconds kScanInterval{600};
inline constexpr std::chrono::seconds kUpdateInterval{3600};
inline constexpr std::chrono::seconds kHotSleep{5};
inline constexpr std::chrono::seconds kIdleSleep{30};

// One cycle: runs what is due and answers how long to sleep after it.
std::chrono::seconds run_worker_cycle(App& app, WorkerSchedule& schedule,
                                      const WorkerDuties& duties);

// The thread body: cycles forever, sleeping on the process clock between cycles.
[[noreturn]] void worker_loop(App& app);
[[noreturn]] void worker_loop(App& app, const WorkerDuties& duties);

}  // namespace dure
