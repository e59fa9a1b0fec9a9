#!/usr/bin/env bash
# Builds one case of tests/engine for the end-to-end harness (E2E_BUILD): `build.sh <case.js> <executable>`.
# <name>.js is a control-plane script, unless <name>.island.js stands beside it: then <name>.js is the
# translated entry of a hybrid program and <name>.island.js its island. ENGINE_BUILD names the engine_build
# helper (default: the one of ./build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
builder=${ENGINE_BUILD:-$here/../../build/tests/engine/engine_build}
prog=$1
out=$2
island=${prog%.js}.island.js
if [[ -f "$island" ]]; then
  exec "$builder" hybrid "$prog" "$island" "$out"
fi
exec "$builder" control "$prog" "$out"
