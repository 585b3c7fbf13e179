#!/usr/bin/env bash
# One cycle of the activity poller (tools/dure-poller --cycles 1) against the fake service on
# 127.0.0.1 whose activity feed answers a flood: 100 MiB of valid items (2.3 million). Wall time
# (median of RUNS runs), peak memory (the largest) and the "agent" events the cycle emitted.
#
#   bench/feed_flood.sh [--before TREE] [RUNS]
#
# With --before, TREE's own dure-poller (another checkout, e.g. an older commit) runs in turn
# against the same fake, and both columns are printed side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/process_lib.sh
before=""
if [[ "${1:-}" == "--before" ]]; then before="$(cd "$2" && pwd)"; shift 2; fi
runs="${1:-3}"

work="$(mktemp -d)"
fake_pid=""
cleanup() { [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
build_in . fake-service dure-poller
sides=(after)
[[ -n "$before" ]] && { build_in "$before" dure-poller; sides=(before after); }

"$build_dir/tools/fake-service" --port 0 >"$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do grep -q '^login ' "$work/fake.out" 2>/dev/null && break; sleep 0.1; done
origin="$(awk '/^origin /{print $2}' "$work/fake.out")"
login="$(awk '/^login /{print $2}' "$work/fake.out")"

# The flood, scripted as the feed's answer.
python3 - "$work/script.json" <<'PY'
import json, sys
item = '{"phase":"start","request_id":"r%07d","model":"glm-4.6"}'
items, size, i = [], 0, 0
while size < 100 * 1024 * 1024:
    s = item % i
    items.append(s); size += len(s) + 1; i += 1
body = '{"success":true,"data":{"seq":%d,"inflight":1,"items":[%s]}}' % (i, ",".join(items))
json.dump({"path": "/api/user/helper/activity", "status": 200, "body": body}, open(sys.argv[1], "w"))
print(i, "items", file=sys.stderr)
PY
curl -sf -X POST --data-binary @"$work/script.json" -H 'Content-Type: application/json' \
  "$origin/__fake/script" >/dev/null

export HOME="$work/home" DURE_LOGIN_STORE=file DURE_WEBSITE_ORIGIN="$origin" \
  DURE_API_BASE="$origin/v1" DURE_DOH_RESOLVER="$origin"
unset XDG_DATA_HOME
mkdir -p "$HOME/.local/share/ai.brastonvik.helper"
printf %s "$login" >"$HOME/.local/share/ai.brastonvik.helper/session"

printf "%-10s %10s %10s %10s\n" side seconds peak_MiB events
for s in "${sides[@]}"; do
  tree=.; [[ "$s" == before ]] && tree="$before"
  read -r t m <<<"$(measure "$runs" "$work/events" "$tree/$build_dir/tools/dure-poller" --cycles 1)"
  printf "%-10s %10s %10s %10s\n" "$s" "$t" "$m" "$(grep -c '"event":"agent"' "$work/events" || true)"
done
echo "One cycle against a 100 MiB feed answer; seconds: median wall time; peak_MiB: peak memory."
