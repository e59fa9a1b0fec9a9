#!/usr/bin/env bash
# A real window: compiles window.js with zelm and a small asset table (assets.cpp), starts it on a private
# Xvfb display with window.html, reads the page back from screenshots (each probe box of the page turns green
# when its check passed in the page), closes the window by clicking the page's button and expects the
# program to end with status 0 after a second window, opened from a timer, has come and gone. Exits 77
# (skipped) only when no display server can be started.
set -uo pipefail

name=gui
source "$(dirname "$0")/gui_lib.sh"

require_tools import xdotool

"$zelm" -compile "$here/window.js" -o "$tmp/app" -cflags "'$here/assets.cpp'" > "$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; fail "zelm could not build the program"; }

# Without a display, window.open throws and the program ends with status 1.
env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/app" "$here/window.html" > "$tmp/out" 2> "$tmp/err"
status=$?
[[ $status -eq 1 ]] && grep -q 'window.open: cannot open a window: no display' "$tmp/err" ||
  fail "without a display: status $status, expected 1 with the no-display error"

start_display 800x600

start=$(now_ms)
on_display "$tmp/app" "$here/window.html" > "$tmp/out" 2> "$tmp/err" &
app_pid=$!

# The page paints the box "done" white once all of its checks have settled.
wait_pixel 70 130 "#FFFFFF" 60000 "the page's checks"
echo "gui: the page's checks were done $(( $(now_ms) - start )) ms after the program started"

expect_pixel "page background" 600 350 "#123456"
expect_pixel "image from the asset table" 70 50 "#38BDF8"
expect_pixel "bridge ping reply and event" 190 50 "#00FF00"
expect_pixel "command through the AOT dispatcher" 310 50 "#00FF00"
expect_pixel "Zelm.sendToPage event" 430 50 "#00FF00"
expect_pixel "asset text and 404" 550 50 "#00FF00"
expect_pixel "interval timer while the window is open" 190 130 "#00FF00"
expect_pixel "HTTP server while the window is open" 310 130 "#00FF00"

window=$(find_window 'Zelm GUI test')
geometry=$(on_display xdotool getwindowgeometry "$window" 2>/dev/null | grep -o 'Geometry: [0-9x]*')
[[ "$geometry" == "Geometry: 640x400" ]] || errors+=("window titled 'Zelm GUI test' of 640x400: found '${geometry}'")

# Clicking the page's button closes the window; the program goes on, opens a second window from a timer, which
# closes itself, and then ends on its own.
on_display xdotool mousemove 70 220 click 1
wait_exit 30000 "of its window closing"
[[ $status -eq 0 ]] || errors+=("exit status $status, expected 0")
[[ "$(cat "$tmp/out")" == $'window closed\nsecond window served' ]] ||
  errors+=("expected the lines 'window closed' (after window.open returned) and 'second window served' (from the" \
           "window a timer opened), got: $(cat "$tmp/out")")
grep -q 'EVIL' "$tmp/out" && errors+=("a frame of another origin reached the bridge")

report_errors
echo "gui: window test passed"
