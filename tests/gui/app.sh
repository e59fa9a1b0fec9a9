#!/usr/bin/env bash
# Project builds in a real window: `zelm run` of a project on a private Xvfb display, the page read back from
# screenshots and from the text the page shows (selected and copied with the keyboard, read with xclip).
#   app.sh scaffold  the project `zelm -init` writes: its stylesheet and SVG image, the "Ping backend" button
#                    answered by the bridge, the island's HTTP server while the window is open and after it
#                    has closed (the server keeps the program alive, so the test stops it)
#   app.sh plain     tests/gui/plain, a configuration of {} (a plain build): stylesheet, inlined script and
#                    a PNG image from the asset table; closing the window ends the program with status 0
# Exits 77 (skipped) only when no display server can be started.
set -uo pipefail

name="gui.$1"
source "$(dirname "$0")/gui_lib.sh"

require_tools import xdotool xclip curl "${CC:-cc}"

# Starts `zelm run` of the project in a process group of its own (so that the program and its web processes
# can be stopped together) and waits for the build; the program's output goes to $tmp/out.
start_run() { # project folder
  on_display setsid "$zelm" run "$1" > "$tmp/out" 2> "$tmp/err" &
  app_pid=$!
  [[ "$(ps -o pgid= -p "$app_pid" | tr -d ' ')" == "$app_pid" ]] && app_group=$app_pid
  local deadline=$(( $(now_ms) + 300000 ))
  until grep -q '^zelm: running ' "$tmp/err"; do
    kill -0 "$app_pid" 2>/dev/null || fail "zelm run ended before the program started"
    (( $(now_ms) < deadline )) || fail "the build did not finish within 300 s"
    sleep 0.2
  done
  started=$(now_ms)
}

first_frame() { # x y colour
  wait_pixel "$1" "$2" "$3" 60000 "the first frame of the page"
  echo "$name: the page was drawn $(( $(now_ms) - started )) ms after the program started"
}

# The page's text: select all and copy, then read the clipboard (the program answers for it).
page_text() {
  on_display xdotool key ctrl+a ctrl+c
  on_display timeout 10 xclip -o -selection clipboard 2>/dev/null
}

expect_window() { # title WxH
  local window geometry
  window=$(find_window "$1")
  [[ -n "$window" ]] || { errors+=("no window titled '$1'"); return; }
  geometry=$(on_display xdotool getwindowgeometry "$window" 2>/dev/null | grep -o 'Geometry: [0-9x]*')
  [[ "$geometry" == "Geometry: $2" ]] || errors+=("window '$1' of $2: found '$geometry'")
}

# The text of the build's entry copy holds the stylesheet inlined (and no link to it).
expect_inlined() { # project folder, name of the stylesheet
  local entry="$1/.zelm-build/main.entry.js"
  grep -qF "<style>/* $2 */" "$entry" && ! grep -q '<link' "$entry" ||
    errors+=("$2 is not inlined into the page of $entry")
}

