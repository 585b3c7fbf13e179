#pragma once
// Quick mode of the Google Benchmark programs (DURE_BENCH_QUICK set, as the test suite and
// `--quick` run them): each benchmark once, at its smallest size, to show that it runs to its
// end and gives its figures; the figures themselves then mean little.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <initializer_list>

namespace dure::bench {

inline bool quick() {
  static const bool on = [] {
    const char* v = ::getenv("DURE_BENCH_QUICK");
    return v && *v && *v != '0';
  }();
  return on;
}

// The sizes to run: all of them, or in quick mode the first.
inline void args(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> sizes) {
  for (int64_t size : sizes) {
    b->Arg(size);
    if (quick()) break;
  }
}

// At least `seconds` of timed runs, or in quick mode one.
inline benchmark::internal::Benchmark* min_time(benchmark::internal::Benchmark* b, double seconds) {
  return quick() ? b->Iterations(1) : b->MinTime(seconds);
}

}  // namespace dure::bench
