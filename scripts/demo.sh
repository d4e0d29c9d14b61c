#!/usr/bin/env bash
# The system's main job, as far as it is built: install, build, then run an X client
# through the recording proxy krel-proxy on an embedded Xvfb and show what reached the
# real X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
KREL_BUILD_DIR=$root/build bash "$root/scripts/build.sh"

# The build tree is laid out as an installation; its programs find their helpers,
# method scripts and images through KREL_DIR.
export KREL_DIR=$root/build/krel
bin=$KREL_DIR/bin
out=$root/build/demo
rec=$out/rec
mkdir -p "$out"
rm -rf "$rec"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# start_server VAR program args...: starts the program with -displayfd 3 and sets VAR to
# the display number it chose. Not run in a command substitution, so that its pid lands
# in this shell's list and the cleanup ends it.
start_server() {
  local var=$1 numfile
  shift
  numfile=$(mktemp)
  "$@" -displayfd 3 3>"$numfile" >"$out/$(basename "$1").log" 2>&1 &
  pids+=($!)
  last_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$numfile" ] && break
    sleep 0.1
  done
  [ -s "$numfile" ] || { echo "$1 did not start; see $out/$(basename "$1").log" >&2; exit 1; }
  printf -v "$var" '%s' "$(head -n1 "$numfile")"
  rm -f "$numfile"
}

start_server real Xvfb -nolisten tcp -noreset -screen 0 800x600x24
echo "real X server (Xvfb):  :$real"
# The demo records no sound: the machine it runs on need not have a sound device.
echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
start_server proxy "$bin/krel-proxy" -display ":$real" -nolisten tcp -autostart "$rec"
proxy_pid=$last_pid
echo "recording proxy:       :$proxy (krel-proxy, forwarding to :$real, recording into $rec)"

xlogo -display ":$proxy" -geometry 200x200+50+50 &
pids+=($!)
xclock -display ":$proxy" -geometry 160x160+300+50 -update 1 &
pids+=($!)
sleep 3
echo
echo "Clients of the proxy, as the proxy sees them:"
xwininfo -display ":$proxy" -root -children | grep -E '^ +0x' | grep -v 'has no name' || true
echo
echo "The same windows mirrored on the real server:"
xwininfo -display ":$real" -root -tree | grep -E '^ +0x' | head -12 || true
xwd -display ":$real" -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out/real-screen.png"
echo
echo "Screenshot of the real server: $out/real-screen.png"

# SIGTERM finishes the recording (its writers report first), then the proxy exits.
kill -TERM "$proxy_pid"
status=0
wait "$proxy_pid" || status=$?
echo
echo "krel-proxy ended with exit code $status; the recording in $rec:"
ls -l "$rec"
mot=$(ls "$rec"/mot.*.scrib | head -n1)
echo
echo "The first frames of $(basename "$mot"), as krel-l3toascii shows them:"
"$bin/krel-l3toascii" "$mot" | head -n 40 || true

# The recording as a video: krel-exporter with the recording alone replays it on an X
# server of its own and writes rec.flv beside it with its internal FLV encoder.
flv=$out/rec.flv
rm -f "$flv"
echo
echo "Exporting $rec to $flv (krel-exporter, internal FLV encoder):"
"$bin/krel-exporter" "$rec" -frames-per-second 10 2>"$out/krel-exporter.log" >/dev/null ||
  { echo "krel-exporter failed; see $out/krel-exporter.log" >&2; exit 1; }
echo "ffprobe's summary of $flv:"
ffprobe -v warning -count_frames -select_streams v \
  -show_entries format=duration,size:stream=codec_name,width,height,nb_read_frames \
  -of default=noprint_wrappers=1 "$flv"
