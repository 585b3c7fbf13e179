#!/usr/bin/env bash
# One cycle of the activity poller (tools/dure-poller --cycles 1) against a server on 127.0.0.1
# whose activity feed answers a flood of valid items: 100 MiB (1.7 million items), and 400 KiB
# (7,000 items, within the feed's size limit). Wall time (median of RUNS runs), peak memory (the
# largest) and the "agent" events emitted.
#
#   bench/feed_flood.sh [--quick] [--before TREE] [RUNS]
#
# `--quick`: one run with the 400 KiB feed alone.
# With --before, TREE's own dure-poller (another checkout, e.g. an older commit) runs in turn,
# and both columns are printed side by side. The API host is 198.18.0.1, an address the poller
# drops as a proxy tool's stand-in, so no lookup leaves the machine and the one fetch goes to the
# website origin on 127.0.0.1 (the shared client, 20 s at most).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/process_lib.sh
before=""
feeds=(102400 400)
if [[ "${1:-}" == "--quick" ]]; then feeds=(400); set -- 1; fi
if [[ "${1:-}" == "--before" ]]; then before="$(cd "$2" && pwd)"; shift 2; fi
runs="${1:-3}"

work="$(mktemp -d)"
server_pid=""
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
build_in . dure-poller
sides=(after)
[[ -n "$before" ]] && { build_in "$before" dure-poller; sides=(before after); }

# The server: the flood for the feed, an answer without records for everything else (the
# resolver's question).
cat >"$work/serve.py" <<'PY'
import http.server, sys
kib = int(sys.argv[1])
item = '{"phase":"start","request_id":"r%07d","model":"glm-4.6"}'
items, size = [], 0
while size < kib * 1024:
    items.append(item % len(items)); size += len(items[-1]) + 1
feed = ('{"success":true,"data":{"seq":%d,"inflight":1,"items":[%s]}}'
        % (len(items), ",".join(items))).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        data = feed if self.path.startswith("/api/user/helper/activity") else b'{"Status":0}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, address):
        # The poller hangs up on a feed it refuses: that is no error of the server.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, address)
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], len(items), flush=True)
server.serve_forever()
PY

export HOME="$work/home" DURE_LOGIN_STORE=file DURE_API_BASE="https://198.18.0.1/v1"
unset XDG_DATA_HOME
mkdir -p "$HOME/.local/share/ai.brastonvik.helper"
printf %s "bvt_bench" >"$HOME/.local/share/ai.brastonvik.helper/session"

printf "%-10s %-8s %10s %10s %10s %10s\n" feed side seconds peak_MiB events inflight
for kib in "${feeds[@]}"; do
  : >"$work/port"
  python3 -u "$work/serve.py" "$kib" >"$work/port" &
  server_pid=$!
  for _ in $(seq 600); do [[ -s "$work/port" ]] && break; sleep 0.1; done
  [[ -s "$work/port" ]] || { echo "the feed's server did not start" >&2; exit 1; }
  read -r port items <"$work/port"
  export DURE_WEBSITE_ORIGIN="http://127.0.0.1:$port" DURE_DOH_RESOLVER="http://127.0.0.1:$port"
  for s in "${sides[@]}"; do
    tree=.; [[ "$s" == before ]] && tree="$before"
    figures="$(measure "$runs" "$work/events" "$(tree_build_dir "$tree")/tools/dure-poller" --cycles 1)"
    read -r t m <<<"$figures"
    printf "%-10s %-8s %10s %10s %10s %10s\n" "${kib}KiB" "$s" "$t" "$m" \
      "$(grep -c '"event":"agent"' "$work/events" || true)" \
      "$(sed -n 's/.*"event":"inflight","payload":\([0-9]*\).*/\1/p' "$work/events")"
  done
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
done
echo "seconds: median wall time of one cycle's process; peak_MiB: its peak memory. inflight 0 with"
echo "no events: the answer was refused, or did not arrive within the time limit."
