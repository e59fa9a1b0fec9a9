#!/usr/bin/env bash
# Project builds and runs, driven through ./zelm on fixture projects.
#
#   tests/project/project.sh <case>     (from the checkout root)
#
# Every case works on copies in a fresh temporary folder. Most cases build
# with fake-cxx.sh as the host compiler (CXX): it records the generated unit
# and "builds" fake-program.sh, so the flow is checked up to and including
# the host compile and "run" without the runtime pieces a real program needs.
# Status 77 means skipped (ctest SKIP_RETURN_CODE), with the reason printed.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HERE="$ROOT/tests/project"
ZELM="$ROOT/zelm"
FIXTURES="$HERE/fixtures"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelm_project_test.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/tmp"
export TMPDIR="$WORK/tmp"
unset CXX ZELM_NODE FAKE_EXIT FAKE_SILENT ZELM_TEST_UNIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() {
  echo "SKIP: $*"
  exit 77
}
expect_eq() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2
  fi
}
expect_contains() {  # what, needle, haystack
  case "$3" in *"$2"*) ;; *) fail "$1: no \"$2\" in:"; printf '%s\n' "$3" | sed 's/^/    /' >&2 ;; esac
}
expect_file() {
  [ -e "$1" ] || fail "missing file $1"
}

# zelm with the arguments given, from folder $RUN_DIR (default $WORK);
# sets STATUS, OUT and ERR.
RUN_DIR=""
zelm() {
  (cd "${RUN_DIR:-$WORK}" && "$ZELM" "$@") >"$WORK/out" 2>"$WORK/err"
  STATUS=$?
  OUT="$(cat "$WORK/out")"
  ERR="$(cat "$WORK/err")"
}

# zelm with the recording host compiler; the unit lands in $WORK/unit.cc.
zelm_fake() {
  CXX="$HERE/fake-cxx.sh" ZELM_TEST_UNIT="$WORK/unit.cc" zelm "$@"
}

# A copy of fixtures/<name> at $WORK/<dest> (default: the same name).
fixture() {
  cp -R "$FIXTURES/$1" "$WORK/${2:-$1}"
  printf '%s' "$WORK/${2:-$1}"
}

# A project at $WORK/<name> with the given configuration and entry source.
project() {
  mkdir -p "$WORK/$1/src"
  printf '%s\n' "$2" >"$WORK/$1/zelm.config.json"
  printf '%s\n' "${3:-console.log(1);}" >"$WORK/$1/src/main.js"
  printf '%s' "$WORK/$1"
}

# The bytes of the byte array in a unit, as a hex dump without the terminator.
array_hex() {
  sed -n '/^static const unsigned char /,/^};$/p' "$1" | grep -o '0x[0-9a-f][0-9a-f]' | sed '$d' | tr -d '\n'
}
file_hex() {
  od -An -v -tx1 "$1" | tr -s ' \n' '\n' | sed '/^$/d; s/^/0x/' | tr -d '\n'
}

