#!/usr/bin/env bash
# Builds and times each benchmark three ways: compiled by zelm, under Node.js,
# and under the QuickJS interpreter built from vendor/quickjs. Then times
# `zelm -compile` of a hello-world program and splits that time by phase.
#
#   bench/run.sh [name...]        names of bench/*.js (default: all but hello and gen-inputs)
#
# Settings: RUNS (runs per measurement, best is kept; default 3), ZELM
# (default ./zelm). Build output goes to bench/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/bench/out
mkdir -p "$out"
runs=${RUNS:-3}
zelm=${ZELM:-$root/zelm}
[[ -x "$zelm" ]] || { echo "bench: no compiler at $zelm (run make build)" >&2; exit 1; }

# ---- the QuickJS interpreter, from the same engine sources ----
qjs_dir=$root/vendor/quickjs
objs=()
for o in quickjs dtoa libregexp libunicode cutils quickjs-libc; do objs+=("$qjs_dir/obj/$o.o"); done
qjs_cflags=(-O2 -D_GNU_SOURCE '-DCONFIG_VERSION="2021-03-27"' -DCONFIG_BIGNUM -I"$qjs_dir")
if [[ ! -x "$out/qjs" || "$qjs_dir/qjs.c" -nt "$out/qjs" ]]; then
  echo "bench: building qjsc and qjs"
  # qjs.c embeds the REPL and the calculator as bytecode, which qjsc makes.
  gcc "${qjs_cflags[@]}" '-DCONFIG_CC="gcc"' '-DCONFIG_PREFIX="/usr/local"' \
    -o "$out/qjsc" "$qjs_dir/qjsc.c" "${objs[@]}" -lm -ldl -lpthread
  "$out/qjsc" -c -o "$out/repl.c" -m "$qjs_dir/repl.js"
  "$out/qjsc" -fbignum -c -o "$out/qjscalc.c" "$qjs_dir/qjscalc.js"
  gcc "${qjs_cflags[@]}" -o "$out/qjs" "$qjs_dir/qjs.c" "$out/repl.c" "$out/qjscalc.c" "${objs[@]}" \
    -lm -ldl -lpthread
fi

