#!/usr/bin/env bash
# End-to-end check of one program: compile it with zelm, run it, and compare
# what it prints with what Node.js 20 printed for the same program.
#
#   tests/e2e/e2e.sh check  <name>     compile and run tests/e2e/<name>.js, compare
#   tests/e2e/e2e.sh expect <name> [-f] write <name>.expected (and .status) from `node`
#
# Side files beside <name>.js, all optional:
#   <name>.expected  standard output, compared byte for byte
#   <name>.status    exit status (default 0)
#   <name>.args      arguments, one per line (empty lines are empty arguments)
#   <name>.env       NAME=value lines added to the environment
#   <name>.stdin     standard input (default: empty)
#   <name>.stderr    substrings that standard error must contain, one per line
#   <name>.client    a bash script run beside the program, in its work folder, once the program has
#                    started (servers: the program writes its port to the file "port"; client_lib.sh
#                    has helpers). Its standard output is compared with <name>.client.expected, made
#                    from the run under node. The program must end by itself within 10 s of the
#                    client's end, and the client within 60 s.
#
# Run from anywhere; the compiler is ./zelm of the checkout (override with ZELM).
# Each run works in its own temporary folder, so runs can go in parallel.
# Other suites reuse the harness: E2E_CASES names their folder of cases (beside
# tests/e2e) and E2E_BUILD a program run as `$E2E_BUILD <case.js> <executable>`
# in place of `zelm -compile`.
set -uo pipefail

here=$(cd "${E2E_CASES:-$(dirname "$0")}" && pwd)
root=$(cd "$here/../.." && pwd)
mode=${1:-}
name=${2:-}
if [[ -z "$mode" || -z "$name" ]]; then
  echo "usage: $0 check|expect <name> [-f]" >&2
  exit 2