case_failures() {
  local dir
  # No configuration: three lines naming the absolute folder and the program, and the build folder stays.
  mkdir -p "$WORK/empty"
  RUN_DIR="$WORK/empty" zelm build
  expect_eq "missing config status" 1 "$STATUS"
  expect_eq "missing config" "missing zelm.config.json in $WORK/empty
  create a project with:  $ZELM -init $WORK/empty
  or in one step:        $ZELM -build init $WORK/empty" "$ERR"
  [ -d "$WORK/empty/.zelm-build" ] || fail "the build folder was not created"

  local -a cases=(
    '{"controlPlane": true, "hybrid": true}|zelm: config: "controlPlane" and "hybrid" cannot both be true.'
    '{"hybrid": true}|zelm: hybrid builds require "quickjsIsland" (path to island entry .js) in zelm.config.json.'
    '{"hybrid": true, "quickjsIsland": ""}|zelm: hybrid builds require "quickjsIsland" (path to island entry .js) in zelm.config.json.'
    '{"entry": "src/app.js"}|zelm: entry file not found: @/src/app.js'
    '{"entry": "./src/../lib/app.js"}|zelm: entry file not found: @/lib/app.js'
    '{"hybrid": true, "quickjsIsland": "src/none.js"}|zelm: hybrid: quickjsIsland file not found: @/src/none.js'
    '{"bundlePlatform": 5}|[json.exception.type_error.302] type must be string, but is number'
    '{"controlPlane": null}|[json.exception.type_error.302] type must be boolean, but is null'
    '[]|[json.exception.type_error.306] cannot use value() with array'
  )
  local i=0 c config message
  for c in "${cases[@]}"; do
    config="${c%%|*}"
    message="${c#*|}"
    dir="$(project "p$i" "$config")"
    zelm build "$dir"
    expect_eq "status for $config" 1 "$STATUS"
    expect_eq "message for $config" "${message//@/$dir}" "$ERR"
    i=$((i + 1))
  done

  # Configuration and package.json that are not JSON.
  dir="$(project badjson '{"entry": ')"
  zelm build "$dir"
  expect_eq "config parse error status" 1 "$STATUS"
  expect_contains "config parse error" "[json.exception.parse_error.101] parse error at line 2, column 1" "$ERR"

  dir="$(project pkg '{"controlPlane": true}')"
  printf '{"dependencies": ' >"$dir/package.json"
  zelm build "$dir"
  expect_eq "package.json status" 1 "$STATUS"
  expect_contains "package.json message" "[json.exception.parse_error.101]" "$ERR"

  # Unknown keys are ignored; an empty configuration is a plain build (a GUI build).
  dir="$(project plain '{"unknown": {"x": [1]}}')"
  zelm_fake build "$dir"
  expect_eq "plain build status" 0 "$STATUS"
  [ -d "$dir/public" ] || fail "the public folder was not created"
  expect_eq "entry copy" "console.log(1);" "$(cat "$dir/.zelm-build/main.entry.js")"
}

