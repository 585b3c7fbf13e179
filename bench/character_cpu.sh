#!/usr/bin/env bash
# What the character costs, whole process tree, 60 s a case by default: the main window on the
# home view, --hidden with the pet out, the main window covered and minimized, hidden without the
# pet beside a bare WebKitGTK window, and the character at work in the main window and as the pet;
# with the frames WebKit painted a second in each case.
# With --before OTHER_BUILD/dure every case runs for both builds, alternating, medians of --repeat.
# Run it in a network namespace of its own, so the app's fixed local port is its own:
#   unshare -n sh -c 'ip link set lo up && bench/character_cpu.sh --before OTHER/dure --repeat 3'
# Not a test: it prints figures. `--quick`: 2 s a case, 1 s after the start, the cases that take
# another way (covered, minimized, the pet at work; the others are those of bench/idle_cpu.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
if [[ "${1:-}" == "--quick" ]]; then
  shift
  set -- --seconds 2 --settle 1 --cases covered,minimized,pet-busy "$@"
fi
need dure tools/fake-service tests/e2e/dure-testwin bench/bare_webview
exec python3 bench/idle_cpu.py --app "$dir/dure" --fake-service "$dir/tools/fake-service" \
  --fakebin tests/fakebin --bare "$dir/bench/bare_webview" --web "$dir/web" \
  --testwin "$dir/tests/e2e/dure-testwin" --seconds 60 --settle 15 \
  --cases shown,pet,covered,minimized,hidden,bare,busy,pet-busy "$@"