fi
prog="$here/$name.js"
[[ -f "$prog" ]] || { echo "e2e: no program $prog" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelm-e2e-$name.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work"

args=()
if [[ -f "$here/$name.args" ]]; then mapfile -t args < "$here/$name.args"; fi
envs=()
if [[ -f "$here/$name.env" ]]; then
  while IFS= read -r line || [[ -n "$line" ]]; do [[ -n "$line" ]] && envs+=("$line"); done < "$here/$name.env"
fi
stdin=/dev/null
if [[ -f "$here/$name.stdin" ]]; then stdin="$here/$name.stdin"; fi

# run <program and its leading words...>: runs in the work folder with the
# side files applied; leaves stdout, stderr and the status in $tmp (and the
# client's output in $tmp/client.out).
run() {
  if [[ ! -f "$here/$name.client" ]]; then
    (cd "$tmp/work" && exec env ${envs[@]+"${envs[@]}"} timeout 120 "$@" ${args[@]+"${args[@]}"} \
      < "$stdin" > "$tmp/stdout" 2> "$tmp/stderr")
    echo $? > "$tmp/status"
    return
  fi
  rm -f "$tmp/work/port"
  (cd "$tmp/work" && exec env ${envs[@]+"${envs[@]}"} timeout 120 "$@" ${args[@]+"${args[@]}"} \
    < "$stdin" > "$tmp/stdout" 2> "$tmp/stderr") &
  local pid=$!
  (cd "$tmp/work" && exec env E2E_DIR="$here" timeout 60 bash "$here/$name.client" \
    < /dev/null > "$tmp/client.out" 2> "$tmp/client.err")
  echo $? > "$tmp/client.status"
  local waited=0
  while kill -0 "$pid" 2> /dev/null && (( waited < 100 )); do sleep 0.1; waited=$((waited + 1)); done
  if kill "$pid" 2> /dev/null; then
    echo "e2e: $name: the program did not end within 10 s of its client's end (stopped)" >> "$tmp/stderr.note"
  fi
  wait "$pid"
  echo $? > "$tmp/status"
}

if [[ "$mode" == expect ]]; then
  if [[ -f "$here/$name.expected" && "${3:-}" != -f ]]; then
    echo "e2e: $name.expected exists (pass -f to regenerate it)" >&2
    exit 1
  fi
  version=$(node --version)
  [[ "$version" == v20.* ]] || echo "e2e: warning: expected output should come from Node.js 20, not $version" >&2
  # A program written as an ES module (import/export at the start of a line) runs as one, as Node 22 would
  # find by itself.
  node_flags=()
  if grep -qE '^(import|export) ' "$prog"; then node_flags=(--experimental-detect-module --no-warnings); fi
  run node ${node_flags[@]+"${node_flags[@]}"} "$prog"
  cp "$tmp/stdout" "$here/$name.expected"
  if [[ -f "$here/$name.client" ]]; then
    cp "$tmp/client.out" "$here/$name.client.expected"
    [[ "$(cat "$tmp/client.status")" == 0 ]] || { echo "e2e: $name: the client failed under node:" >&2; cat "$tmp/client.err" >&2; exit 1; }
  fi
  status=$(cat "$tmp/status")
  if [[ "$status" != 0 ]]; then echo "$status" > "$here/$name.status"; else rm -f "$here/$name.status"; fi
  echo "e2e: wrote $name.expected ($(wc -c < "$here/$name.expected") bytes, status $status)"
  exit 0
fi

[[ "$mode" == check ]] || { echo "e2e: unknown mode $mode" >&2; exit 2; }
[[ -f "$here/$name.expected" ]] || { echo "e2e: missing $name.expected (run: $0 expect $name)" >&2; exit 1; }
zelm=${ZELM:-$root/zelm}
[[ -n "${E2E_BUILD:-}" || -x "$zelm" ]] || { echo "e2e: no compiler at $zelm (run make build)" >&2; exit 1; }

compile() {
  if [[ -n "${E2E_BUILD:-}" ]]; then
    "$E2E_BUILD" "$prog" "$tmp/prog"
    return
  fi
  # Compile from the checkout root, as a user of the checkout would.
  (cd "$root" && "$zelm" -compile "tests/e2e/$name.js" -o "$tmp/prog")
}
if ! compile > "$tmp/compile.log" 2>&1; then
  echo "e2e: $name: compile failed; the last lines of its output:"
  tail -n 80 "$tmp/compile.log"
  exit 1
fi

run "$tmp/prog"
failed=0
want_status=0
if [[ -f "$here/$name.status" ]]; then want_status=$(tr -d '[:space:]' < "$here/$name.status"); fi
got_status=$(cat "$tmp/status")
if ! cmp -s "$here/$name.expected" "$tmp/stdout"; then
  echo "e2e: $name: standard output differs from Node's (- expected, + actual):"
  diff -u --label expected --label actual "$here/$name.expected" "$tmp/stdout" | head -n 200
  failed=1
fi
[[ -f "$tmp/stderr.note" ]] && cat "$tmp/stderr.note"
if [[ "$got_status" != "$want_status" ]]; then
  echo "e2e: $name: exit status $got_status, expected $want_status"
  [[ "$got_status" == 124 ]] && echo "e2e: $name: (killed after 120 s)"
  failed=1
fi
if [[ -f "$here/$name.client" ]]; then
  if [[ "$(cat "$tmp/client.status")" != 0 ]]; then
    echo "e2e: $name: the client failed (status $(cat "$tmp/client.status")):"
    tail -n 20 "$tmp/client.err"
    failed=1
  fi
  if ! cmp -s "$here/$name.client.expected" "$tmp/client.out"; then
    echo "e2e: $name: what the client saw differs from what it saw with node (- expected, + actual):"
    diff -u --label expected --label actual "$here/$name.client.expected" "$tmp/client.out" | head -n 200
    failed=1
  fi
fi
if [[ -f "$here/$name.stderr" ]]; then
  while IFS= read -r want || [[ -n "$want" ]]; do
    [[ -z "$want" ]] && continue
    if ! grep -qF -- "$want" "$tmp/stderr"; then
      echo "e2e: $name: standard error lacks: $want"
      failed=1
    fi
  done < "$here/$name.stderr"
fi
if [[ "$failed" != 0 ]]; then
  echo "e2e: $name: standard error (last 40 lines):"
  tail -n 40 "$tmp/stderr"
  exit 1
fi
echo "e2e: $name: ok"
