#!/usr/bin/env bash
# Start-up time, memory and command round trip of the app next to a bare WebKitGTK window, on a
# private session bus. Builds what it needs into build/ first. Not a test: it prints figures.
#
#   bench/startup.sh [--runs N] [--roundtrips N] [--app OTHER_BUILD/dure]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BUILD_DIR:-build}"
[ -x "$dir/dure" ] || ./scripts/build
mkdir -p "$dir/bench"
cc -O2 -Wall -o "$dir/bench/bare_webview" bench/bare_webview.c \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
exec python3 bench/startup.py --app "$dir/dure" --bare "$dir/bench/bare_webview" --web "$dir/web" "$@"
