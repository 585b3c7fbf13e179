#!/usr/bin/env bash
# The cost of one generate_image call through the MCP SDK client against the endpoint and the
# fake service (loopback only; at most CALLS calls and 120 s).
#
#   bench/image_tools_call.sh [CALLS]
set -euo pipefail
cd "$(dirname "$0")/.."
calls="${1:-100}"
dir="${DURE_BUILD_DIR:-build}"
[ -d tests/image/sdk/node_modules ] || (cd tests/image/sdk && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j 4 --target dure-endpoint fake-service >/dev/null
node bench/image/tools_call.mjs --endpoint "$dir/tools/dure-endpoint" \
  --fake-service "$dir/tools/fake-service" --calls "$calls"
