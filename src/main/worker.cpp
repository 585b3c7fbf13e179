#include "main/worker.h"

#include <cstdint>

#include "clients/detection.h"
#include "clients/usage_record.h"
#include "main/balance_display.h"
#include "main/move_to_applications.h"
#include "platform/clock.h"

namespace dure {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Due when never run, or when at least the interval has passed. A stored point after now (the
// elapsed time cannot be measured) counts as not due.
bool due(const std::optional<TimePoint>& last, TimePoint now, std::chrono::seconds interval) {
  if (!last) return true;
  if (now < *last) return false;
  return now - *last >= interval;
}

}  // namespace

WorkerDuties WorkerDuties::standard() {
  WorkerDuties d;
  d.fetch_balance = [](App& app) { return fetch_balance_with_retry(app); };
  d.running_clients = [](App& app) { return running_client_ids(app.settings); };
  d.translocated = [](App& app) { return translocated_bundle(app); };
  d.update = [](App& app) { return update_task(app); };
  return d;
}

std::chrono::seconds run_worker_cycle(App& app, WorkerSchedule& schedule,
                                      const WorkerDuties& duties) {
  Clock& c = clock();
  const uint64_t now = static_cast<uint64_t>(c.unix_seconds());
  const uint64_t hot = app.hot.load();
  const bool watching = now < hot;

  if (watching || due(schedule.last_balance, c.steady_now(), kBalanceInterval)) {
    schedule.last_balance = c.steady_now();
    auto balance = duties.fetch_balance(app);
    if (balance) {
      update_balance_display(app, balance->text, balance->low);
      emit_balance(app, balance->text, balance->low);
    }
  }

  if (due(schedule.last_scan, c.steady_now(), kScanInterval)) {
    schedule.last_scan = c.steady_now();
    auto dir = app_data_dir(app.settings);
    if (dir.path) update_usage(*dir.path, duties.running_clients(app));
  }

  // Never while the helper runs from a disk image or a translocated path; the time is not
  // recorded then, so the test is made again at every cycle.
  if (due(schedule.last_update_check, c.steady_now(), kUpdateInterval) &&
      !duties.translocated(app)) {
    schedule.last_update_check = c.steady_now();
    UpdateOutcome outcome = duties.update(app);
    if (outcome.installed()) {
      app.updated.set(outcome.version);
      app.shell.emit("updated", Json(outcome.version));
    }
  }

  return watching ? kHotSleep : kIdleSleep;
}

void worker_loop(App& app) { worker_loop(app, WorkerDuties::standard()); }

void worker_loop(App& app, const WorkerDuties& duties) {
  WorkerSchedule schedule;
  for (;;) clock().sleep_for(run_worker_cycle(app, schedule, duties));
}

}  // namespace dure
