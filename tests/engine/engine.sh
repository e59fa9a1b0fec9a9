#!/usr/bin/env bash
# Programs that run JavaScript in the embedded engine at run time, built as project builds build them
# (engine_build) and compared with what Node.js 20 prints.
#
#   tests/engine/engine.sh check  <name>      build tests/engine/<name>, run it, compare
#   tests/engine/engine.sh expect <name> [-f] write <name>.expected (and .status) from `node <name>.js`
#
# A case is a control-plane script <name>.js, or a folder <name>/ holding main.js (compiled) and island.js
# (the hybrid island). Side files beside it, all optional: <name>.expected (standard output, byte for byte),
# <name>.status (exit status, default 0), <name>.args (arguments, one per line), <name>.env (NAME=value
# lines), <name>.stderr (substrings that standard error must contain, one per line). Hybrid cases have no
# Node counterpart: their .expected is written by hand.
#
# ENGINE_BUILD names the engine_build helper (the test build passes it).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-}
name=${2:-}
if [[ -z "$mode" || -z "$name" ]]; then
  echo "usage: $0 check|expect <name> [-f]" >&2
  exit 2
fi
if [[ -f "$here/$name.js" ]]; then
  kind=control
elif [[ -f "$here/$name/main.js" && -f "$here/$name/island.js" ]]; then
  kind=hybrid
else
  echo "engine: no case $name" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelm-engine-$name.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work"

args=()
if [[ -f "$here/$name.args" ]]; then mapfile -t args < "$here/$name.args"; fi
envs=()
if [[ -f "$here/$name.env" ]]; then
  while IFS= read -r line || [[ -n "$line" ]]; do [[ -n "$line" ]] && envs+=("$line"); done < "$here/$name.env"
fi

run() {
  (cd "$tmp/work" && exec env ${envs[@]+"${envs[@]}"} timeout 60 "$@" ${args[@]+"${args[@]}"} \
    < /dev/null > "$tmp/stdout" 2> "$tmp/stderr")
  echo $? > "$tmp/status"
}

if [[ "$mode" == expect ]]; then
  [[ "$kind" == control ]] || { echo "engine: $name is a hybrid case: write $name.expected by hand" >&2; exit 1; }
  if [[ -f "$here/$name.expected" && "${3:-}" != -f ]]; then
    echo "engine: $name.expected exists (pass -f to regenerate it)" >&2
    exit 1
  fi
  run node "$here/$name.js"
  cp "$tmp/stdout" "$here/$name.expected"
  status=$(cat "$tmp/status")
  if [[ "$status" != 0 ]]; then echo "$status" > "$here/$name.status"; else rm -f "$here/$name.status"; fi
  echo "engine: wrote $name.expected ($(wc -c < "$here/$name.expected") bytes, status $status)"
  exit 0
fi

[[ "$mode" == check ]] || { echo "engine: unknown mode $mode" >&2; exit 2; }
builder=${ENGINE_BUILD:-}
[[ -x "$builder" ]] || { echo "engine: ENGINE_BUILD must name the engine_build helper" >&2; exit 1; }
if [[ "$kind" == control ]]; then
  build=("$builder" control "$here/$name.js" "$tmp/prog")
else
  build=("$builder" hybrid "$here/$name/main.js" "$here/$name/island.js" "$tmp/prog")
fi
if ! "${build[@]}" > "$tmp/build.log" 2>&1; then
  echo "engine: $name: build failed; the last lines of its output:"
  tail -n 60 "$tmp/build.log"
  exit 1
fi

run "$tmp/prog"
failed=0
want_status=0
if [[ -f "$here/$name.status" ]]; then want_status=$(tr -d '[:space:]' < "$here/$name.status"); fi
got_status=$(cat "$tmp/status")
if [[ -f "$here/$name.expected" ]] && ! cmp -s "$here/$name.expected" "$tmp/stdout"; then
  echo "engine: $name: standard output differs (- expected, + actual):"
  diff -u --label expected --label actual "$here/$name.expected" "$tmp/stdout" | head -n 200
  failed=1
fi
if [[ "$got_status" != "$want_status" ]]; then
  echo "engine: $name: exit status $got_status, expected $want_status"
  failed=1
fi
if [[ -f "$here/$name.stderr" ]]; then
  while IFS= read -r want || [[ -n "$want" ]]; do
    [[ -z "$want" ]] && continue
    if ! grep -qF -- "$want" "$tmp/stderr"; then
      echo "engine: $name: standard error lacks: $want"
      failed=1
    fi
  done < "$here/$name.stderr"
fi
if [[ "$failed" != 0 ]]; then
  echo "engine: $name: standard error (last 40 lines):"
  tail -n 40 "$tmp/stderr"
  exit 1
fi
echo "engine: $name: ok"
