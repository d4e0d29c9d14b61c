#!/usr/bin/env bash
# The system's main job, as far as it is built: install, build, then run an X client
# through the recording proxy krel-proxy on an embedded Xvfb and show what reached the
# real X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
KREL_BUILD_DIR=$root/build bash "$root/scripts/build.sh"

bin=$root/build/krel/bin
out=$root/build/demo
mkdir -p "$out"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# Starts "$@" with -displayfd 3 and prints the display number it chose.
start_server() {
  local numfile
  numfile=$(mktemp)
  "$@" -displayfd 3 3>"$numfile" >"$out/$(basename "$1").log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$numfile" ] && break
    sleep 0.1
  done
  [ -s "$numfile" ] || { echo "$1 did not start; see $out/$(basename "$1").log" >&2; exit 1; }
  head -n1 "$numfile"
  rm -f "$numfile"
}

real=$(start_server Xvfb -nolisten tcp -screen 0 800x600x24)
echo "real X server (Xvfb):  :$real"
proxy=$(start_server "$bin/krel-proxy" -display ":$real" -nolisten tcp)
echo "recording proxy:       :$proxy (krel-proxy, forwarding to :$real)"

xlogo -display ":$proxy" -geometry 200x200+50+50 &
pids+=($!)
xclock -display ":$proxy" -geometry 160x160+300+50 -update 1 &
pids+=($!)
sleep 2
echo
echo "Clients of the proxy, as the proxy sees them:"
xwininfo -display ":$proxy" -root -children | grep -E '^ +0x' | grep -v 'has no name' || true
echo
echo "The same windows mirrored on the real server:"
xwininfo -display ":$real" -root -tree | grep -E '^ +0x' | head -12 || true
xwd -display ":$real" -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out/real-screen.png"
echo
echo "Screenshot of the real server: $out/real-screen.png"
echo "(krel-proxy mirrors its clients on the real server; writing a recording from it is not built yet.)"
