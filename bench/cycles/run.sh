#!/usr/bin/env bash
# Loops that make and drop reference cycles (bench/cycles/*.js): peak resident memory and time of the
# program compiled by zelm and of Node, best of RUNS (default 3) runs each.
#
#   bench/cycles/run.sh [name...]     names of bench/cycles/*.js (default: all)
#
# Settings: RUNS, ZELM (default ./zelm). Build output goes to bench/out/cycles/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$root/bench/out/cycles
mkdir -p "$out"
runs=${RUNS:-3}
zelm=${ZELM:-$root/zelm}
[[ -x "$zelm" ]] || { echo "bench: no compiler at $zelm (run make build)" >&2; exit 1; }

# measure <command...>: "<peak MiB> <seconds>", the best of $runs runs (output in $out/last.txt)
measure() {
  local best_t="" best_m="" line t m
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%M %e' -o "$out/time.txt" "$@" > "$out/last.txt"
    read -r m t < "$out/time.txt"
    if [[ -z "$best_t" ]] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then best_t=$t; fi
    if [[ -z "$best_m" || "$m" -lt "$best_m" ]]; then best_m=$m; fi
  done
  awk -v m="$best_m" -v t="$best_t" 'BEGIN { printf "%.1f %.2f", m / 1024, t }'
}

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for f in "$here"/*.js; do names+=("$(basename "$f" .js)"); done
fi
printf '%-10s %12s %10s %12s %10s  %s\n' loop 'zelm MiB' 'zelm s' 'node MiB' 'node s' output
for name in "${names[@]}"; do
  "$zelm" -compile "$here/$name.js" -o "$out/$name" > "$out/$name.compile.log" 2>&1 ||
    { echo "$name: compile failed (see $out/$name.compile.log)"; continue; }
  read -r zm zt <<< "$(measure "$out/$name")"
  cp "$out/last.txt" "$out/$name.zelm.txt"
  read -r nm nt <<< "$(measure node "$here/$name.js")"
  same=same
  cmp -s "$out/last.txt" "$out/$name.zelm.txt" || same="DIFFERS from node"
  printf '%-10s %12s %10s %12s %10s  %s\n' "$name" "$zm" "$zt" "$nm" "$nt" "$same"
done
