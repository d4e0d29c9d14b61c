#!/usr/bin/env bash
# Video export benchmark, run by hand:
#   bash bench/exporter/video_export_bench.sh [SECONDS]
# Records SECONDS (default 60) of an image-heavy 1024x768 session through krel-proxy on an
# Xvfb (an xterm scrolling a long listing, mpv playing a test video into an X window),
# while ffmpeg's x11grab takes a lossless capture of the same session at 25 frames per
# second from that Xvfb. Then, side by side in one run:
#   - each ffmpeg method's export (MP4, WebM, AVI, MPEG2, DV; the whole run: replay,
#     capture, encoding) against ffmpeg encoding the lossless grab with the same codec
#     settings: the wall times and their ratio (goals: MP4 <= 1.5x, the others at most
#     the same);
#   - the MP4's bytes against ffmpeg's MP4 of the grab at the same quality setting (goal:
#     <= 1.2x);
#   - the replay and capture alone (an encoder that drops the frames), the internal FLV
#     export and the AVI method with the former capture (xwd | xwdtopnm per frame);
#   - each method's frames against the replay's (the exporter's own frames, losslessly
#     kept): PSNR of the luma and of all planes (goal: >= 35 dB). MPEG2 and DV have the
#     size of their TV target: they are scaled back to the recording's size first.
# KREL_DIR: the installation to use (default: the build tree of this checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export KREL_DIR=${KREL_DIR:-$root/build/krel}
bin=$KREL_DIR/bin
session=${1:-60}
work=$(mktemp -d /tmp/video-bench.XXXXXX)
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

rec=$work/rec
grab=$work/x11grab.mkv
ffmpeg -v error -y -f lavfi -i testsrc2=size=480x270:rate=25 -t 30 -c:v libx264 -preset ultrafast \
  "$work/clip.mp4" </dev/null
start_server real Xvfb -nolisten tcp -noreset -screen 0 1024x768x24
echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
start_server proxy "$bin/krel-proxy" -display ":$real" -nolisten tcp -autostart "$rec"
proxy_pid=$last_pid
sleep 2
ffmpeg -v error -y -f x11grab -framerate 25 -video_size 1024x768 -draw_mouse 0 -i ":$real" \
  -t "$session" -c:v ffvhuff "$grab" </dev/null & grab_pid=$!
pids+=($grab_pid)
xterm -display ":$proxy" -geometry 90x40+0+0 -e sh -c 'while :; do ls -l /usr/lib /usr/bin; done' &
pids+=($!)
mpv --really-quiet --no-audio --vo=x11 --loop=inf --geometry=480x270+520+300 --display=":$proxy" \
  "$work/clip.mp4" </dev/null & pids+=($!)
wait "$grab_pid" || true
kill -TERM "$proxy_pid"
wait "$proxy_pid" || true
frames=$((session * 25))

# A private installation beside the real one: its methods plus one whose encoder keeps
# the exporter's frames losslessly (the replay).
app=$work/app
mkdir -p "$app/lib/exporter/methods/REPLAY" "$app/3rdparty/bin"
for m in "$KREL_DIR"/lib/exporter/methods/*; do ln -s "$m" "$app/lib/exporter/methods/"; done
ln -s "$KREL_DIR/3rdparty/bin/pnmscale" "$app/3rdparty/bin/pnmscale"
printf '#!/bin/sh\nexec "${0%%/*}/../framebuffer.sh" "$@"\n' > "$app/lib/exporter/methods/REPLAY/framebuffer.sh"
cat > "$app/lib/exporter/methods/REPLAY/encoder.sh" <<SH
#!/bin/sh
while [ \$# -gt 0 ]; do case \$1 in --video-pipe) v=\$2;; esac; shift; done
exec ffmpeg -nostdin -v error -y -f image2pipe -c:v ppm -framerate 25 -i "\$v" -c:v ffvhuff "$work/replay.mkv"
SH
chmod +x "$app"/lib/exporter/methods/REPLAY/*.sh
# The AVI method as it was: a frame per xwd | xwdtopnm process pair.
mkdir -p "$app/lib/exporter/methods/AVI-XWD"
cp "$app/lib/exporter/methods/REPLAY/framebuffer.sh" "$app/lib/exporter/methods/AVI-XWD/"
printf '#!/bin/sh\nexec "${0%%/*}/../ffmpeg-encoder.sh" AVI "$@"\n' > "$app/lib/exporter/methods/AVI-XWD/encoder.sh"
printf '#!/bin/bash\nset -o pipefail\nxwd -root -silent | xwdtopnm 2>/dev/null\n' > "$app/lib/exporter/methods/AVI-XWD/captureFrame.sh"
ln -s "$KREL_DIR/lib/exporter/methods/ffmpeg-encoder.sh" "$app/lib/exporter/methods/ffmpeg-encoder.sh" 2>/dev/null || true
chmod +x "$app"/lib/exporter/methods/AVI-XWD/*.sh
# Only the replay and the capture: an encoder that reads the frames and drops them.
mkdir -p "$app/lib/exporter/methods/NULL"
cp "$app/lib/exporter/methods/REPLAY/framebuffer.sh" "$app/lib/exporter/methods/NULL/"
printf '#!/bin/sh\nwhile [ $# -gt 0 ]; do case $1 in --video-pipe) v=$2;; esac; shift; done\nexec cat "$v" >/dev/null\n' \
  > "$app/lib/exporter/methods/NULL/encoder.sh"
chmod +x "$app"/lib/exporter/methods/NULL/*.sh

free_display() {
  local n
  while :; do
    n=$((4000 + RANDOM % 20000))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return; }
  done
}
wall() {  # wall VAR COMMAND...: the command's wall time in seconds into VAR
  local var=$1 s
  shift
  s=$(date +%s.%N)
  "$@" >/dev/null 2>>"$work/runs.log" || { echo "failed: $*" >&2; tail -5 "$work/runs.log" >&2; exit 1; }
  printf -v "$var" '%s' "$(echo "$(date +%s.%N) - $s" | bc)"
}
export_with() {  # export_with METHOD FILE
  "$bin/krel-exporter" "$rec" "$2" -app-dir "$app" -method "$1" -frames-per-second 25 -no-sound \
    -display-number "$(free_display)"
}
ff() { ffmpeg -nostdin -v error -y -i "$grab" "$@"; }
psnr() {  # psnr FILE: "y=.. all=.." of the file's frames against the replay's
  ffmpeg -nostdin -i "$1" -i "$work/replay.mkv" -lavfi \
    "[0:v]scale=1024:768:flags=bicubic,format=yuv444p[a];[1:v]format=yuv444p[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\).* average:\([0-9.inf]*\).*/y=\1 dB, all planes=\2 dB/p' | tail -n1
}

