#!/usr/bin/env bash
# Builds the benchmarks and prints the layout-keeping edit of a 1 MB config.toml (parse, one
# provider replaced, text out) beside a toml++ parse of the same text, and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BENCH_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURE_BENCH=ON -DDURE_TESTS=OFF \
  -DDURE_GTK=OFF >/dev/null
cmake --build "$dir" -j 4 --target toml_edit >/dev/null
json="$("$dir/bench/toml_edit" --benchmark_format=json 2>/dev/null)"
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.loads(sys.argv[1])["benchmarks"]}
def ms(name):
    return runs[name]["real_time"]  # reported in milliseconds
base = ms("BM_TomlppParse")
rows = [
    ("toml++ parse", base),
    ("layout-keeping edit (parse, one provider replaced, text out)", ms("BM_LayoutEdit")),
    ("the same edit plus the check before writing (re-parse)", ms("BM_LayoutEditChecked")),
]
size = runs["BM_TomlppParse"].get("bytes_per_second", 0) * base / 1000
print(f"config.toml of {size / 1e6:.2f} MB")
for label, value in rows:
    print(f"{label:<64} {value:8.2f} ms  {value / base:5.2f}x")
edit = ms("BM_LayoutEdit") / base
print(f"ratio edit / parse: {edit:.2f} (goal: at most 2)")
PY