case_scaffold() {
  local dir="$tmp/demo"
  "$zelm" -init "$dir" 2> "$tmp/init.log" || fail "zelm -init failed: $(cat "$tmp/init.log")"
  # The island listens on a port of the system's choice (the scaffold's 48313 may be taken) and says which.
  sed -i -e 's/listen(48313,/listen(0,/' \
         -e 's|"zelm island listening on http://127.0.0.1:48313"|"zelm island listening on http://127.0.0.1:" + server.address().port|' \
         "$dir/src/island.js"
  grep -q 'listen(0,' "$dir/src/island.js" && grep -q 'server.address().port)' "$dir/src/island.js" ||
    fail "the scaffolded island no longer has the lines this test rewrites: $(cat "$dir/src/island.js")"

  start_display 1024x768
  start_run "$dir"
  # The page background of style.css; the window shows the page at the screen's origin (no window manager).
  first_frame 850 550 "#0F172A"
  expect_inlined "$dir" style.css
  expect_window "Zelm App" 900x600
  expect_pixel "page background" 450 580 "#0F172A"

  # The SVG image (120x80, fill #38bdf8) of the asset table: 80 rows of its colour in a column through it,
  # below the heading (which has that colour too).
  local before after deadline=$(( $(now_ms) + 10000 ))
  until before=$(column 150 150 450 | grep -n '#38BDF8' | cut -d: -f1); [[ $(wc -l <<< "$before") -eq 80 ]]; do
    (( $(now_ms) < deadline )) ||
      fail "the SVG image: $(wc -l <<< "$before") rows of #38BDF8 in column 150 after 10 s, expected 80"
    sleep 0.1
  done

  # "Ping backend" is the page's first focusable element: click the page, Tab to the button and press it.
  on_display xdotool mousemove 700 450 click 1 sleep 0.2 key Tab sleep 0.2 key Return
  local reply='reply {"cmd":"ping","payloadB64":"cG9uZw=="} pong' fetched='fetch {"cmd":"ping","reply":"pong"}'
  local text=""
  deadline=$(( $(now_ms) + 30000 ))
  until grep -qxF "$reply" <<< "$text" && grep -qxF "$fetched" <<< "$text"; do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for the ping reply"
    (( $(now_ms) < deadline )) || fail "no ping reply in the page within 30 s; the page shows: $text"
    sleep 0.2
    text=$(page_text)
  done
  # The two log lines push the image down (once a click has cleared the selection, which tints the image).
  on_display xdotool mousemove 700 450 click 1
  deadline=$(( $(now_ms) + 10000 ))
  until after=$(column 150 150 450 | grep -n '#38BDF8' | cut -d: -f1)
        [[ $(wc -l <<< "$after") -eq 80 ]] && (( $(head -1 <<< "$after") > $(head -1 <<< "$before") )); do
    (( $(now_ms) < deadline )) ||
      fail "the log lines did not push the image down (its top row was $(head -1 <<< "$before"), now $(head -1 <<< "$after"))"
    sleep 0.1
  done

  local port answer
  port=$(grep -o 'zelm island listening on http://127.0.0.1:[0-9]*' "$tmp/out" | grep -o '[0-9]*$')
  [[ -n "$port" ]] || fail "the island did not say where it listens"
  answer=$(curl -s -m 10 "http://127.0.0.1:$port/")
  [[ "$answer" == "hello from zelm island" ]] || errors+=("island while the window is open: got '$answer'")

  # Closing the window ends window.open; the island's server keeps the program alive and serving.
  close_window "$(find_window "Zelm App")"
  deadline=$(( $(now_ms) + 10000 ))
  while [[ -n "$(find_window "Zelm App")" ]]; do
    (( $(now_ms) < deadline )) || fail "the window did not close within 10 s of the close request"
    sleep 0.1
  done
  answer=$(curl -s -m 10 "http://127.0.0.1:$port/")
  [[ "$answer" == "hello from zelm island" ]] || errors+=("island after the window closed: got '$answer'")
  kill -0 "$app_pid" 2>/dev/null || errors+=("the program ended although its island's server listens")
  report_errors
}

case_plain() {
  local dir="$tmp/plain"
  cp -r "$here/plain" "$dir"
  convert -size 100x60 xc:'#f97316' "$dir/public/logo.png" || fail "could not write the test image"

  start_display 800x600
  start_run "$dir"
  first_frame 600 350 "#1E293B"
  expect_inlined "$dir" style.css
  grep -qF '<script>/* app.js */' "$dir/.zelm-build/main.entry.js" || errors+=("app.js is not inlined")
  expect_window "Plain project" 640x400
  wait_pixel 90 70 "#F97316" 10000 "the PNG image from the asset table"
  wait_pixel 240 70 "#22C55E" 10000 "the box coloured by the inlined script"

  close_window "$(find_window "Plain project")"
  wait_exit 30000 "of its window closing"
  [[ $status -eq 0 ]] || errors+=("zelm run ended with status $status, expected 0")
  [[ "$(cat "$tmp/out")" == "window closed" ]] || errors+=("program output: '$(cat "$tmp/out")', expected 'window closed'")
  report_errors
}

"case_$1"
echo "$name: passed"
