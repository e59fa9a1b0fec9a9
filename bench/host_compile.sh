#!/usr/bin/env bash
# Times the whole build (`zelm -compile`: translation, host compile, link) of
# generated programs of ordinary code (classes, closures, loops, objects,
# arrays, string building, logical operators, compound member assignments,
# calls with several arguments) at 1,000 and 5,000 lines and about 2 MB, to
# show that the host compiler's cost grows with the program and no faster.
# Each program is also run and its output compared with node's.
#
#   bench/host_compile.sh              1,000 and 5,000 lines
#   FULL=1 bench/host_compile.sh       also the 2 MB program (several minutes)
#   SPLIT=1 bench/host_compile.sh      also time the generated unit alone (processor time, peak) with -ftime-report
#                                      (its summary goes to bench/out/host/<name>.report)
#
# Settings: ZELM (default ./zelm). Inputs and outputs go to bench/out/host/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
zelm=${ZELM:-$root/zelm}
[[ -x "$zelm" ]] || { echo "bench: no compiler at $zelm (run make build)" >&2; exit 1; }
out=$root/bench/out/host
mkdir -p "$out"

# timed <file> <command...>: wall seconds, peak KB and processor seconds of the command into <file>.
# On a shared machine the processor time is the steadier figure.
timed() {
  local file=$1
  shift
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -o "$file" -f '%e %M %U %S' "$@"
  else
    local start=$SECONDS
    "$@"
    echo "$((SECONDS - start)) 0 0 0" > "$file"
  fi
}

# run <name> <generator arguments...>: one line of the table.
run() {
  local name=$1
  shift
  local input=$out/$name.js
  node bench/gen-inputs.js "$@" > "$input"
  local lines bytes
  lines=$(wc -l < "$input")
  bytes=$(stat -c %s "$input")
  local status=0 result=ok
  timed "$out/$name.time" "$zelm" -compile "$input" -o "$out/$name" > "$out/$name.log" 2>&1 || status=$?
  read -r wall rss user sys < <(tail -n 1 "$out/$name.time")
  if [[ $status -ne 0 ]]; then
    result="failed (status $status, see $out/$name.log)"
  elif ! cmp -s <("$out/$name") <(node "$input"); then
    result="output differs from node"
  fi
  local unit=-
  if [[ -n "${SPLIT:-}" ]]; then
    # The generated unit alone, compiled as the driver compiles it (-c only).
    "$zelm" --print-c "$input" > "$out/$name.cc"
    timed "$out/$name.unit.time" g++ -std=c++17 -O2 -w -I"$root/src" -ftime-report -c "$out/$name.cc" \
      -o "$out/$name.o" 2> "$out/$name.report" || true
    unit=$(awk '{ printf "%.1fs/%.0fMB", $3 + $4, $2 / 1024 }' < <(tail -n 1 "$out/$name.unit.time"))
  fi
  awk -v n="$name" -v l="$lines" -v b="$bytes" -v w="$wall" -v c="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    -v m="$rss" -v u="$unit" -v r="$result" 'BEGIN {
    printf "%-10s %7d %9d %8.1fs %8.1fs %8.0f MB %14s  %s\n", n, l, b, w, c, m / 1024, u, r }'
}

printf '%-10s %7s %9s %9s %9s %11s %14s  %s\n' input lines bytes wall cpu "max RSS" "unit alone" result
run lines1k lines 1000
run lines5k lines 5000
if [[ -n "${FULL:-}" ]]; then run bytes2m bytes 2000000; fi