case_control_plane_unit() {
  local dir
  # JavaScript that the translator would reject is embedded as it is.
  dir="$(project cp '{"controlPlane": true}' 'with (Math) { console.log(max(1, 2)); } @@ not even JavaScript')"
  printf '%s\n' '__ZELM_BUNDLE_HTML__' >>"$dir/src/main.js"
  zelm_fake build "$dir"
  expect_eq "status" 0 "$STATUS"
  expect_eq "stderr" "zelm: built \"$dir/.zelm-build/cp_app.bin\"" "$ERR"
  expect_file "$dir/.zelm-build/cp_app.bin"
  expect_eq "entry copy" "$(cat "$dir/src/main.js")" "$(cat "$dir/.zelm-build/main.entry.js")"
  expect_eq "unit head" '/* zelm generated: control plane (QuickJS + native I/O) */
#define QOR_RUNTIME_QUICKJS 1
#define QOR_RUNTIME_UV 1
#define QOR_HAVE_UV 1
#define QOR_RUNTIME_NODE_IO 1
#define QOR_QJS_CONTROL_PLANE 1
#include "runtime/qor_runtime.h"
#include <stddef.h>
static const unsigned char qor_control_bundle[] = {' "$(head -n 9 "$WORK/unit.cc")"
  expect_eq "last item line" ",0x0a,0x00" "$(tail -n 8 "$WORK/unit.cc" | head -n 1 | grep -o ',0x..,0x00$')"
  expect_eq "unit tail" "};
static const size_t qor_control_bundle_len = $(wc -c <"$dir/src/main.js");
int main() {
  qor_control_plane_run_embedded(qor_control_bundle, qor_control_bundle_len);
  qor_uv_run_loop_forever();
  return 0;
}" "$(tail -n 7 "$WORK/unit.cc")"
  expect_eq "embedded bytes" "$(file_hex "$dir/src/main.js")" "$(array_hex "$WORK/unit.cc")"
  ls "$TMPDIR" | grep -q . && fail "the temporary unit was not removed: $(ls "$TMPDIR")"

  # "-o" relative to the current folder, not the project folder; "." as the project.
  mkdir -p "$WORK/elsewhere"
  RUN_DIR="$dir" zelm_fake build -o ../elsewhere/app
  expect_eq "-o status" 0 "$STATUS"
  expect_eq "-o message" "zelm: built \"$WORK/elsewhere/app\"" "$ERR"
  expect_file "$WORK/elsewhere/app"
}

case_run() {
  local dir name='we$ird `dir` "q" '"'"'s'"'"' & (x)'
  dir="$(project "$name" '{"controlPlane": true}')"
  local -a args=("a b" '"quoted"' "it's" '$HOME' '`id`' '$(touch pwned)' "" '-o' 'x\y;z|w')
  zelm_fake run "$dir" -- "${args[@]}"
  expect_eq "run status" 0 "$STATUS"
  expect_eq "program output" 'argc=9
[a b]
["quoted"]
[it'"'"'s]
[$HOME]
[`id`]
[$(touch pwned)]
[]
[-o]
[x\y;z|w]
from stderr' "$OUT"
  local quoted="${dir//\\/\\\\}"
  quoted="${quoted//\"/\\\"}"
  expect_eq "run messages" "zelm: built \"$quoted/.zelm-build/${quoted##*/}_app.bin\"
zelm: running \"$quoted/.zelm-build/${quoted##*/}_app.bin\" ..." "$ERR"
  [ -e "$WORK/pwned" ] || [ -e "$dir/pwned" ] && fail "an argument ran a command"

  # A failing program: status 1 whatever its own status.
  FAKE_EXIT=3 zelm_fake run "$dir"
  expect_eq "status 3 gives 1" 1 "$STATUS"
  FAKE_EXIT=0 FAKE_SILENT=1 zelm_fake run "$dir"
  expect_eq "silent program" 0 "$STATUS"
  expect_eq "silent output" "" "$OUT"
}

case_timing() {
  local dir line
  dir="$(project timed '{"controlPlane": true}')"
  zelm_fake run "$dir" --time -- x
  expect_eq "status" 0 "$STATUS"
  mapfile -t lines <<<"$ERR"
  expect_eq "line count" 4 "${#lines[@]}"
  expect_eq "built line" "zelm: built \"$dir/.zelm-build/timed_app.bin\"" "${lines[0]}"
  [[ "${lines[1]}" =~ ^zelm\ benchmark\ \(build\):\ [0-9]+ms$ ]] || fail "build line: ${lines[1]}"
  expect_eq "running line" "zelm: running \"$dir/.zelm-build/timed_app.bin\" ..." "${lines[2]}"
  [[ "${lines[3]}" =~ ^zelm\ benchmark\ \(start\):\ [0-9]+ms$ ]] || fail "start line: ${lines[3]}"

  # No output, no start line; "--benchmark" is the same switch.
  FAKE_SILENT=1 zelm_fake run "$dir" --benchmark
  mapfile -t lines <<<"$ERR"
  expect_eq "silent line count" 3 "${#lines[@]}"
  [[ "${lines[1]}" =~ ^zelm\ benchmark\ \(build\):\ [0-9]+ms$ ]] || fail "build line: ${lines[1]}"

  # A build alone: the build line only.
  zelm_fake -build "$dir" --time
  mapfile -t lines <<<"$ERR"
  expect_eq "build line count" 2 "${#lines[@]}"
}

case_no_inline_html() {
  local dir
  dir="$(project html '{"controlPlane": true}' 'const page = __ZELM_BUNDLE_HTML__;')"
  mkdir -p "$dir/public"
  printf '<p>hi</p>\n' >"$dir/public/index.html"
  zelm_fake build "$dir" --no-inline-html
  expect_eq "status" 0 "$STATUS"
  expect_eq "the placeholder stays" 'const page = __ZELM_BUNDLE_HTML__;' "$(cat "$dir/.zelm-build/main.entry.js")"
}

case_html_inline() {
  grep -q 'not built yet' "$ROOT/src/packaging/HtmlInline.cpp" && skip "HTML inlining is not in this tree yet"
  local dir
  dir="$(project html '{"controlPlane": true}' 'const a = __ZELM_BUNDLE_HTML__, b = __ZELM_BUNDLE_HTML__;')"
  mkdir -p "$dir/public"
  printf '<p class="x">\t__ZELM_BUNDLE_HTML__\\</p>\r\n' >"$dir/public/index.html"
  zelm_fake build "$dir"
  expect_eq "status" 0 "$STATUS"
  local literal='"<p class=\"x\">\t__ZELM_BUNDLE_HTML__\\</p>\r\n"'
  expect_eq "both placeholders replaced once" "const a = $literal, b = $literal;" "$(cat "$dir/.zelm-build/main.entry.js")"

  # Without the placeholder: the build stops.
  printf 'console.log(1);\n' >"$dir/src/main.js"
  zelm_fake build "$dir"
  expect_eq "status" 1 "$STATUS"
  expect_eq "message" "src/main.js must contain placeholder __ZELM_BUNDLE_HTML__" "$ERR"
}

case_dependencies() {
  [ -f "$ROOT/tools/qor-npm-bundle/node_modules/esbuild/package.json" ] || fail "esbuild is missing: run make tools-deps"
  local dir
  dir="$(fixture deps)"
  zelm_fake build "$dir"
  expect_eq "status" 0 "$STATUS"
  expect_eq "stderr" "zelm: built \"$dir/.zelm-build/deps_app.bin\"" "$ERR"
  expect_file "$dir/.zelm-build/main.bundled.js"
  expect_eq "the bundle runs" "HELLO BUNDLE! b.txt" "$(cd "$WORK" && node "$dir/.zelm-build/main.bundled.js")"
  expect_eq "the unit embeds the bundle" "$(file_hex "$dir/.zelm-build/main.bundled.js")" "$(array_hex "$WORK/unit.cc")"

  # A package that is not there: esbuild's message, then the build's.
  printf "require('not-installed');\n" >"$dir/src/main.js"
  zelm_fake build "$dir"
  expect_eq "missing package status" 1 "$STATUS"
  expect_contains "esbuild's message" 'Could not resolve "not-installed"' "$ERR"
  expect_contains "bundling message" "zelm: npm dependency bundling failed (esbuild). Check stderr and project imports/package.json." "$ERR"
}

case_react() {
  local dir
  dir="$(fixture react)"
  zelm_fake build "$dir"
  expect_eq "status" 0 "$STATUS"
  expect_eq "stderr" "zelm: built React frontend bundle \"$dir/public/app.bundle.js\"
zelm: built \"$dir/.zelm-build/react_app.bin\"" "$ERR"
  # frontend.js wins over frontend.ts; the JSX went through the project's runtime.
  expect_eq "the frontend bundle runs" '{"type":"h1","props":{"id":"title","children":["hello ","frontend.js"]}}' \
    "$(node "$dir/public/app.bundle.js")"

  # "react" inside a dependencies array does not make a React project.
  rm "$dir/public/app.bundle.js"
  printf '{"dependencies": ["react"]}\n' >"$dir/package.json"
  zelm_fake build "$dir"
  expect_eq "not react status" 0 "$STATUS"
  [ -e "$dir/public/app.bundle.js" ] && fail "a bundle was built for a project that is not a React project"
  expect_eq "not react stderr" "zelm: built \"$dir/.zelm-build/react_app.bin\"" "$ERR"
}

# Relative requires of the entry resolve against the entry's own folder,
# although the module graph starts at the copy in .zelm-build.
case_relative_requires() {
  local dir unit
  dir="$(fixture requires)"
  printf '{}\n' >"$dir/zelm.config.json"
  zelm_fake build "$dir"
  expect_eq "plain status" 0 "$STATUS"
  grep -q 'mod_util_twice' "$WORK/unit.cc" || fail "util.js is not in the plain unit"

  # -o naming the entry, a module it requires or the island: refused before
  # anything is written, the files as they were.
  local source before
  for source in src/main.js src/util.js; do
    before="$(cat "$dir/$source")"
    zelm build "$dir" -o "$dir/src/../$source"
    expect_eq "-o $source status" 1 "$STATUS"
    expect_eq "-o $source message" "zelm: the output $dir/src/../$source is the source file $dir/$source; writing the executable would destroy it (choose another -o)" "$ERR"
    expect_eq "-o $source kept" "$before" "$(cat "$dir/$source")"
  done

  printf '{"hybrid": true, "quickjsIsland": "src/island.js"}\n' >"$dir/zelm.config.json"
  zelm_fake build "$dir"
  expect_eq "hybrid status" 0 "$STATUS"
  expect_eq "hybrid stderr" "zelm: built \"$dir/.zelm-build/requires_app.bin\"" "$ERR"
  grep -q 'mod_util_twice' "$WORK/unit.cc" || fail "util.js is not in the hybrid unit"
  expect_eq "island banner" "/* zelm generated: embedded QuickJS npm island (true hybrid) */" "$(head -n 1 "$WORK/unit.cc")"
  expect_eq "island bytes" "$(file_hex "$dir/.zelm-build/island.bundled.js")" "$(array_hex "$WORK/unit.cc")"
  grep -q '^static const unsigned long long qor_hybrid_island_bundle_len = [0-9]*ULL;$' "$WORK/unit.cc" ||
    fail "no island length line"
  grep -q 'qor_hybrid_boot_island(qor_hybrid_island_bundle, qor_hybrid_island_bundle_len)' "$WORK/unit.cc" ||
    fail "the generated unit does not follow the island array"
}

case_init_build() {
  grep -q 'not built yet' "$ROOT/src/driver/Scaffold.cpp" && skip "project scaffolding is not in this tree yet"
  zelm_fake build init "$WORK/fresh"
  expect_eq "status" 0 "$STATUS"
  expect_file "$WORK/fresh/zelm.config.json"
  expect_file "$WORK/fresh/.zelm-build/island.bundled.js"
  expect_eq "a hybrid build" "/* zelm generated: embedded QuickJS npm island (true hybrid) */" "$(head -n 1 "$WORK/unit.cc")"
}

# The real thing: the control-plane program runs its script in the engine.
case_control_plane_run() {
  [ -f "$ROOT/src/runtime/qor_zelm_qjs.cpp" ] && [ -f "$ROOT/src/runtime/qor_runtime.h" ] ||
    skip "the engine runtime (src/runtime/qor_zelm_qjs.cpp, qor_runtime.h) is not in this tree yet"
  local dir
  dir="$(fixture controlplane)"
  zelm run "$dir"
  expect_eq "status" 0 "$STATUS"
  expect_eq "output" "$(cat "$FIXTURES/controlplane/expected.out")" "$OUT"
}

# The real thing for a hybrid build: the translated entry and the island
# both run.
case_hybrid_run() {
  [ -f "$ROOT/src/runtime/qor_hybrid_runtime.cpp" ] && [ -f "$ROOT/src/runtime/qor_runtime.h" ] ||
    skip "the hybrid runtime (src/runtime/qor_hybrid_runtime.cpp, qor_runtime.h) is not in this tree yet"
  local dir
  dir="$(fixture requires)"
  printf '{"hybrid": true, "quickjsIsland": "src/island.js"}\n' >"$dir/zelm.config.json"
  zelm run "$dir"
  expect_eq "status" 0 "$STATUS"
  expect_contains "compiled output" "42" "$OUT"
  expect_contains "island output" "island" "$OUT"
}

"case_$1"
[ "$failures" -eq 0 ] || exit 1
