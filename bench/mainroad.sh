#!/usr/bin/env bash
# The main road in the real app against the fake service: "确认配置" to the results view, and the
# main page's memory over minutes on the home view. Not a test: it prints figures.
#   bench/mainroad.sh [--quick] [--runs 10] [--minutes 10]
# `--quick`: one run, and the memory at the start and 6 s later.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/app_lib.sh
if [[ "${1:-}" == "--quick" ]]; then shift; set -- --runs 1 --minutes 0.1 --every 6 "$@"; fi
need dure tools/fake-service
launcher=()
command -v dbus-run-session >/dev/null && launcher=(dbus-run-session --)
exec "${launcher[@]}" python3 bench/mainroad.py --app "$dir/dure" \
  --fake-service "$dir/tools/fake-service" "$@"
