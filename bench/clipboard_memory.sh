#!/usr/bin/env bash
# The app's peak memory while hostile clipboard owners serve it pictures it must refuse (2 GiB in
# pieces; 20000 x 20000 pixels in a few kilobytes). Builds what it needs into build/ first; the app
# runs in a network namespace of its own when the build made the means for one. Not a test: it
# prints figures.
#
#   bench/clipboard_memory.sh [--quick] [--app OTHER_BUILD/dure]
#
# `--quick`: 64 MiB in pieces instead of 2 GiB, and the app watched 1 s after each answer.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
quick=()
if [[ "${1:-}" == "--quick" ]]; then shift; quick=(--bytes $((64 << 20)) --linger 1); fi
need dure tests/e2e/dure-testclip
app="$dir/dure"
if [[ "${1:-}" == "--app" ]]; then app="$2"; shift 2; fi
own=()
[ -x "$dir/tests/in-own-network" ] && own=("$dir/tests/in-own-network")
exec "${own[@]}" python3 bench/clipboard_memory.py --app "$app" \
  --testclip "$dir/tests/e2e/dure-testclip" "${quick[@]}" "$@"
