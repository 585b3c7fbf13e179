#!/usr/bin/env bash
# Builds the benchmarks and prints the median wall time of the dock's two questions over five
# repetitions: `clients` with Codex's config.toml typical and grown to 100 KB, 1 MB and 10 MB, warm
# (files unchanged) and right after config.toml changed; `running` with the stand-in tools.
#   bench/clients_list.sh [--quick] [--before OTHER_BUILD/bench/clients_list]
# With --before, the other build's program runs first in the same invocation and both columns are
# printed side by side. `--quick`: each case once, typical files only.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
gbench_options "$@"
after_json="$(gbench_json clients_list)"
before_json="{}"
if [ -n "$before" ]; then
  before_json="$(gbench_run "$before" --benchmark_repetitions="$rounds" \
    --benchmark_report_aggregates_only=true)"
fi
python3 - "$before_json" "$after_json" <<'PY'
import json, sys

def medians(text):
    out = {}
    for b in json.loads(text).get("benchmarks", []):
        if b.get("aggregate_name", "median") == "median":
            us = b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[b["time_unit"]]
            out[b["run_name"].split("/min_time")[0].split("/iterations")[0]] = us
    return out

before, after = medians(sys.argv[1]), medians(sys.argv[2])
names = {"0": "typical", "102400": "100 KB", "1048576": "1 MB", "10485760": "10 MB"}
def label(key):
    parts = key.split("/")
    kind = {"BM_ClientsWarm": "clients, warm", "BM_ClientsAfterChange": "clients, after a change",
            "BM_Running": "running"}[parts[0]]
    return kind + (", config.toml " + names[parts[1]] if len(parts) > 1 else "")
def fmt(us):
    return "-" if us is None else (f"{us / 1000:.2f} ms" if us >= 1000 else f"{us:.0f} us")
print(f"{'median wall time per call':<44}{'before':>12}{'after':>12}")
for key in after:
    print(f"{label(key):<44}{fmt(before.get(key)):>12}{fmt(after[key]):>12}")
PY
