// Parsing a JSON object from outside whose keys were chosen to collide under the standard
// library's unkeyed std::hash (their low 14 bits equal, so they fill one probe run of any index
// up to 16,384 slots) beside one of ordinary keys of the same length and count: 1,000 and 4,000
// members. The two must take about the same time.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "quick.h"

namespace {

constexpr unsigned kSharedBits = 14;

// An object of `count` members, the keys colliding or not, each "/Users/lin/code/" and a number.
std::string object_text(size_t count, bool colliding) {
  const size_t mask = (size_t{1} << kSharedBits) - 1;
  std::string text = "{";
  size_t made = 0;
  for (uint64_t i = 0; made < count; ++i) {
    std::string key = "/Users/lin/code/" + std::to_string(i + 100000000);
    if (colliding && (std::hash<std::string_view>{}(key)&mask) != 0) continue;
    text += "\"" + key + "\":" + std::to_string(made) + ",";
    ++made;
  }
  text.back() = '}';
  return text;
}

void parse(benchmark::State& state, bool colliding) {
  const std::string text = object_text(static_cast<size_t>(state.range(0)), colliding);
  for (auto _ : state) {
    auto parsed = dure::read_outside_json(text);
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_OrdinaryKeys(benchmark::State& state) { parse(state, false); }
void BM_CollidingKeys(benchmark::State& state) { parse(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
  dure::bench::args(b, {1000, 4000});
  dure::bench::min_time(b, 0.5)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_OrdinaryKeys)->Apply(sizes);
BENCHMARK(BM_CollidingKeys)->Apply(sizes);

}  // namespace