printf 'load average before the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
wall t_replay export_with REPLAY "$work/replay.out"
wall t_null export_with NULL "$work/null.out"
wall t_flv "$bin/krel-exporter" "$rec" "$work/export.flv" -method FLV -internal-encoder flv -frames-per-second 25 \
  -no-sound -display-number "$(free_display)"
wall t_xwd export_with AVI-XWD "$work/export-xwd.avi"
declare -A ours theirs file
file[MP4]=mp4 file[WebM]=webm file[AVI]=avi file[MPEG2]=mpg file[DV]=mov
for m in MP4 WebM AVI MPEG2 DV; do
  wall "t" export_with "$m" "$work/export.${file[$m]}"
  ours[$m]=$t
done
wall t ff -c:v libx264 -pix_fmt yuv420p -crf 23 -f mp4 -movflags +faststart "$work/ffmpeg.mp4"; theirs[MP4]=$t
wall t ff -c:v libvpx-vp9 -pix_fmt yuv420p -deadline good -cpu-used 5 -row-mt 1 -crf 32 -b:v 0 -f webm \
  "$work/ffmpeg.webm"; theirs[WebM]=$t
wall t ff -c:v mpeg4 -bf 0 -b:v 4000k -f avi "$work/ffmpeg.avi"; theirs[AVI]=$t
wall t ff -target pal-dvd -f vob "$work/ffmpeg.mpg"; theirs[MPEG2]=$t
wall t ff -target pal-dv -c:v dvvideo -f mov -write_tmcd 0 "$work/ffmpeg.mov"; theirs[DV]=$t

printf 'session %s s, %s frames at 25 fps; the replay kept losslessly in %.1f s\n' "$session" "$frames" "$t_replay"
printf 'replay and capture alone (frames dropped): %.1f s; internal FLV export: %.1f s\n' "$t_null" "$t_flv"
printf 'AVI by xwd | xwdtopnm per frame (the former capture): %.1f s, PSNR %s\n' "$t_xwd" "$(psnr "$work/export-xwd.avi")"
printf '%-6s %10s %12s %6s %12s %12s %7s  %s\n' method export "ffmpeg(grab)" ratio bytes "ffmpeg bytes" ratio \
  "PSNR against the replay"
for m in MP4 WebM AVI MPEG2 DV; do
  ob=$(stat -c %s "$work/export.${file[$m]}")
  tb=$(stat -c %s "$work/ffmpeg.${file[$m]}")
  printf '%-6s %9.1fs %11.1fs %5.2fx %12s %12s %6.2fx  %s\n' "$m" "${ours[$m]}" "${theirs[$m]}" \
    "$(echo "${ours[$m]} / ${theirs[$m]}" | bc -l)" "$ob" "$tb" "$(echo "$ob / $tb" | bc -l)" \
    "$(psnr "$work/export.${file[$m]}")"
done
printf 'load average after the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "files in $work"
trap - EXIT
cleanup
