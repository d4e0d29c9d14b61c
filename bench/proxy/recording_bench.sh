#!/usr/bin/env bash
# Recording a scrolling xterm: krel-proxy (with its writers and gzip) against ffmpeg's
# x11grab, lossless (libx264rgb -qp 0) at 25 fps, on the same 1024x768 Xvfb for the same
# time. Prints per recorder the CPU seconds (user + system, children included) and the
# bytes written. Goal: krel-proxy at most half of ffmpeg's CPU and a tenth of its bytes.
# Then both recordings are played back as fast as they go: krel-proxy's by the engine's
# bench host (frame capture at 10 fps, bench/replay_bench), ffmpeg's by decoding to null;
# each as recording seconds per wall second (goal of the engine: 50 or more).
#
#   bash bench/proxy/recording_bench.sh [build dir] [seconds]   (ffmpeg must be installed)
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
krel=$(cd "$build/krel" && pwd)
source "$(dirname "$0")/../BenchServers.sh"

scroll() {
  xterm -display "$1" -geometry 100x45+0+0 -e sh -c 'while :; do ls -l /usr/lib /usr/share; done' &
  pids+=($!)
}

# krel-proxy: the recording is its own work and its children's (writers, gzip).
start_server real Xvfb -nolisten tcp -noreset -screen 0 1024x768x24
echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
/usr/bin/time -f "%U %S" -o "$work/proxy.time" \
  "$krel/bin/krel-proxy" -display ":$real" -nolisten tcp -autostart "$work/rec" -displayfd 3 \
  3>"$work/displayfd.proxy" >/dev/null 2>&1 &
timer=$!
pids+=($timer)
for _ in $(seq 100); do [ -s "$work/displayfd.proxy" ] && break; sleep 0.1; done
proxy=$(head -n1 "$work/displayfd.proxy")
scroll ":$proxy"
sleep "$seconds"
pkill -TERM -P "$timer" krel-proxy
wait "$timer" || true
read -r pu ps <"$work/proxy.time"
pbytes=$(du -sb "$work/rec" | cut -f1)

# ffmpeg on a server of its own with the same xterm.
start_server grab Xvfb -nolisten tcp -noreset -screen 0 1024x768x24
scroll ":$grab"
sleep 1
/usr/bin/time -f "%U %S" -o "$work/ffmpeg.time" \
  ffmpeg -loglevel error -f x11grab -framerate 25 -video_size 1024x768 -i ":$grab" -t "$seconds" \
  -c:v libx264rgb -qp 0 -preset ultrafast "$work/grab.mkv"
read -r fu fs <"$work/ffmpeg.time"
fbytes=$(stat -c %s "$work/grab.mkv")

# Playback speed of both recordings.
start_server play Xvfb -nolisten tcp -noreset -screen 0 1024x768x24
replay=$(DISPLAY=":$play" "$build/bench/replay_bench" "$work/rec" 2>/dev/null | sed -n 's/^ratio //p')
decode=$(ffmpeg -nostats -i "$work/grab.mkv" -f null - 2>&1 | grep -o 'speed=[ 0-9.]*x' | tail -1)

printf '%-12s %10s %12s\n' recorder "cpu s" bytes
printf '%-12s %10.2f %12d\n' krel-proxy "$(echo "$pu + $ps" | bc)" "$pbytes"
printf '%-12s %10.2f %12d\n' ffmpeg "$(echo "$fu + $fs" | bc)" "$fbytes"
printf 'ratio cpu %.2f, bytes %.3f\n' "$(echo "($pu + $ps) / ($fu + $fs)" | bc -l)" "$(echo "$pbytes / $fbytes" | bc -l)"
printf 'playback: krel replay %sx real time, ffmpeg decode %s\n' "$replay" "${decode#speed=}"
