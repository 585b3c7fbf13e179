#!/usr/bin/env bash
# Builds the benchmarks and prints the median wall time of the start-up repair pass on a HOME
# whose clients are all connected and need nothing (it runs beside every start), over five
# repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BENCH_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURE_BENCH=ON -DDURE_TESTS=OFF \
  -DDURE_GTK=OFF >/dev/null
cmake --build "$dir" -j 4 --target repair_pass >/dev/null
json="$("$dir/bench/repair_pass/repair_pass" --benchmark_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null)"
python3 - "$json" <<'PY'
import json, sys
for b in json.loads(sys.argv[1])["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print(f"repair pass, seven clients connected and a DeepSeek Harness profile, nothing to "
              f"fix: median {b['real_time']:.2f} {b['time_unit']} per pass (wall)")
PY
