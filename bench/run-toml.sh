#!/usr/bin/env bash
# Builds the benchmarks and prints the layout-keeping edit of a 1 MB config.toml (parse, one
# provider replaced, text out) beside a toml++ parse of the same text, and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
json="$(gbench_json toml_edit)"
python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.loads(sys.argv[1])["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ms(name):
    return runs[name]["cpu_time"]  # milliseconds of this process's own CPU time
base = ms("BM_TomlppParse")
rows = [
    ("toml++ parse", base),
    ("layout-keeping edit (parse, one provider replaced, text out)", ms("BM_LayoutEdit")),
    ("the same edit plus the check before writing (re-parse)", ms("BM_LayoutEditChecked")),
]
size = runs["BM_TomlppParse"].get("bytes_per_second", 0) * base / 1000
print(f"config.toml of {size / 1e6:.2f} MB (CPU time, medians of 5 runs)")
for label, value in rows:
    print(f"{label:<64} {value:8.2f} ms  {value / base:5.2f}x")
edit = ms("BM_LayoutEdit") / base
print(f"ratio edit / parse: {edit:.2f} (goal: at most 2)")
PY
