#!/usr/bin/env bash
# Hostile load on the local endpoint, side by side with nginx answering 204 on another loopback
# port: POSTS hook posts from 16 senders, with slowloris and garbage connections at the same
# time. Prints throughput and latency for both, the ratios, and the endpoint's thread count and
# memory at idle, at the peak under load and after. Loopback only; every step is bounded in
# time. The servers take turns in every round (the order turns each round); medians at the end.
#
#   bench/endpoint_load.sh [--quick] [--posts N] [--rounds N] [--before OTHER_BUILD_DIR]
#
# With --before, the endpoint of another build (OTHER_BUILD_DIR/tools/dure-endpoint, built with
# its bench/endpoint/endpoint_load) takes its turn in every round as well. nginx is needed by
# this benchmark only: it is installed when missing and the system allows it, else the
# comparison is skipped with a message. `--quick`: one round of 500 posts, nginx only when it is
# there already.
set -euo pipefail
cd "$(dirname "$0")/.."
posts=10000 rounds=3 before="" seconds=150 quick=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1 posts=500 rounds=1 seconds=30; shift ;;
    --posts) posts="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --before) before="$2"; shift 2 ;;
    *) echo "usage: bench/endpoint_load.sh [--quick] [--posts N] [--rounds N] [--before OTHER_BUILD_DIR]" >&2
       exit 2 ;;
  esac
done
(( rounds >= 1 && rounds <= 10 )) || { echo "--rounds: 1 to 10" >&2; exit 2; }
source bench/process_lib.sh
dir="$build_dir"

if (( !quick )) && ! command -v nginx >/dev/null; then
  { apt-get install -y nginx-light || apt-get install -y nginx; } >/dev/null 2>&1 || true
fi
have_nginx=1
command -v nginx >/dev/null || {
  have_nginx=0
  echo "nginx is not installed and could not be installed (apt-get install nginx-light):" \
    "the comparison with nginx is skipped"
}

build_in . dure-endpoint endpoint_load
load="$dir/bench/endpoint/endpoint_load"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

status_of() {  # threads and resident memory of a process
  awk '/^Threads:/{t=$2} /^VmRSS:/{r=$2} END{printf "{\"threads\":%d,\"rss_kib\":%d}", t, r}' \
    "/proc/$1/status"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

run_load() {  # PORT: one JSON line of figures
  timeout $((seconds + 30)) "$load" --port "$1" --posts "$posts" --senders 16 --slow 4 --garbage 4 \
    --seconds "$seconds" || echo "endpoint_load failed against port $1" >&2
}

# One turn of an endpoint build (NAME BUILD_DIR ROUND): the endpoint with the headless shell on
# a free port, every event one line of events.jsonl; load, then its figures.
endpoint_turn() {
  local name="$1" bin="$2/tools/dure-endpoint" r="$3"
  local ev="$work/$name-$r.jsonl"
  "$bin" --port 0 --stay >"$ev" 2>"$work/$name-$r.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 50); do grep -q listening "$ev" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q listening "$ev" 2>/dev/null; then
    echo "$bin did not start listening:" >&2
    cat "$work/$name-$r.err" >&2
    exit 1
  fi
  local port
  port="$(head -1 "$ev" | tr -dc 0-9)"
  sleep 0.5
  local idle peak_file="$work/$name-$r.peak"
  idle="$(status_of "$pid")"
  echo '{"threads":0,"rss_kib":0}' >"$peak_file"
  ( while kill -0 "$pid" 2>/dev/null; do
      s="$(status_of "$pid")"
      t="$(echo "$s" | sed 's/.*"threads":\([0-9]*\).*/\1/')"
      pt="$(sed 's/.*"threads":\([0-9]*\).*/\1/' "$peak_file")"
      [[ "$t" -gt "$pt" ]] && echo "$s" >"$peak_file"
      sleep 0.05
    done ) &
  local watch=$!
  local result
  result="$(run_load "$port")"
  sleep 4  # the read deadline lets the last slow connections go
  kill "$watch" 2>/dev/null || true
  local after events distinct
  after="$(status_of "$pid")"
  events="$(grep -c '"session":"load-' "$ev" || true)"
  distinct="$(grep -o '"session":"load-[0-9]*"' "$ev" | sort -u | wc -l)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$result" >>"$work/$name.results"
  echo "$name round $r: $result"
  echo "$name round $r: events emitted $events (distinct posts: $distinct of $posts);" \
    "process: idle $idle, peak $(cat "$peak_file"), after $after"
}

nginx_turn() {
  local r="$1" nport
  nport="$(free_port)"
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
  local result
  result="$(run_load "$nport")"
  kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  for _ in $(seq 50); do [[ -f "$work/nginx.pid" ]] || break; sleep 0.1; done
  echo "$result" >>"$work/nginx.results"
  echo "nginx round $r: $result"
}

turns=(endpoint)
[[ -n "$before" ]] && turns+=(before)
(( have_nginx )) && turns+=(nginx)
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
  n=${#turns[@]}
  for ((k = 0; k < n; k++)); do
    case "${turns[(r + k) % n]}" in
      endpoint) endpoint_turn endpoint "$dir" "$r" ;;
      before) endpoint_turn before "$before" "$r" ;;
      nginx) nginx_turn "$r" ;;
    esac
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# Medians over the rounds, and the ratios to nginx.
python3 - "$work" "${turns[@]}" <<'PY'
import json, statistics, sys
work, names = sys.argv[1], sys.argv[2:]
med = {}
for n in names:
    rows = [json.loads(l) for l in open(f"{work}/{n}.results") if l.strip().startswith("{")]
    if not rows:
        print(f"{n:>8}: no figures"); continue
    med[n] = {k: statistics.median(r[k] for r in rows)
              for k in ("posts_per_second", "p50_ms", "p99_ms", "answered_204", "wrong_answers")}
    m = med[n]
    print(f"{n:>8}: median of {len(rows)}: {m['posts_per_second']:.0f} posts/s, p50 {m['p50_ms']:.3f} ms, "
          f"p99 {m['p99_ms']:.3f} ms, answered 204 {m['answered_204']:.0f}, wrong {m['wrong_answers']:.0f}")
if "nginx" in med:
    g = med["nginx"]
    for n in [n for n in names if n != "nginx" and n in med]:
        m = med[n]
        print(f"{n:>8} / nginx: throughput {m['posts_per_second'] / g['posts_per_second']:.2f} x "
              f"(goal >= 0.5), p99 {m['p99_ms'] / g['p99_ms']:.2f} x (goal <= 2)")
sys.exit(0 if len(med) == len(names) else 1)
PY
