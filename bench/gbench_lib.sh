# Sourced by the Google Benchmark scripts (not run on its own), from the top of the tree.
# Benchmarks build into a Release tree of their own, without tests and without the desktop shell.
bench_dir="${DURE_BENCH_DIR:-build-bench}"

# Builds the benchmark program TARGET and prints its JSON report: the aggregates of five runs
# (the machine may be busy with other work, so the scripts read medians).
gbench_json() {
  local target="$1"
  cmake -S . -B "$bench_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURE_BENCH=ON \
    -DDURE_TESTS=OFF -DDURE_GTK=OFF >/dev/null
  cmake --build "$bench_dir" -j 4 --target "$target" >/dev/null
  "$bench_dir/bench/$target" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null
}
