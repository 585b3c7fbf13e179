#!/usr/bin/env bash
# CPU use of the idle app and of its WebKit processes, over 10 minutes by default (--seconds N for
# another span): hidden, shown on the home view, shown with a 1 MB config.toml, and a bare WebKitGTK
# window (--cases to choose; --detail for every thread; --before OTHER_BUILD/dure and --repeat N
# for another build's medians beside). Builds what it needs into build/ first.
# Not a test: it prints figures.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BUILD_DIR:-build}"
[ -x "$dir/dure" ] && [ -x "$dir/tools/fake-service" ] || ./scripts/build
mkdir -p "$dir/bench"
cc -O2 -Wall -o "$dir/bench/bare_webview" bench/bare_webview.c \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
exec python3 bench/idle_cpu.py --app "$dir/dure" --fake-service "$dir/tools/fake-service" \
  --fakebin tests/fakebin --bare "$dir/bench/bare_webview" --web "$dir/web" \
  --cases hidden,shown,shown-1mb,bare "$@"
