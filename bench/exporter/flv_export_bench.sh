#!/usr/bin/env bash
# FLV export benchmark, run by hand:
#   bash bench/exporter/flv_export_bench.sh [RECORDING_DIR CAPTURE_FILE]
# Without arguments it first records 20 s of a 1280x800 desktop (xclock, xlogo, xeyes,
# an xterm listing files) through krel-proxy on an Xvfb, while ffmpeg's x11grab takes a
# lossless capture of the same session at 25 frames per second from that Xvfb.
#
# Part 1, the export at 25 fps against ffmpeg: krel-exporter's internal FLV encoder (the
# whole run: replay, capture, encoding; once the default way, once with the plain
# XGetImage capture, KREL_EXPORTER_CAPTURE=xgetimage) beside ffmpeg -c:v flashsv encoding
# the x11grab capture. Each line gives wall and CPU time (/usr/bin/time) and both as
# multiples of the session's length: speed = session / wall (goal: >= 4, i.e. >= 100
# frames/s), CPU = CPU seconds / session (goal: below ffmpeg's).
# Part 2, the external way at 10 fps: the same frames captured as PPMs ("ppmtopipe") and
# encoded by ffmpeg -c:v flashsv, against the internal run; then the two files' sizes
# (the same frames, so the bytes compare the encoders alone).
# KREL_DIR: the installation to use (default: the build tree of this checkout).
# BASELINE_KREL_DIR: another installation (an older build) whose export is timed in the
# same run, so that a gain shows on a loaded machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export KREL_DIR=${KREL_DIR:-$root/build/krel}
bin=$KREL_DIR/bin
work=$(mktemp -d /tmp/flv-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

start_server() {  # start_server VAR program args...: -displayfd, display number into VAR
  local var=$1 numfile
  shift
  numfile=$(mktemp)
  "$@" -displayfd 3 3>"$numfile" >"$work/$(basename "$1").log" 2>&1 &
  pids+=($!)
  last_pid=$!
  for _ in $(seq 1 100); do [ -s "$numfile" ] && break; sleep 0.1; done
  [ -s "$numfile" ] || { echo "$1 did not start" >&2; exit 1; }
  printf -v "$var" '%s' "$(head -n1 "$numfile")"
}

rec=${1:-}
capture=${2:-}
session=20
if [ -z "$rec" ]; then
  rec=$work/rec
  capture=$work/x11grab.mkv
  start_server real Xvfb -nolisten tcp -noreset -screen 0 1280x800x24
  echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
  start_server proxy "$bin/krel-proxy" -display ":$real" -nolisten tcp -autostart "$rec"
  proxy_pid=$last_pid
  ffmpeg -v error -y -f x11grab -framerate 25 -video_size 1280x800 -draw_mouse 0 -i ":$real" \
    -t "$session" -c:v ffvhuff "$capture" </dev/null & grab_pid=$!
  pids+=($grab_pid)
  xclock -display ":$proxy" -geometry 300x300+20+20 -update 1 & pids+=($!)
  xlogo -display ":$proxy" -geometry 400x400+400+40 & pids+=($!)
  xeyes -display ":$proxy" -geometry 300x200+900+40 & pids+=($!)
  xterm -display ":$proxy" -geometry 100x30+300+300 -e sh -c 'while :; do ls -l /usr/bin; sleep 0.2; done' &
  pids+=($!)
  sleep "$session"
  wait "$grab_pid" || true
  kill -TERM "$proxy_pid"
  wait "$proxy_pid" || true
fi

# timed LABEL COMMAND...: "wall user sys" of the command into the variable LABEL.
timed() {
  local var=$1
  shift
  /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >/dev/null 2>>"$work/runs.log"
  printf -v "$var" '%s' "$(tail -n1 "$work/time")"
}
report() {  # report NAME "wall user sys" FRAMES
  read -r wall user sys <<<"$2"
  printf '%-38s wall %6.2f s = %5.2fx real time, CPU %6.2f s = %4.2fx real time, %5.0f frames/s\n' \
    "$1" "$wall" "$(echo "$session / $wall" | bc -l)" "$(echo "$user + $sys" | bc)" \
    "$(echo "($user + $sys) / $session" | bc -l)" "$(echo "$3 / $wall" | bc -l)"
}
# A private installation beside the real one: its methods plus one whose encoder only
# copies the video pipe, so the PPM frames land in a file.
app=$work/app
mkdir -p "$app/lib/exporter/methods/PPMFILE" "$app/3rdparty/bin"
for m in "$KREL_DIR"/lib/exporter/methods/*; do ln -s "$m" "$app/lib/exporter/methods/"; done
ln -s "$KREL_DIR/3rdparty/bin/pnmscale" "$app/3rdparty/bin/pnmscale"
printf '#!/bin/sh\nexec "${0%%/*}/../framebuffer.sh" "$@"\n' > "$app/lib/exporter/methods/PPMFILE/framebuffer.sh"
cat > "$app/lib/exporter/methods/PPMFILE/encoder.sh" <<SH
#!/bin/sh
while [ \$# -gt 0 ]; do case \$1 in --video-pipe) v=\$2;; esac; shift; done
exec cat "\$v" > "$work/frames.ppm"
SH
chmod +x "$app"/lib/exporter/methods/PPMFILE/*.sh

# A display number of its own for each export: the default one may be taken meanwhile.
free_display() {
  local n
  while :; do
    n=$((4000 + RANDOM % 20000))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return; }
  done
}
seconds() { local s=$(date +%s.%N); "$@" >/dev/null 2>>"$work/runs.log"; echo "$(date +%s.%N) - $s" | bc; }
printf 'load average before the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
timed fast "$bin/krel-exporter" "$rec" "$work/fast.flv" -app-dir "$app" -method FLV \
  -internal-encoder flv -frames-per-second 25 -no-sound -display-number "$(free_display)"
timed plain env KREL_EXPORTER_CAPTURE=xgetimage "$bin/krel-exporter" "$rec" "$work/plain.flv" \
  -app-dir "$app" -method FLV -internal-encoder flv -frames-per-second 25 -no-sound \
  -display-number "$(free_display)"
if [ -n "${BASELINE_KREL_DIR:-}" ]; then
  timed baseline env KREL_DIR="$BASELINE_KREL_DIR" "$BASELINE_KREL_DIR/bin/krel-exporter" "$rec" \
    "$work/baseline.flv" -method FLV -internal-encoder flv -frames-per-second 25 -no-sound \
    -display-number "$(free_display)"
fi
timed flashsv ffmpeg -v error -y -i "$capture" -c:v flashsv "$work/x11grab.flv"
count() { ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
  -of default=nw=1:nk=1 "$1"; }
frames=$(echo "$session * 25" | bc)
printf 'recording %s (%s s, %s frames at 25 fps); x11grab capture %s (%s frames)\n' "$rec" \
  "$session" "$frames" "$capture" "$(count "$capture")"
report "internal FLV export, 25 fps:" "$fast" "$frames"
report "same, plain XGetImage capture:" "$plain" "$frames"
[ -z "${BASELINE_KREL_DIR:-}" ] || report "baseline installation's export:" "$baseline" "$frames"
report "ffmpeg -c:v flashsv of x11grab:" "$flashsv" "$(count "$capture")"
if cmp -s "$work/fast.flv" "$work/plain.flv"; then echo "the two exports are byte-identical"
else echo "THE TWO EXPORTS DIFFER"; fi
if [ -n "${BASELINE_KREL_DIR:-}" ]; then
  if cmp -s "$work/fast.flv" "$work/baseline.flv"; then echo "the baseline's export is byte-identical"
  else echo "THE BASELINE'S EXPORT DIFFERS"; fi
fi
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

t_flv=$(seconds "$bin/krel-exporter" "$rec" "$work/internal.flv" -app-dir "$app" -method FLV \
  -internal-encoder flv -frames-per-second 10 -no-sound -display-number "$(free_display)")
t_ppm=$(seconds "$bin/krel-exporter" "$rec" "$work/unused" -app-dir "$app" -method PPMFILE \
  -internal-capture-frame-method ppmtopipe -frames-per-second 10 -no-sound \
  -display-number "$(free_display)")
t_ffmpeg=$(seconds ffmpeg -v error -y -f image2pipe -c:v ppm -framerate 10 -i "$work/frames.ppm" \
  -c:v flashsv "$work/ffmpeg.flv")
frames=$(count "$work/ffmpeg.flv")
size=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x "$work/internal.flv")
printf '10 fps: %s, %s frames\n' "$size" "$frames"
printf 'internal FLV export (whole run):      %6.2f s, %s bytes\n' "$t_flv" "$(stat -c %s "$work/internal.flv")"
printf 'PPM export (whole run):               %6.2f s\n' "$t_ppm"
printf 'ffmpeg -c:v flashsv on those frames:  %6.2f s, %s bytes\n' "$t_ffmpeg" "$(stat -c %s "$work/ffmpeg.flv")"
printf 'external way (PPM run + ffmpeg):      %6.2f s; internal / external = %.2f\n' \
  "$(echo "$t_ppm + $t_ffmpeg" | bc)" "$(echo "$t_flv / ($t_ppm + $t_ffmpeg)" | bc -l)"
ours=$(stat -c %s "$work/internal.flv")
theirs=$(stat -c %s "$work/ffmpeg.flv")
printf 'FLV bytes, same frames: internal %s, ffmpeg flashsv %s; internal / ffmpeg = %.3f (goal <= 1.05)\n' \
  "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
