#!/usr/bin/env bash
# Memory of the process tree with and without the desktop pet, and the pet's idle CPU. Builds what
# it needs into build/ first; --before OTHER_BUILD/dure prints another build's figures beside.
# Not a test: it prints figures. `--quick`: one start each, 1 s after it, and 2 s of CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
if [[ "${1:-}" == "--quick" ]]; then shift; set -- --runs 1 --settle 1 --cpu-seconds 2 "$@"; fi
need dure
exec python3 bench/pet_memory.py --app "$dir/dure" "$@"
