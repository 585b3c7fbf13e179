#pragma once
// Time as the core sees it. Everything that reads the time or sleeps goes through a Clock, so
// tests can move time forward without waiting.
#include <chrono>
#include <cstdint>

namespace dure {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time since the Unix epoch; 0 when the clock reads before 1970.
  virtual int64_t unix_millis() = 0;
  int64_t unix_seconds() { return unix_millis() / 1000; }
  // Monotonic time for deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t unix_millis() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// The process-wide clock. Tests may install another one before anything runs.
Clock& clock();
void set_clock(Clock* replacement);

}  // namespace dure
