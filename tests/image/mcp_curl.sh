#!/usr/bin/env bash
# The MCP protocol on the endpoint, as a client sees it through curl: dure-endpoint on a free port,
# signed out, with the image tool switched on and then off.
#   mcp_curl.sh <dure-endpoint>
set -euo pipefail
endpoint_bin="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" XDG_DATA_HOME="$work/data" DURE_LOGIN_STORE=file
export DURE_WEBSITE_ORIGIN=http://127.0.0.1:9 DURE_API_BASE=http://127.0.0.1:9/v1
unset ALL_PROXY all_proxy HTTPS_PROXY https_proxy HTTP_PROXY http_proxy
failures=0

start_endpoint() {
  if [ -n "$pid" ]; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  "$endpoint_bin" --port 0 --stay >"$work/endpoint.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q listening "$work/endpoint.out" 2>/dev/null && break
    sleep 0.05
  done
  port="$(sed -n 's/.*"listening":\([0-9]*\).*/\1/p' "$work/endpoint.out")"
  [ -n "$port" ] || { echo "endpoint did not start"; cat "$work/endpoint.out"; exit 1; }
}

# post BODY -> prints the answer body
post() {
  curl -s --max-time 10 -H 'Content-Type: application/json' --data-binary "$1" \
    "http://127.0.0.1:$port/mcp"
}

expect() {  # what, got, wanted
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    echo "  got:    $2"
    echo "  wanted: $3"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

start_endpoint
instructions='用 Brastonvik 生图。要出图、改图、加文字、换风格时调用 generate_image；用户说了比例、横竖、尺寸、清晰度（2K、4K）就填 size、resolution。'
server='"capabilities":{"tools":{}},"serverInfo":{"name":"brastonvik-image","version":"0.4.2"}'
expect "initialize echoes a text version" \
  "$(post '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}')" \
  '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",'"$server"',"instructions":"'"$instructions"'"}}'
expect "initialize without a text version" \
  "$(post '{"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":7}}')" \
  '{"jsonrpc":"2.0","id":"i","result":{"protocolVersion":"2025-06-18",'"$server"',"instructions":"'"$instructions"'"}}'

for body in '{"jsonrpc":"2.0","method":"notifications/initialized"}' '{' '[1]'; do
  expect "202 for $body" \
    "$(curl -s --max-time 10 -o /dev/null -w '%{http_code} %{size_header} %{size_download}' \
        --data-binary "$body" "http://127.0.0.1:$port/mcp")" "202 63 0"
done
expect "unknown method" "$(post '{"jsonrpc":"2.0","id":2,"method":"Tools/List"}')" \
  '{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"不支持 Tools/List"}}'
expect "method that is no text" "$(post '{"jsonrpc":"2.0","id":3,"method":5}')" \
  '{"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"不支持 "}}'
expect "ping with a null id" "$(post '{"jsonrpc":"2.0","id":null,"method":"ping"}')" \
  '{"jsonrpc":"2.0","id":null,"result":{}}'

list="$(post '{"jsonrpc":"2.0","id":4,"method":"tools/list"}')"
expect "tools/list: the one tool" "$(printf '%s' "$list" | python3 -c '
import json, sys
r = json.load(sys.stdin)["result"]["tools"]
t = r[0]
p = t["inputSchema"]["properties"]
print(len(r), t["name"], ",".join(p), json.dumps(p["resolution"]["enum"]), p["model"]["description"],
      t["inputSchema"]["required"])')" \
  "1 generate_image prompt,images,model,size,resolution,save_dir [\"1k\", \"2k\", \"4k\"] 作图模型，一般不用填：默认 gpt-image-2.5-1k ['prompt']"

tool_error() {
  printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"%s"}],"isError":true}}' "$1" "$2"
}
expect "tools/call of another tool" \
  "$(post '{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"draw"}}')" \
  "$(tool_error 5 没有这个工具)"
expect "tools/call signed out" \
  "$(post '{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"generate_image","arguments":{"prompt":"猫"}}}')" \
  "$(tool_error 6 'DUre还没登录：打开 DUre 登录后再试')"

mkdir -p "$work/data/ai.brastonvik.helper"
: >"$work/data/ai.brastonvik.helper/image-off"
start_endpoint
expect "tools/list switched off" "$(post '{"jsonrpc":"2.0","id":7,"method":"tools/list"}')" \
  '{"jsonrpc":"2.0","id":7,"result":{"tools":[]}}'
expect "tools/call switched off" \
  "$(post '{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"generate_image"}}')" \
  "$(tool_error 8 '生图在 DUre 的「插件管理」里关着，打开后新开一个会话再试')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
