#!/usr/bin/env bash
# Builds the benchmarks and prints the parse time of a JSON object of 1,000 and 4,000 members
# whose keys collide under the standard library's unkeyed hash beside one of ordinary keys, and
# their ratio. With `--before OTHER_TREE`, the same benchmark built from that source tree runs in
# turn with this one (alternating, five rounds each) and both columns are printed; a tree older
# than this benchmark gets its source copied in. `--quick`: one round, 1,000 members only.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
gbench_options "$@"
if [[ -n "$before" && ! -f "$before/bench/json_keys.cpp" ]]; then
  cp bench/json_keys.cpp bench/quick.h "$before/bench/"
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gbench_alternate json_keys bench/json_keys "$out" "$before"
PYTHONPATH=bench python3 - "$out" "$rounds" <<'PY'
import sys
from gbench_sides import load_average, medians, sides
folder = sys.argv[1]
ran = sides(folder)
data = {s: medians(folder, s) for s in ran}
print(f"CPU time in ms, medians of {sys.argv[2]} alternating rounds; load average:", load_average())
header = f"{'members':>8}"
for s in ran:
    header += f" | {s + ': ordinary':>18} {'colliding':>10} {'ratio':>6}"
print(header)
shown = 0
for size in (1000, 4000):
    if not all(f"BM_OrdinaryKeys/{size}" in data[s] for s in ran):
        continue
    shown += 1
    row = f"{size:>8}"
    for s in ran:
        plain, colliding = data[s][f"BM_OrdinaryKeys/{size}"], data[s][f"BM_CollidingKeys/{size}"]
        row += f" | {plain:18.3f} {colliding:10.3f} {colliding / plain:6.2f}"
    print(row)
print("goal: colliding keys parse within a small factor of ordinary ones")
sys.exit(0 if shown else "no figures: the benchmarks' names were not found")
PY
