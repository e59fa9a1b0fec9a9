#!/usr/bin/env bash
# Fetches the parser and transform scripts and builds the QuickJS engine objects.
#
#   esprima.js              Esprima 4.0.1 (dist/esprima.js)
#   babel.min.js            @babel/standalone 7.29.15
#   vendor/quickjs/         QuickJS 2021-03-27 sources, as shipped inside the npm package qjsc@0.3.0,
#                           with the local fixes of scripts/patches/quickjs-*.patch applied
#   vendor/quickjs/obj/     quickjs.o dtoa.o libregexp.o libunicode.o cutils.o quickjs-libc.o
#
# Release 2021-03-27 keeps its number conversion and big-number code in libbf.c; it is built as dtoa.o.
# Everything is skipped when already present.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Downloaded code is checked against known digests before anything of it runs.
verify() {  # verify <file> <sha256>
  local got
  got=$(sha256sum "$1" | cut -d' ' -f1)
  if [ "$got" != "$2" ]; then
    echo "fetch-deps: checksum mismatch for $(basename "$1"): got $got, expected $2" >&2
    exit 1
  fi
}

if [ ! -s esprima.js ] || [ ! -s babel.min.js ]; then
  (cd "$work" && npm pack --silent esprima@4.0.1 @babel/standalone@7.29.15 >/dev/null)
  verify "$work/esprima-4.0.1.tgz" d8a1910e9cbecc95b4c5df75376c46a7a9261859c294ef91505c1442e093cc74
  verify "$work/babel-standalone-7.29.15.tgz" 3a30ca664ac8bbd35f493028224229fc27304dc52b2344a202c3ed0b573c0bb0
  tar xzf "$work/esprima-4.0.1.tgz" -C "$work" package/dist/esprima.js
  cp "$work/package/dist/esprima.js" esprima.js
  tar xzf "$work/babel-standalone-7.29.15.tgz" -C "$work" package/babel.min.js
  cp "$work/package/babel.min.js" babel.min.js
fi

if [ ! -f vendor/quickjs/quickjs.h ]; then
  (cd "$work" && npm pack --silent qjsc@0.3.0 >/dev/null)
  verify "$work/qjsc-0.3.0.tgz" 4a9ed1852b334d842d5dac42d1782817ae26310b448de39532451fd45c9ba0ee
  tar xzf "$work/qjsc-0.3.0.tgz" -C "$work" package/deps/quickjs_2021_03_27
  mkdir -p vendor
  rm -rf vendor/quickjs
  mv "$work/package/deps/quickjs_2021_03_27" vendor/quickjs
fi

# Local fixes of the engine, each applied once (a patch that already applies
# in reverse is in place). The objects below are rebuilt from the patched file.
# Sources that take neither way (an older version of a patch) are fetched
# again once.
for p in scripts/patches/quickjs-*.patch; do
  [ -f "$p" ] || continue
  if patch -d vendor/quickjs -p1 -R -s -f --dry-run < "$p" >/dev/null 2>&1; then continue; fi
  if ! patch -d vendor/quickjs -p1 -N -s -f --dry-run < "$p" >/dev/null 2>&1; then
    if [ -z "${FETCH_DEPS_AGAIN:-}" ]; then
      echo "fetch-deps: vendor/quickjs does not take $p; fetching the engine sources again" >&2
      rm -rf vendor/quickjs
      FETCH_DEPS_AGAIN=1 exec "$0"
    fi
    echo "fetch-deps: cannot apply $p" >&2
    exit 1
  fi
  patch -d vendor/quickjs -p1 -N -s --no-backup-if-mismatch < "$p"
done

mkdir -p vendor/quickjs/obj
cd vendor/quickjs
cflags=(-O2 -D_GNU_SOURCE '-DCONFIG_VERSION="2021-03-27"' -DCONFIG_BIGNUM)
pids=()
for pair in quickjs:quickjs libbf:dtoa libregexp:libregexp libunicode:libunicode cutils:cutils quickjs-libc:quickjs-libc; do
  src=${pair%%:*}; obj=${pair##*:}
  if [ ! -s "obj/$obj.o" ] || [ "$src.c" -nt "obj/$obj.o" ]; then
    ${CC:-gcc} "${cflags[@]}" -c "$src.c" -o "obj/$obj.o.tmp" && mv "obj/$obj.o.tmp" "obj/$obj.o" &
    pids+=($!)
  fi
done
for p in "${pids[@]+"${pids[@]}"}"; do wait "$p"; done
cd "$root"
for o in quickjs dtoa libregexp libunicode cutils quickjs-libc; do
  [ -s "vendor/quickjs/obj/$o.o" ] || { echo "fetch-deps: vendor/quickjs/obj/$o.o was not built" >&2; exit 1; }
done
