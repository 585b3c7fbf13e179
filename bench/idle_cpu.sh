#!/usr/bin/env bash
# CPU use of the idle app per thread and of its WebKit processes, over 10 minutes by default
# (--seconds N for another span). Builds what it needs into build/ first. Not a test: it prints
# figures.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BUILD_DIR:-build}"
[ -x "$dir/dure" ] && [ -x "$dir/tools/fake-service" ] || ./scripts/build
exec python3 bench/idle_cpu.py --app "$dir/dure" --fake-service "$dir/tools/fake-service" \
  --fakebin tests/fakebin "$@"
