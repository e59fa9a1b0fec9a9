#!/usr/bin/env bash
# Load and fault check of the HTTP server: bench/http/hello.js compiled by zelm and the same script under
# node, each loaded by wrk on loopback; then 1,000 malformed or truncated requests against the compiled
# server, which must still answer afterwards.
#
#   bench/http_load.sh
#
# Settings: DURATION (wrk seconds, default 10), CONNECTIONS (default 64), THREADS (wrk threads, default 2),
# ZELM (default ./zelm). Needs wrk and curl (scripts/setup-system.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/bench/out
mkdir -p "$out"
zelm=${ZELM:-$root/zelm}
duration=${DURATION:-10}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
for tool in wrk curl node; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing (scripts/setup-system.sh)" >&2; exit 1; }
done
[[ -x "$zelm" ]] || { echo "bench: no compiler at $zelm (run make build)" >&2; exit 1; }

"$zelm" -compile bench/http/hello.js -o "$out/http_hello" > /dev/null

pid=
stop() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  fi
  pid=
}
trap stop EXIT

# start <command...>: runs a server, sets $pid and $port (its first line of output).
start() {
  rm -f "$out/port.txt"
  "$@" > "$out/port.txt" 2> "$out/server.err" &
  pid=$!
  for _ in $(seq 100); do [[ -s "$out/port.txt" ]] && break; sleep 0.05; done
  port=$(head -n 1 "$out/port.txt")
  [[ -n "$port" ]] || { echo "bench: the server did not start" >&2; cat "$out/server.err" >&2; exit 1; }
}

peak_rss_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# load <label>: wrk against the running server; prints requests per second, errors and peak memory.
load() {
  local report rps errors non2xx
  report=$(wrk -t"$threads" -c"$connections" -d"${duration}s" "http://127.0.0.1:$port/")
  rps=$(awk '/^Requests\/sec/ { print $2 }' <<< "$report")
  errors=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' <<< "$report")
  non2xx=$(awk '/Non-2xx/ { print $NF }' <<< "$report")
  printf '%-8s %12s req/s  errors %s  non-2xx %s  peak RSS %s kB\n' "$1" "$rps" "${errors:-0}" "${non2xx:-0}" \
    "$(peak_rss_kb "$pid")"
}

echo "wrk: $threads threads, $connections connections, ${duration}s, GET / on 127.0.0.1"
start "$out/http_hello"
load zelm
stop
start node bench/http/hello.js
load node
stop

# ---- faults ----
# malformed requests, answered 400 and closed (or answered 200 by the handler, which does not read the
# body, when the fault is in the body)
malformed=(
  'garbage\r\n\r\n'
  'GET / HTTP/1.1\r\nHost: x\r\nBad Header: x\r\n\r\n'
  'GET / HTTP/1.1\nHost: x\n\n'
  'POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n'
  'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n'
  'GET / HTTP/9.9\r\n\r\n'
  '\x00\x01\x02\xff\xfe\r\n'
)
# truncated requests: the client goes away before the request is complete
truncated=(
  'GET / HTTP/1.1\r\nHo'
  'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\ntruncated'
  'GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /again HTTP/1.1\r\nHos'
)
start "$out/http_hello"
started=$(date +%s%N)
answered=0
for ((i = 0; i < 1000; i++)); do
  exec 3<> "/dev/tcp/127.0.0.1/$port"
  if ((i % 2)); then
    printf "${malformed[i / 2 % ${#malformed[@]}]}" >&3 2> /dev/null || true
    reply=$(timeout 2 head -c 12 <&3 || true)
    [[ "$reply" == "HTTP/1.1 "* ]] && answered=$((answered + 1))
  else
    printf "${truncated[i / 2 % ${#truncated[@]}]}" >&3 2> /dev/null || true
  fi
  exec 3<&-
done
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
echo "faults: 1000 requests in ${elapsed_ms} ms: $answered of 500 malformed ones answered, 500 truncated ones dropped by the client"
answer=$(curl -sS --max-time 5 "http://127.0.0.1:$port/")
if [[ "$answer" == "Hello, World!" ]] && kill -0 "$pid"; then
  echo "faults: the server still answers; peak RSS $(peak_rss_kb "$pid") kB"
else
  echo "faults: the server no longer answers after the malformed requests" >&2
  exit 1
fi
