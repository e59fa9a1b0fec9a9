#!/bin/sh
# Compiles every programs/*.cpp (written in the shape of generated code) together with the per-program runtime
# sources of a non-GUI build, with each given C++ compiler at -Wall -Wextra -Werror, links the runtime archive,
# runs it and compares: standard output with <name>.expected (Node's output for <name>.js where there is
# one), the exit status with <name>.status (0 when absent), and standard error with the line in <name>.stderr
# (when present). timers also builds with libuv and modules with OpenSSL, when pkg-config finds them.
# usage: run_programs.sh <source root> <libqor_rt.a> <c++ compiler>...
set -u
root=$1; archive=$2; shift 2
dir=$root/tests/runtime_node/programs
rt=$root/src/runtime
rows="$rt/qor_event_loop.cpp $rt/qor_node_io.cpp $rt/qor_webview_stub.cpp $rt/qor_zelm_native_core.cpp $rt/qor_zelm_native_gui_stub.cpp"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0

variants_of() {
  echo plain
  case $1 in
    timers) pkg-config --exists libuv 2>/dev/null && echo uv ;;
    modules) pkg-config --exists openssl 2>/dev/null && echo openssl ;;
  esac
}

for cxx in "$@"; do
  [ -n "$cxx" ] || continue
  for src in "$dir"/*.cpp; do
    name=$(basename "$src" .cpp)
    for variant in $(variants_of "$name"); do
      case $variant in
        uv) flags="-DQOR_HAVE_UV $(pkg-config --cflags libuv)"; libs=$(pkg-config --libs libuv) ;;
        openssl) flags="-DQOR_HAVE_OPENSSL $(pkg-config --cflags openssl)"; libs=$(pkg-config --libs openssl) ;;
        *) flags=""; libs="" ;;
      esac
      label="$name ($(basename "$cxx"), $variant)"
      exe=$out/$name.$variant
      # The runtime sources are compiled once per compiler and define set, then linked into each program.
      objs=$out/rows.$(basename "$cxx").$variant
      if [ ! -d "$objs" ]; then
        mkdir -p "$objs"
        for row in $rows; do
          # shellcheck disable=SC2086
          if ! "$cxx" -std=c++17 -O2 -Wall -Wextra -Werror $flags -I"$root/src" -c "$row" \
               -o "$objs/$(basename "$row" .cpp).o" 2>"$objs.log"; then
            echo "FAIL $(basename "$row") ($(basename "$cxx"), $variant): does not compile cleanly"; cat "$objs.log"
            status=1
          fi
        done
      fi
      # shellcheck disable=SC2086
      if ! "$cxx" -std=c++17 -O2 -Wall -Wextra -Werror $flags -I"$root/src" -I"$dir" "$src" "$objs"/*.o "$archive" $libs \
           -o "$exe" 2>"$exe.log"; then
        echo "FAIL $label: does not compile cleanly"; cat "$exe.log"; status=1; continue
      fi
      "$exe" > "$exe.out" 2>"$exe.err"
      code=$?
      want=0
      [ -f "$dir/$name.status" ] && want=$(cat "$dir/$name.status")
      if [ "$code" != "$want" ]; then
        echo "FAIL $label: exit status $code, expected $want"; cat "$exe.err"; status=1; continue
      fi
      if ! diff -u "$dir/$name.expected" "$exe.out"; then
        echo "FAIL $label: output differs"; status=1; continue
      fi
      if [ -f "$dir/$name.stderr" ] && ! grep -qF "$(cat "$dir/$name.stderr")" "$exe.err"; then
        echo "FAIL $label: standard error lacks: $(cat "$dir/$name.stderr")"; cat "$exe.err"; status=1; continue
      fi
      echo "ok   $label"
    done
  done
done
exit $status
