#!/usr/bin/env bash
# A real window: compiles window.js with zelm and a small asset table (assets.cpp), starts it on a private
# Xvfb display with window.html, reads the page back from screenshots (each probe box of the page turns green
# when its check passed in the page), closes the window by clicking the page's button and expects the
# program to end with status 0 after a second window, opened from a timer, has come and gone. Exits 77
# (skipped) only when no display server can be started.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
zelm=${ZELM:-$root/zelm}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelm-gui.XXXXXX")
xvfb_pid=""
app_pid=""

cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

skip() { echo "gui: SKIPPED: $*"; exit 77; }
fail() {
  echo "gui: FAIL: $*"
  for f in out err; do [[ -s "$tmp/$f" ]] && { echo "--- program std$f:"; cat "$tmp/$f"; }; done
  exit 1
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The colour of one pixel of the screen, as #RRGGBB.
pixel() {
  import -display ":$display" -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 2p | grep -o '#[0-9A-F]\{6\}' | head -1
}

for tool in import xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup-system.sh installs it)"
done

"$zelm" -compile "$here/window.js" -o "$tmp/app" -cflags "'$here/assets.cpp'" > "$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; fail "zelm could not build the program"; }

# Without a display, window.open throws and the program ends with status 1.
env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/app" "$here/window.html" > "$tmp/out" 2> "$tmp/err"
status=$?
[[ $status -eq 1 ]] && grep -q 'window.open: cannot open a window: no display' "$tmp/err" ||
  fail "without a display: status $status, expected 1 with the no-display error"

command -v Xvfb >/dev/null || skip "no display server: Xvfb is not installed (scripts/setup-system.sh installs xvfb)"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3> "$tmp/display" 2> "$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$tmp/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
display=$(head -1 "$tmp/display" 2>/dev/null)
[[ -n "$display" ]] || skip "no display server: Xvfb did not start ($(tail -1 "$tmp/xvfb.log"))"

start=$(now_ms)
# The private X display, even where a Wayland session is around.
env -u WAYLAND_DISPLAY GDK_BACKEND=x11 DISPLAY=":$display" "$tmp/app" "$here/window.html" > "$tmp/out" 2> "$tmp/err" &
app_pid=$!

# The page paints the box "done" white once all of its checks have settled.
deadline=$(( start + 60000 ))
while :; do
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended while its window should be open"
  [[ "$(pixel 70 130)" == "#FFFFFF" ]] && break
  (( $(now_ms) < deadline )) || fail "the page did not finish its checks within 60 s"
done
echo "gui: the page's checks were done $(( $(now_ms) - start )) ms after the program started"

errors=()
expect() { # name x y colour
  local got
  got=$(pixel "$2" "$3")
  [[ "$got" == "$4" ]] || errors+=("$1: pixel ($2,$3) is ${got:-unreadable}, expected $4")
}
expect "page background" 600 350 "#123456"
expect "image from the asset table" 70 50 "#38BDF8"
expect "bridge ping reply and event" 190 50 "#00FF00"
expect "command through the AOT dispatcher" 310 50 "#00FF00"
expect "Zelm.sendToPage event" 430 50 "#00FF00"
expect "asset text and 404" 550 50 "#00FF00"
expect "interval timer while the window is open" 190 130 "#00FF00"
expect "HTTP server while the window is open" 310 130 "#00FF00"

window=$(DISPLAY=":$display" xdotool search --name '^Zelm GUI test$' | head -1)
geometry=$(DISPLAY=":$display" xdotool getwindowgeometry "$window" 2>/dev/null | grep -o 'Geometry: [0-9x]*')
[[ "$geometry" == "Geometry: 640x400" ]] || errors+=("window titled 'Zelm GUI test' of 640x400: found '${geometry}'")

# Clicking the page's button closes the window; the program goes on, opens a second window from a timer, which
# closes itself, and then ends on its own.
DISPLAY=":$display" xdotool mousemove 70 220 click 1
deadline=$(( $(now_ms) + 30000 ))
while kill -0 "$app_pid" 2>/dev/null; do
  (( $(now_ms) < deadline )) || fail "the program did not end within 30 s of its window closing"
  sleep 0.05
done
wait "$app_pid"
status=$?
app_pid=""
[[ $status -eq 0 ]] || errors+=("exit status $status, expected 0")
[[ "$(cat "$tmp/out")" == $'window closed\nsecond window served' ]] ||
  errors+=("expected the lines 'window closed' (after window.open returned) and 'second window served' (from the" \
           "window a timer opened), got: $(cat "$tmp/out")")
grep -q 'EVIL' "$tmp/out" && errors+=("a frame of another origin reached the bridge")

if (( ${#errors[@]} )); then
  printf '%s\n' "${errors[@]}"
  fail "${#errors[@]} check(s) failed"
fi
echo "gui: window test passed"
