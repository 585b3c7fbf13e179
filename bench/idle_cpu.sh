#!/usr/bin/env bash
# CPU use of the idle app and of its WebKit processes, over 10 minutes by default (--seconds N for
# another span): hidden, shown on the home view, shown with a 1 MB config.toml, and a bare WebKitGTK
# window (--cases to choose; --detail for every thread; --before OTHER_BUILD/dure and --repeat N
# for another build's medians beside). Builds what it needs into build/ first. `--quick`: 2 s a
# case, 1 s after the start, with the 1 MB config.toml and the bare window (the plain cases are
# those of bench/activity_cpu.sh).
# Not a test: it prints figures.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
cases=hidden,shown,shown-1mb,bare
if [[ "${1:-}" == "--quick" ]]; then shift; set -- --seconds 2 --settle 1 "$@"; cases=shown-1mb,bare; fi
need dure tools/fake-service bench/bare_webview
exec python3 bench/idle_cpu.py --app "$dir/dure" --fake-service "$dir/tools/fake-service" \
  --fakebin tests/fakebin --bare "$dir/bench/bare_webview" --web "$dir/web" \
  --cases "$cases" "$@"
