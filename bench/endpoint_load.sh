#!/usr/bin/env bash
# Hostile load on the local endpoint, side by side with nginx answering 204 on another loopback
# port: 10,000 hook posts from 16 senders, with slowloris and garbage connections at the same
# time. Prints throughput and latency for both, and the endpoint's thread count and memory at
# idle, under load and after. Loopback only; every step is bounded in time.
#
#   bench/endpoint_load.sh [POSTS]
set -euo pipefail
cd "$(dirname "$0")/.."
posts="${1:-10000}"
dir="${DURE_BUILD_DIR:-build}"

# nginx is needed by this benchmark only.
command -v nginx >/dev/null || { apt-get install -y nginx >/dev/null || sudo apt-get install -y nginx >/dev/null; }

cmake -S . -B "$dir" -G Ninja -DDURE_BENCH=ON >/dev/null
cmake --build "$dir" -j 4 --target dure-endpoint endpoint_load >/dev/null

work="$(mktemp -d)"
cleanup() {
  [[ -n "${ep_pid:-}" ]] && kill "$ep_pid" 2>/dev/null || true
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

status_of() {  # threads and resident memory of a process
  awk '/^Threads:/{t=$2} /^VmRSS:/{r=$2} END{printf "{\"threads\":%d,\"rss_kib\":%d}", t, r}' \
    "/proc/$1/status"
}

# The endpoint on a free port with the headless shell; every event is one line of events.jsonl.
"$dir/tools/dure-endpoint" --port 0 --stay >"$work/events.jsonl" 2>"$work/endpoint.err" &
ep_pid=$!
for _ in $(seq 50); do grep -q listening "$work/events.jsonl" 2>/dev/null && break; sleep 0.1; done
port="$(head -1 "$work/events.jsonl" | tr -dc 0-9)"
sleep 0.5
idle="$(status_of "$ep_pid")"

peak_file="$work/peak"
echo '{"threads":0,"rss_kib":0}' >"$peak_file"
( while kill -0 "$ep_pid" 2>/dev/null; do
    s="$(status_of "$ep_pid")"
    t="$(echo "$s" | sed 's/.*"threads":\([0-9]*\).*/\1/')"
    pt="$(sed 's/.*"threads":\([0-9]*\).*/\1/' "$peak_file")"
    [[ "$t" -gt "$pt" ]] && echo "$s" >"$peak_file"
    sleep 0.05
  done ) &
watch_pid=$!

endpoint_result="$(timeout 180 "$dir/bench/endpoint/endpoint_load" --port "$port" --posts "$posts" \
  --senders 16 --slow 4 --garbage 4 --seconds 150 || true)"
sleep 4  # the read deadline lets the last slow connections go
kill "$watch_pid" 2>/dev/null || true
after="$(status_of "$ep_pid")"
events="$(grep -c '"session":"load-' "$work/events.jsonl" || true)"
distinct="$(grep -o '"session":"load-[0-9]*"' "$work/events.jsonl" | sort -u | wc -l)"

# nginx answering 204 on another free loopback port, under the same load.
nport="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/body;
  server { listen 127.0.0.1:$nport; location / { return 204; } }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.5
nginx_result="$(timeout 180 "$dir/bench/endpoint/endpoint_load" --port "$nport" --posts "$posts" \
  --senders 16 --slow 4 --garbage 4 --seconds 150 || true)"

echo "endpoint: $endpoint_result"
echo "endpoint events emitted: $events (distinct posts: $distinct of $posts)"
echo "endpoint process: idle $idle, peak $(cat "$peak_file"), after $after"
echo "nginx:    $nginx_result"