# best_time <command...>: the fastest of $runs runs in seconds; the output of
# the last run is left in $out/last.txt.
best_time() {
  local best="" t0 t1 t
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" > "$out/last.txt" 2>&1 || { echo "bench: failed: $*" >&2; tail -n 20 "$out/last.txt" >&2; return 1; }
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [[ -z "$best" || "$t" -lt "$best" ]]; then best=$t; fi
  done
  awk -v ms="$best" 'BEGIN { printf "%.3f", ms / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for f in bench/*.js; do n=$(basename "$f" .js); [[ "$n" == hello || "$n" == gen-inputs ]] || names+=("$n"); done
fi

printf '%-16s %10s %10s %10s %12s %12s  %s\n' benchmark zelm node qjs zelm/node zelm/qjs output
for name in "${names[@]}"; do
  src=bench/$name.js
  if ! "$zelm" -compile "$src" -o "$out/$name" > "$out/$name.compile.log" 2>&1; then
    printf '%-16s %10s  (compile failed, see bench/out/%s.compile.log)\n' "$name" - "$name"
    continue
  fi
  node "$src" > "$out/$name.node.txt" 2>&1
  t_zelm=$(best_time "$out/$name") || { printf '%-16s %10s  (run failed)\n' "$name" -; continue; }
  cp "$out/last.txt" "$out/$name.zelm.txt"
  t_node=$(best_time node "$src")
  t_qjs=$(best_time "$out/qjs" "$src")
  same=same
  cmp -s "$out/$name.zelm.txt" "$out/$name.node.txt" || same="DIFFERS from node"
  printf '%-16s %9ss %9ss %9ss %12s %12s  %s\n' "$name" "$t_zelm" "$t_node" "$t_qjs" \
    "$(ratio "$t_zelm" "$t_node")" "$(ratio "$t_zelm" "$t_qjs")" "$same"
done

# ---- where the time of `zelm -compile` goes ----
echo
hello=bench/hello.js
# Hello world is timed HELLO_RUNS times (default 11); the median is the figure
# to watch, the target being under a second. --time reports the host compile
# (the g++ call); the rest is start-up, front end and code generation.
hello_runs=${HELLO_RUNS:-11}
alls=() hosts=()
for ((i = 0; i < hello_runs; i++)); do
  t0=$(date +%s%N)
  "$zelm" -compile --time "$hello" -o "$out/hello" > "$out/last.txt" 2>&1
  t1=$(date +%s%N)
  alls+=($(( (t1 - t0) / 1000000 )))
  hosts+=("$(sed -n 's/^zelm benchmark (compile): \([0-9]*\)ms$/\1/p' "$out/last.txt")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1000 }'; }
best() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { printf "%.3f", $1 / 1000 }'; }
all_median=$(median "${alls[@]}")
host_median=$(median "${hosts[@]}")
echo "zelm -compile hello.js: median ${all_median}s, best $(best "${alls[@]}")s over $hello_runs runs" \
  "($(awk -v m="$all_median" 'BEGIN { print (m < 1.0) ? "under" : "NOT under" }') a second)"
awk -v all="$all_median" -v host="$host_median" 'BEGIN {
  printf "  start-up, Babel, Esprima and code generation: %.3fs (medians)\n", all - host
  printf "  host compile (one g++ call, compile and link): %.3fs\n", host }'
"$zelm" --print-c "$hello" > "$out/hello.cc" 2>/dev/null
rt=$root/src
for s in esprima.js babel.min.js; do
  if [[ -f "$root/$s.bytecode" ]]; then echo "  $s loads as bytecode ($s.bytecode)"; else echo "  $s is compiled at every start"; fi
done
# The pieces of the host compile, one at a time (the driver does them in one g++ call).
printf '#include "js_value.hpp"\n#include "js_node.h"\n#include "js_globals.h"\n' > "$out/headers.cc"
headers=$(best_time g++ -std=c++17 -O2 -I"$rt" -fsyntax-only "$out/headers.cc")
echo "  g++ parse of the runtime headers alone: ${headers}s"
unit=$(best_time g++ -std=c++17 -O2 -Wall -Wextra -I"$rt" -c "$out/hello.cc" -o "$out/hello.o")
echo "  g++ -O2 of the generated unit (headers included): ${unit}s"
pch=$(ls -d "$rt"/runtime/lib/pch/*/ 2>/dev/null | head -n 1)
if [[ -n "$pch" ]]; then
  unit_pch=$(best_time g++ -std=c++17 -O2 -Wall -Wextra -I"$pch" -I"$rt" -c "$out/hello.cc" -o "$out/hello.o")
  echo "  the same with the precompiled runtime header: ${unit_pch}s"
fi
rt_objs=()
rows_total=0
for f in qor_node_io qor_webview_stub qor_zelm_native_core qor_zelm_native_gui_stub; do
  t=$(best_time g++ -std=c++17 -O2 -Wall -Wextra -I"$rt" -c "$rt/runtime/$f.cpp" -o "$out/$f.o")
  rows_total=$(awk -v a="$rows_total" -v b="$t" 'BEGIN { print a + b }')
  rt_objs+=("$out/$f.o")
done
echo "  runtime row sources compiled per program: ${rows_total}s (prebuilt by make, so no longer paid:" \
  "$(ls "$rt"/runtime/lib/rows/*/*.o 2>/dev/null | wc -l) objects)"
link=$(best_time g++ -o "$out/hello.linked" "$out/hello.o" "${rt_objs[@]}" "$rt/runtime/lib/libqor_rt.a" \
  -static-libgcc -static-libstdc++ -Wl,-Bstatic -lpthread -Wl,-Bdynamic)
echo "  link with the runtime archive: ${link}s"
