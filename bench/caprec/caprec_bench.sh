#!/usr/bin/env bash
# kscaprec against ffmpeg's x11grab on one scripted 1280x800 desktop: a scrolling xterm,
# xclock, xeyes following a moving pointer and xlogo, recorded for 22 s at 25 fps.
# Prints per recorder: CPU seconds (user + system, children included), bytes written
# and frames. Goal: kscaprec at most ffmpeg's CPU and bytes at 24 fps or more.
#
#   bash bench/caprec/caprec_bench.sh [build dir]     (ffmpeg and ffprobe must be installed)
set -euo pipefail
build=${1:-build}
krel=$(cd "$build/krel" && pwd)
seconds=22
source "$(dirname "$0")/../BenchServers.sh"

start_server display Xvfb -nolisten tcp -screen 0 1280x800x24
export DISPLAY=:$display

desktop() {
  xterm -geometry 100x40+0+0 -e sh -c 'while :; do ls -l /usr/lib /usr/share; done' &
  pids+=($!)
  xclock -geometry 200x200+700+20 -update 1 &
  pids+=($!)
  xeyes -geometry 300x200+700+300 &
  pids+=($!)
  xlogo -geometry 200x200+1000+550 &
  pids+=($!)
  (while :; do
     for x in 100 400 700 1000 1200 900 600 300; do xdotool mousemove "$x" $((x / 2 + 100)); sleep 0.05; done
   done) &
  pids+=($!)
  sleep 2
}

# CPU seconds of a command with its children: bash's time keyword counts waited-for
# children too.
cpu_of() {
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f", $1 + $2 }'
}

desktop

rec="$work/caprec"
run_caprec() {
  (sleep "$seconds"; echo) | "$krel/bin/kscaprec" --fullscreen --no-sound --maxFps 25 --maxCPU 100 \
    --autostart --enable-tty-hotkeys --auto-quit "$rec"
}
cpu=$(cpu_of run_caprec)
# Compressed files get their final names from their writer children.
for _ in $(seq 100); do ls "$rec"/_* >/dev/null 2>&1 || break; sleep 0.1; done
bytes=$(du -sb "$rec" | cut -f1)
frames=0
for m in "$rec"/mot.*.scrib; do
  n=$("$krel/bin/krel-l3toascii" "$m" 2>/dev/null | grep -c '^TimeSync: ' || true)
  frames=$((frames + n))
done
printf 'kscaprec  cpu %6ss  bytes %10s  frames %5s  fps %5.1f\n' "$cpu" "$bytes" "$frames" \
  "$(echo "$frames / $seconds" | bc -l)"

if command -v ffmpeg >/dev/null; then
  out="$work/ffmpeg.mkv"
  cpu=$(cpu_of ffmpeg -y -f x11grab -framerate 25 -video_size 1280x800 -i "$DISPLAY" -t "$seconds" \
    -c:v libx264rgb -qp 0 -preset ultrafast "$out")
  bytes=$(stat -c %s "$out")
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$out")
  printf 'ffmpeg    cpu %6ss  bytes %10s  frames %5s  fps %5.1f\n' "$cpu" "$bytes" "$frames" \
    "$(echo "$frames / $seconds" | bc -l)"
else
  echo "ffmpeg is not installed: no comparison"
fi
