#!/usr/bin/env bash
# Times the translation alone (`zelm --print-c`, no host compile) of
# synthetic programs of growing size and nesting depth, to show how time and
# memory grow with the input: ordinary code should cost the same per byte at
# every size, and nesting beyond the limit is refused at once.
#
#   bench/translate.sh               sizes up to 400 KB (classes and closures up to
#                                    500 KB), depths up to 1,000
#   FULL=1 bench/translate.sh        also the 2 MB programs and classes of 1 MB (several minutes)
#
# Settings: ZELM (default ./zelm). Inputs and outputs go to bench/out/translate/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
zelm=${ZELM:-$root/zelm}
[[ -x "$zelm" ]] || { echo "bench: no compiler at $zelm (run make build)" >&2; exit 1; }
out=$root/bench/out/translate
mkdir -p "$out"

# run <name> <generator arguments...>: one line of the table.
run() {
  local name=$1
  shift
  local input=$out/$name.js
  node bench/gen-inputs.js "$@" > "$input"
  local status=0
  /usr/bin/time -o "$out/$name.time" -f '%e %U %S %M' "$zelm" --print-c "$input" > "$out/$name.cc" \
    2> "$out/$name.err" || status=$?
  read -r wall user sys rss < <(tail -n 1 "$out/$name.time")
  local bytes
  bytes=$(stat -c %s "$input")
  local result=ok
  [[ $status -eq 0 ]] || result=$(head -c 60 "$out/$name.err" | sed 's/.*: //')
  awk -v n="$name" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" -v r="$result" 'BEGIN {
    printf "%-12s %9d %8.2fs %8.2fs %8.0f MB %9.1f  %s\n", n, b, w, u + s, m / 1024, (u + s) * 1e6 / b, r }'
}

printf '%-12s %9s %9s %9s %11s %9s  %s\n' input bytes wall cpu "max RSS" "cpu us/B" result
for kb in 50 100 200 400; do run "large${kb}k" large $((kb * 1000)); done
if [[ -n "${FULL:-}" ]]; then run large2m large 2000000; fi
# Classes, closures and loops (the material of bench/host_compile.sh): every
# class adds a top-level declaration and unique helper names.
run classes160k bytes 160000
run classes500k bytes 500000
if [[ -n "${FULL:-}" ]]; then
  run classes1m bytes 1000000
  run classes2m bytes 2000000
fi
for depth in 250 500 1000; do run "deep$depth" deep "$depth"; done
run deep1001 deep 1001
run deep3000 deep 3000
