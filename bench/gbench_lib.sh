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

# Builds the benchmark TARGET in TREE's own Release tree and prints the JSON report of one run of
# PROGRAM (its path inside that build tree).
gbench_tree_json() {
  local tree="$1" target="$2" program="$3"
  local dir="$tree/$bench_dir"
  cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURE_BENCH=ON \
    -DDURE_TESTS=OFF -DDURE_GTK=OFF >/dev/null
  cmake --build "$dir" -j 4 --target "$target" >/dev/null
  "$dir/$program" --benchmark_format=json 2>/dev/null
}

# Five rounds of gbench_tree_json from this tree into OUT/after-N.json and, given a BEFORE tree,
# from that one in turn into OUT/before-N.json, so both see the same load.
gbench_alternate() {
  local target="$1" program="$2" out="$3" before="${4:-}"
  for round in 1 2 3 4 5; do
    gbench_tree_json . "$target" "$program" >"$out/after-$round.json"
    if [[ -n "$before" ]]; then
      gbench_tree_json "$before" "$target" "$program" >"$out/before-$round.json"
    fi
  done
}
