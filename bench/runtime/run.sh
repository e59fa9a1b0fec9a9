#!/bin/sh
# Builds the runtime micro-benchmarks (C++ in the shape of generated code) and times them against the
# QuickJS interpreter and Node. usage: bench/runtime/run.sh [qjs binary]
# Needs the runtime archive (cmake --build build --target qor_rt).
set -e
here=$(cd "$(dirname "$0")" && pwd); root=$(cd "$here/../.." && pwd)
qjs=${1:-}
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
best() { # best wall time of three runs, in ms
  b=999999
  for _ in 1 2 3; do
    s=$(date +%s%N); "$@" > /dev/null; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 )); [ $t -lt $b ] && b=$t
  done
  echo $b
}
printf '%-14s %10s %10s %10s\n' bench zelm-rt qjs node
for js in "$here"/*.js; do
  name=$(basename "$js" .js)
  ${CXX:-g++} -std=c++17 -O2 -I"$root/src" -I"$here" "$here/$name.cpp" "$root/src/runtime/lib/libqor_rt.a" -o "$out/$name"
  if [ "$("$out/$name")" != "$(node "$js")" ]; then echo "$name: output differs from node"; exit 1; fi
  z=$(best "$out/$name"); q=-; [ -n "$qjs" ] && q=$(best timeout 60 "$qjs" "$js"); n=$(best node "$js")
  printf '%-14s %8sms %8sms %8sms\n' "$name" "$z" "$q" "$n"
done
