#!/usr/bin/env bash
# GUI builds, measured: the build of the scaffolded project (`zelm -init`, a hybrid GUI build) and its split
# into the pieces of the host compile, the size of its executable (and of a plain build's, which has no
# engine), and the time from start to the first frame of the window on a private Xvfb display, for the
# program alone and for `zelm run` (which builds first). Best of RUNS (default 3) where repeated.
# Output goes to bench/out/gui (not committed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
zelm=${ZELM:-$root/zelm}
out=$root/bench/out/gui
runs=${RUNS:-3}
rm -rf "$out"
mkdir -p "$out"

best_ms() { sort -n | head -1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
kib() { echo "$(( ($(stat -c %s "$1") + 512) / 1024 )) KiB"; }

"$zelm" -init "$out/demo" 2>/dev/null
# The scaffold's island listens on 48313; port 0 lets the bench run beside a running app.
sed -i 's/listen(48313,/listen(0,/' "$out/demo/src/island.js"

# ---- the build ----
# A stand-in compiler records the host command and the generated unit (removed after the build), and runs g++.
cat > "$out/cxx.sh" <<END
#!/usr/bin/env bash
printf '%q ' "\$@" > '$out/cxx.cmd'
for a; do [[ "\$a" == *.cc ]] && cp "\$a" '$out/unit.cc'; done
exec g++ "\$@"
END
chmod +x "$out/cxx.sh"
build_total=() build_host=()
for ((i = 0; i < runs; i++)); do
  t0=$(now_ms)
  CXX=$out/cxx.sh "$zelm" build "$out/demo" --time 2> "$out/build.log" >/dev/null
  build_total+=($(( $(now_ms) - t0 )))
done
echo "zelm build of the scaffolded project: $(printf '%s\n' "${build_total[@]}" | best_ms) ms (best of $runs)"

eval "cmd=($(cat "$out/cxx.cmd"))"
cflags=() ldflags=() sources=() engine=() archive=""
for ((i = 0; i < ${#cmd[@]}; i++)); do
  a=${cmd[$i]}
  case "$a" in
    -o) i=$((i + 1)) ;;
    *.cc) sources+=("$out/unit.cc") ;;
    *.cpp) sources+=("$a") ;;
    */vendor/quickjs/obj/*.o) engine+=("$a") ;;
    *.a) archive=$a ;;
    -l* | -L* | -Wl,* | -static*) ldflags+=("$a") ;;
    -pthread) cflags+=("$a"); ldflags+=("$a") ;;
    *) cflags+=("$a") ;;
  esac
done
# The pieces one at a time (the driver compiles and links them in one g++ call).
objs=() sum=0
for src in "${sources[@]}"; do
  obj=$out/$(basename "$src").o
  times=()
  for ((i = 0; i < runs; i++)); do
    t0=$(now_ms)
    g++ "${cflags[@]}" -c "$src" -o "$obj"
    times+=($(( $(now_ms) - t0 )))
  done
  t=$(printf '%s\n' "${times[@]}" | best_ms)
  sum=$((sum + t))
  objs+=("$obj")
  label=${src#"$root/src/"}
  [[ "$src" == "$out/unit.cc" ]] && label="the generated unit"
  [[ "$src" == */qor_assets.cpp ]] && label="the asset table (qor_assets.cpp)"
  printf '  g++ -O2 -c %-42s %6s ms\n' "$label" "$t"
done
times=()
for ((i = 0; i < runs; i++)); do
  t0=$(now_ms)
  g++ -o "$out/linked" "${objs[@]}" "${engine[@]}" "$archive" "${ldflags[@]}"
  times+=($(( $(now_ms) - t0 )))
done
link=$(printf '%s\n' "${times[@]}" | best_ms)
echo "  sources together: $sum ms; link (with the engine objects and the runtime archive): $link ms"
engine_size=0
for o in "${engine[@]}"; do engine_size=$((engine_size + $(stat -c %s "$o"))); done
echo "  QuickJS engine objects: prebuilt by scripts/fetch-deps.sh, only linked ($(( engine_size / 1024 )) KiB of objects)"

exe=$out/demo/.zelm-build/demo_app.bin
strip -o "$out/demo.stripped" "$exe"
echo "GUI executable (hybrid, scaffolded): $(kib "$exe"), stripped $(kib "$out/demo.stripped")"
cp -r "$root/tests/gui/plain" "$out/plain"
t0=$(now_ms)
"$zelm" build "$out/plain" 2>/dev/null
echo "GUI executable (plain build, no engine): $(kib "$out/plain/.zelm-build/plain_app.bin"), built in $(( $(now_ms) - t0 )) ms"

# ---- the first frame ----
if ! command -v Xvfb >/dev/null; then
  echo "first frame: not measured (no Xvfb)"
  exit 0
fi
cc -O2 -o "$out/gui_first_frame" "$root/bench/gui_first_frame.c" -lX11
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$out/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do [[ -s "$out/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$out/display")" GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# The page background (#0f172a of style.css) at a point of the 900x600 window.
frames=()
for ((i = 0; i < runs; i++)); do
  frames+=("$("$out/gui_first_frame" 850 550 0f172a 60000 "$exe" 2>/dev/null)")
done
echo "program start to first frame (scaffolded project): $(printf '%s\n' "${frames[@]}" | best_ms) ms (best of $runs; all: ${frames[*]})"
frames=()
for ((i = 0; i < runs; i++)); do
  frames+=("$("$out/gui_first_frame" 600 350 1e293b 60000 "$out/plain/.zelm-build/plain_app.bin" 2>/dev/null)")
done
echo "program start to first frame (plain build): $(printf '%s\n' "${frames[@]}" | best_ms) ms (best of $runs; all: ${frames[*]})"
echo "zelm run to first frame (build included): $("$out/gui_first_frame" 850 550 0f172a 300000 "$zelm" run "$out/demo" 2>/dev/null) ms"
