#!/usr/bin/env bash
# Builds the benchmarks and prints the median wall time of one `apply` command that connects
# DeepSeek Harness, ZCode, WorkBuddy, pi, OpenCode, Codex, Claude Code, the Claude desktop app,
# Hermes and Qianwen (typical user configurations, a fresh HOME each run, pricing from the fake
# service on 127.0.0.1), over five repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BENCH_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURE_BENCH=ON -DDURE_TESTS=OFF \
  -DDURE_GTK=OFF >/dev/null
cmake --build "$dir" -j 4 --target writers_apply >/dev/null
json="$("$dir/bench/writers_apply/writers_apply" --benchmark_format=json \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null)"
python3 - "$json" <<'PY'
import json, sys
for b in json.loads(sys.argv[1])["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print(f"apply, one setup to ten writers (typical files, fresh HOME): median "
              f"{b['real_time']:.2f} {b['time_unit']} per command (wall)")
PY
