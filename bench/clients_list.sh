#!/usr/bin/env bash
# Builds the benchmarks and prints the median time of one `clients` call (all fifteen clients
# installed in a fixture home, warm lookup cache), over five repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/gbench_lib.sh
json="$(gbench_json clients_list)"
python3 - "$json" <<'PY'
import json, sys
for b in json.loads(sys.argv[1])["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print(f"clients, 15 clients installed, warm cache: median {b['real_time']:.1f} "
              f"{b['time_unit']} per call (wall), {b['cpu_time']:.1f} {b['time_unit']} CPU "
              f"on the calling thread")
PY
