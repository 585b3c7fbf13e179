#!/usr/bin/env bash
# Start-up time, memory and command round trip of the app next to a bare WebKitGTK window, on a
# private session bus. Builds what it needs into build/ first. Not a test: it prints figures.
#
#   bench/startup.sh [--quick] [--runs N] [--roundtrips N] [--app OTHER_BUILD/dure]
#
# `--quick`: one pair of starts and one of round trips.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
if [[ "${1:-}" == "--quick" ]]; then shift; set -- --runs 1 --roundtrips 1 --settle 0.5 "$@"; fi
need dure bench/bare_webview
exec python3 bench/startup.py --app "$dir/dure" --bare "$dir/bench/bare_webview" --web "$dir/web" "$@"
