#!/usr/bin/env bash
# CPU of the app's whole process tree (core and WebKit processes), signed in with nothing in
# flight: (a) the home view shown with the character idle, (b) the main window hidden; 120 s each
# by default (--seconds N for another span). Goal for (b): at most 0.5 % of one core. Not a test:
# it prints figures. `--quick`: 2 s each, 1 s after the start.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
if [[ "${1:-}" == "--quick" ]]; then shift; set -- --seconds 2 --settle 1 "$@"; fi
need dure tools/fake-service
run() { python3 bench/idle_cpu.py --app "$dir/dure" --fake-service "$dir/tools/fake-service" \
  --fakebin tests/fakebin --seconds 120 --settle 15 "$@"; }
echo "== (a) home view shown"; run --shown "$@"
echo "== (b) main window hidden"; run "$@"
