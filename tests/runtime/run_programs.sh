#!/bin/sh
# Compiles every tests/runtime/programs/*.cpp (written in the shape of generated code) with each given
# C++ compiler at -Wall -Wextra -Werror, links the runtime archive, runs it and compares standard output
# with the .expected file beside it (produced by Node from the .js twin).
# usage: run_programs.sh <source root> <libqor_rt.a> <c++ compiler>...
set -u
root=$1; archive=$2; shift 2
dir=$root/tests/runtime/programs
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for cxx in "$@"; do
  [ -n "$cxx" ] || continue
  for src in "$dir"/*.cpp; do
    name=$(basename "$src" .cpp)
    exe=$out/$name
    if ! "$cxx" -std=c++17 -O2 -Wall -Wextra -Werror -I"$root/src" "$src" "$archive" -o "$exe" 2>"$out/$name.log"; then
      echo "FAIL $name ($cxx): does not compile cleanly"; cat "$out/$name.log"; status=1; continue
    fi
    if ! "$exe" > "$out/$name.out" 2>"$out/$name.err"; then
      echo "FAIL $name ($cxx): exit status $?"; cat "$out/$name.err"; status=1; continue
    fi
    if ! diff -u "$dir/$name.expected" "$out/$name.out"; then
      echo "FAIL $name ($cxx): output differs"; status=1; continue
    fi
    echo "ok   $name ($cxx)"
  done
done
exit $status
