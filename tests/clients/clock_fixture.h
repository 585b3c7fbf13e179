#pragma once
// A wall clock the test sets by hand, installed for the test's lifetime.
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace dure::test {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t unix_seconds) : millis_(unix_seconds * 1000) { set_clock(this); }
  ~ManualClock() override { set_clock(nullptr); }
  void set_seconds(int64_t s) { millis_ = s * 1000; }
  int64_t unix_millis() override { return millis_; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds) override {}

 private:
  std::atomic<int64_t> millis_;
};

}  // namespace dure::test
