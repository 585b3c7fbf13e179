#!/usr/bin/env bash
# The main road in the real app against the fake service: "确认配置" to the results view, and the
# main page's memory over minutes on the home view. Not a test: it prints figures.
#   bench/mainroad.sh [--runs 10] [--minutes 10]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${DURE_BUILD_DIR:-build}"
[ -x "$dir/dure" ] && [ -x "$dir/tools/fake-service" ] || ./scripts/build
launcher=()
command -v dbus-run-session >/dev/null && launcher=(dbus-run-session --)
exec "${launcher[@]}" python3 bench/mainroad.py --app "$dir/dure" \
  --fake-service "$dir/tools/fake-service" "$@"
