#!/usr/bin/env bash
# Memory of the process tree with and without the desktop pet, and the pet's idle CPU. Builds what
# it needs into build/ first; --before OTHER_BUILD/dure prints another build's figures beside.
# Not a test: it prints figures.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BUILD_DIR:-build}"
[ -x "$dir/dure" ] || ./scripts/build
exec python3 bench/pet_memory.py --app "$dir/dure" "$@"
