/*
 * Reads the system's clocks and keeps the process-wide choice of clock: an installed replacement
 * if there is one, otherwise the shared system clock.
 */
#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace dure {

int64_t SystemClock::unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::chrono::steady_clock::time_point SystemClock::steady_now() {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

namespace {
// Never destroyed: detached threads may read the clock while the process exits.
SystemClock* system_clock_instance() {
  static auto* instance = new SystemClock();
  return instance;
}
std::atomic<Clock*> current{nullptr};
}  // namespace

Clock& clock() {
  Clock* c = current.load();
  return c ? *c : *system_clock_instance();
}

// The pointer is not owned, so the replacement must outlive its use; nullptr brings the system
// clock back.
void set_clock(Clock* replacement) { current.store(replacement); }

}  // namespace dure
