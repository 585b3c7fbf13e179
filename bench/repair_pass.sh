#!/usr/bin/env bash
# Builds the benchmarks and prints the median wall time of the start-up repair pass on a HOME
# whose clients are all connected and need nothing (it runs beside every start), over five
# repetitions (`--quick`: one pass).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
gbench_options "$@"
gbench_build . repair_pass
json="$(gbench_run "$bench_dir/bench/repair_pass/repair_pass" --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true)"
python3 - "$json" <<'PY'
import json, sys
for b in json.loads(sys.argv[1])["benchmarks"]:
    if b.get("aggregate_name", "median") == "median":
        print(f"repair pass, seven clients connected and a DeepSeek Harness profile, nothing to "
              f"fix: median {b['real_time']:.2f} {b['time_unit']} per pass (wall)")
PY
