#!/usr/bin/env bash
# The cost of one generate_image call through the MCP SDK client against the endpoint and the
# fake service (loopback only; at most CALLS calls and 120 s).
#
#   bench/image_tools_call.sh [--quick] [CALLS]
#
# `--quick`: three calls.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/process_lib.sh
if [[ "${1:-}" == "--quick" ]]; then set -- 3; fi
calls="${1:-100}"
[ -d tests/image/sdk/node_modules ] || (cd tests/image/sdk && npm ci --no-audit --no-fund --loglevel=error)
build_in . dure-endpoint fake-service
node bench/image/tools_call.mjs --endpoint "$build_dir/tools/dure-endpoint" \
  --fake-service "$build_dir/tools/fake-service" --calls "$calls"
