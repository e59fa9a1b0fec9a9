# Shared by the real-window tests (sourced): a temporary folder removed on exit with whatever the test
# started, a private Xvfb display, screenshots read back pixel by pixel, and the status 77 skip.
# The sourcing script sets `name` (its label in messages) first.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
zelm=${ZELM:-$root/zelm}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelm-gui.XXXXXX")
xvfb_pid=""
app_pid=""   # the program under test
app_group="" # or a process group holding it (a program started by `zelm run`)

cleanup() {
  [[ -n "$app_group" ]] && kill -- "-$app_group" 2>/dev/null
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

skip() { echo "$name: SKIPPED: $*"; exit 77; }
fail() {
  echo "$name: FAIL: $*"
  for f in out err; do [[ -s "$tmp/$f" ]] && { echo "--- program std$f:"; cat "$tmp/$f"; }; done
  exit 1
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup-system.sh installs it)"
  done
}

# Starts Xvfb on a free display (-displayfd) of the given size and sets `display`; skips the test when no
# display server can be started.
start_display() { # WIDTHxHEIGHT
  command -v Xvfb >/dev/null || skip "no display server: Xvfb is not installed (scripts/setup-system.sh installs xvfb)"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3> "$tmp/display" 2> "$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$tmp/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  display=$(head -1 "$tmp/display" 2>/dev/null)
  [[ -n "$display" ]] || skip "no display server: Xvfb did not start ($(tail -1 "$tmp/xvfb.log"))"
}

# Runs a command on the private X display, even where a Wayland session is around.
on_display() { env -u WAYLAND_DISPLAY GDK_BACKEND=x11 DISPLAY=":$display" "$@"; }

# The colour of one pixel of the screen, as #RRGGBB.
pixel() {
  import -display ":$display" -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 2p | grep -o '#[0-9A-F]\{6\}' | head -1
}

# The colours of a column of the screen from (x, y) down, one #RRGGBB per line.
column() { # x y height
  import -display ":$display" -window root -crop "1x$3+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n '2,$p' | grep -o '#[0-9A-F]\{6\}'
}

# Waits until the pixel (x, y) has the colour, while the process `app_pid` lives; fails after `ms`.
wait_pixel() { # x y colour ms what
  local deadline=$(( $(now_ms) + $4 ))
  while [[ "$(pixel "$1" "$2")" != "$3" ]]; do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for $5"
    (( $(now_ms) < deadline )) || fail "$5 did not happen within $(( $4 / 1000 )) s (pixel ($1,$2) is $(pixel "$1" "$2"), expected $3)"
    sleep 0.1
  done
}

# The X id of the window with exactly this title, or nothing.
find_window() { on_display xdotool search --name "^$1\$" 2>/dev/null | head -1; }

# Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW).
close_window() { # window id
  if [[ ! -x "$tmp/close_window" ]]; then
    ${CC:-cc} -o "$tmp/close_window" "$here/close_window.c" -lX11 2> "$tmp/cc.log" ||
      fail "could not build close_window.c: $(cat "$tmp/cc.log")"
  fi
  on_display "$tmp/close_window" "$1" || fail "could not send the close request to window $1"
}

# Checks gather their failures in `errors`; report_errors fails the test with all of them.
errors=()
expect_pixel() { # what x y colour
  local got
  got=$(pixel "$2" "$3")
  [[ "$got" == "$4" ]] || errors+=("$1: pixel ($2,$3) is ${got:-unreadable}, expected $4")
}
report_errors() {
  (( ${#errors[@]} )) || return 0
  printf '%s\n' "${errors[@]}"
  fail "${#errors[@]} check(s) failed"
}

# Waits for the program `app_pid` to end and sets `status`; fails after `ms`.
wait_exit() { # ms what
  local deadline=$(( $(now_ms) + $1 ))
  while kill -0 "$app_pid" 2>/dev/null; do
    (( $(now_ms) < deadline )) || fail "the program did not end within $(( $1 / 1000 )) s $2"
    sleep 0.05
  done
  wait "$app_pid"
  status=$?
  app_pid=""
}
