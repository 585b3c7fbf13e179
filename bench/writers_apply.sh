#!/usr/bin/env bash
# Builds the benchmarks and prints the median wall time of one `apply` command (typical user
# configurations, a fresh HOME each run, pricing from the fake service on 127.0.0.1): to the ten
# writers (DeepSeek Harness, ZCode, WorkBuddy, pi, OpenCode, Codex, Claude Code, the Claude
# desktop app, Hermes and Qianwen), and to five clients (Claude Code, Codex, OpenCode, pi, Hermes)
# with typical files and with config.toml and .claude.json of about 1 MB and 10 MB each.
# With `--before OTHER_TREE`, the same benchmark built from that source tree runs in turn with
# this one (alternating, five rounds each) and both columns are printed. `--quick`: one round,
# each case once, typical files only.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
gbench_options "$@"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
gbench_alternate writers_apply bench/writers_apply/writers_apply "$out" "$before"
python3 - "$out" "$rounds" <<'PY'
import glob, json, os, re, statistics, sys
folder = sys.argv[1]
def medians(side):
    times = {}
    for path in sorted(glob.glob(os.path.join(folder, side + "-*.json"))):
        for b in json.load(open(path))["benchmarks"]:
            name = re.split("/(?:min_time|iterations|real_time)", b["run_name"])[0]
            times.setdefault(name, []).append(b["real_time"])
    return {k: statistics.median(v) for k, v in times.items()}
sides = [s for s in ("before", "after") if glob.glob(os.path.join(folder, s + "-*.json"))]
data = {s: medians(s) for s in sides}
print(f"wall time of one apply in ms, medians of {sys.argv[2]} alternating rounds; load average:",
      " ".join(open("/proc/loadavg").read().split()[:3]))
rows = [("ten writers, typical files", "BM_ApplyTenWriters"),
        ("five clients, typical files", "BM_ApplyFiveClients/0"),
        ("five clients, 1 MB files", "BM_ApplyFiveClients/1048576"),
        ("five clients, 10 MB files", "BM_ApplyFiveClients/10485760")]
print(f"{'':<30}" + "".join(f"{s:>12}" for s in sides))
def cell(side, name):
    return f"{data[side][name]:12.1f}" if name in data[side] else f"{'-':>12}"
for label, name in rows:
    if any(name in data[s] for s in sides):
        print(f"{label:<30}" + "".join(cell(s, name) for s in sides))
for s in sides:
    one, ten = data[s].get("BM_ApplyFiveClients/1048576"), data[s].get("BM_ApplyFiveClients/10485760")
    if one and ten:
        print(f"{s}: 10 MB / 1 MB = {ten / one:.1f} (10 x the bytes)")
print("goal: five clients with typical files at most 10 ms; no faster than the bytes above 1 MB")
PY
