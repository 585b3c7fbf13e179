#!/usr/bin/env bash
# Builds the benchmarks and prints, for a config.toml of about 10 KB, 1 MB and 10 MB, the edit as
# the Codex writer runs it (parse, its changes, the text with the check before writing) beside a
# toml++ parse of the same text, and their ratio. With `--before OTHER_TREE`, the same benchmark
# built from that source tree runs in turn with this one (alternating, five rounds each) and both
# columns are printed. `--quick`: one round, each case once, the smallest size only.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
gbench_options "$@"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gbench_alternate toml_edit bench/toml_edit "$out" "$before"
python3 - "$out" "$rounds" <<'PY'
import glob, json, os, statistics, sys
folder = sys.argv[1]
def medians(side):
    times = {}
    for path in sorted(glob.glob(os.path.join(folder, side + "-*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            name, size = b["run_name"].split("/")[:2]
            times.setdefault((name, int(size)), []).append(b["cpu_time"])
    return {k: statistics.median(v) for k, v in times.items()}
sides = [s for s in ("before", "after") if glob.glob(os.path.join(folder, s + "-*.json"))]
data = {s: medians(s) for s in sides}
print(f"CPU time in ms, medians of {sys.argv[2]} alternating rounds; load average:",
      " ".join(open("/proc/loadavg").read().split()[:3]))
header = f"{'size':>8}"
for s in sides:
    header += f" | {s + ': toml++ parse':>20} {'edit + check':>13} {'ratio':>6}"
print(header)
for size, label in ((10 << 10, "10 KB"), (1 << 20, "1 MB"), (10 << 20, "10 MB")):
    if not all(("BM_TomlppParse", size) in data[s] for s in sides):
        continue
    row = f"{label:>8}"
    for s in sides:
        parse = data[s][("BM_TomlppParse", size)]
        edit = data[s][("BM_CodexEditChecked", size)]
        row += f" | {parse:20.2f} {edit:13.2f} {edit / parse:6.2f}"
    print(row)
print("goal: edit with its check at most 2 x the parse")
PY
