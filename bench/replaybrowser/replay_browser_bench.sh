#!/usr/bin/env bash
# Replay of image-heavy recordings, run by hand:
#   bash bench/replaybrowser/replay_browser_bench.sh [build dir] [cases, comma-separated] [runs]
#   (default: build, scroll,video,desktop, 3; anim joins when named)
# KREL_BENCH_BASELINE=DIR: another build (of an older revision) whose replay_bench and
# seek_bench run beside this build's, run by run, so that a gain shows on a loaded machine.
# Each case is first recorded through krel-proxy on a fresh 1280x800x24 Xvfb while ffmpeg's
# x11grab takes a lossless (ffvhuff) capture of the same real screen at 25 frames/s:
#   scroll   firefox-esr scrolls bench/browser's long page (60 Page Down, 100 wheel clicks,
#            Ctrl+Home), as bench/browser does;
#   video    mpv plays a 1280x720 test video (made by ffmpeg) for 20 s through XShm/XPutImage;
#   desktop  a minute of xterm output, clocks and logos (one key file, at the start);
#   anim     firefox-esr on bench/browser's animation page (CSS animations, a canvas redrawn
#            on every requestAnimationFrame) for KREL_BENCH_ANIM_SECONDS (30), 100 characters
#            typed into its text field halfway: the heaviest replay of the four.
# Then, side by side in one run, each figure as a median of the runs:
#   - replay_bench (frame-capture mode, as fast as it can) as a multiple of real time,
#     beside ffmpeg decoding the x11grab capture (goal: >= 4x and ahead of ffmpeg);
#   - replay_bench --realtime: how far the replay's end lags the recording's length
#     (goal: no growing lag, below 0.5 s);
#   - seek_bench: jumps 5 s after the begin and 5 s before the end (goal: <= 0.5 s).
# KREL_BENCH_KEEP=DIR keeps the recordings in DIR (and reuses them when already there).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
cases=",${2:-scroll,video,desktop},"
runs=${3:-3}
proxy_bin=$build/krel/bin/krel-proxy
replay_bin=$build/bench/replay_bench
seek_bin=$build/bench/seek_bench
for f in "$proxy_bin" "$replay_bin" "$seek_bin"; do
  [ -x "$f" ] || { echo "$f is not built" >&2; exit 1; }
done
if ! command -v firefox-esr >/dev/null || ! command -v mpv >/dev/null; then
  [ "$(id -u)" = 0 ] || { echo "firefox-esr or mpv is missing: bash scripts/install-deps.sh --bench" >&2; exit 1; }
  bash "$here/../../scripts/install-deps.sh" --bench
fi
source "$here/../BenchServers.sh"
trap 'kill_trees "${pids[@]}"; cleanup' EXIT
keep=${KREL_BENCH_KEEP:-$work/keep}
mkdir -p "$keep" "$work/home/run"
chmod 700 "$work/home/run"
width=1280 height=800
calc() { echo "$*" | bc -l; }
has() { [[ $cases == *",$1,"* ]]; }

session() {
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1 \
    MOZ_CRASHREPORTER_DISABLE=1 "$@"
}

# record NAME: a fresh Xvfb, krel-proxy recording into $keep/NAME and x11grab into
# $keep/NAME.mkv while the case's clients run (record_NAME, given the proxy's display).
record() {
  local name=$1
  [ -d "$keep/$name" ] && [ -s "$keep/$name.mkv" ] && return
  rm -rf "${keep:?}/$name" "$keep/$name.mkv"
  start_server real Xvfb -nolisten tcp -noreset -screen 0 "${width}x${height}x24"
  echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
  start_server on "$proxy_bin" -display ":$real" -nolisten tcp -bw 0 -autostart "$keep/$name"
  ffmpeg -v error -y -f x11grab -framerate 25 -video_size "${width}x${height}" -draw_mouse 0 \
    -i ":$real" -c:v ffvhuff "$keep/$name.mkv" </dev/null &
  local grab=$!
  pids+=("$grab")
  "record_$name"
  kill -INT "$grab"
  wait "$grab" || true
  kill_trees "${client_pids[@]}"
  kill -TERM "$on_pid"
  wait "$on_pid" || true
  kill "$real_pid"
  wait "$real_pid" 2>/dev/null || true
}

window_named() {
  local w
  w=$(DISPLAY=":$1" timeout 60 xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n1) || true
  [ -n "$w" ] || { echo "no window named $2 on :$1" >&2; return 1; }
  echo "$w"
}

record_scroll() {
  local profile
  profile=$(mktemp -d "$work/firefox.XXXXXX")
  cp "$here/../browser/user.js" "$profile/"
  DISPLAY=":$on" session firefox-esr -profile "$profile" -no-remote -width 1152 -height 720 \
    "file://$here/../browser/scroll.html" >/dev/null 2>&1 &
  client_pids=($!)
  pids+=("$!")
  window_named "$on" '^scroll y=0' >/dev/null
  settled ":$real" >/dev/null
  DISPLAY=":$real" xdotool mousemove 600 450 click 1
  DISPLAY=":$real" xdotool key --delay 50 --repeat 60 Next
  DISPLAY=":$real" xdotool click --delay 20 --repeat 100 5
  DISPLAY=":$real" xdotool key ctrl+Home
  settled ":$real" >/dev/null
}

record_video() {
  [ -s "$work/video.mkv" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -t 20 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/video.mkv"
  DISPLAY=":$on" session mpv --no-config --vo=x11 --ao=null --no-osc --no-border --geometry=0:0 \
    --really-quiet "$work/video.mkv" >/dev/null 2>&1 &
  client_pids=($!)
  pids+=("$!")
  wait "${client_pids[0]}" || true
}

record_anim() {
  local profile seconds=${KREL_BENCH_ANIM_SECONDS:-30}
  profile=$(mktemp -d "$work/firefox.XXXXXX")
  cp "$here/../browser/user.js" "$profile/"
  DISPLAY=":$on" session firefox-esr -profile "$profile" -no-remote -width 1152 -height 720 \
    "file://$here/../browser/anim.html" >/dev/null 2>&1 &
  client_pids=($!)
  pids+=("$!")
  window_named "$on" '^anim frames=[0-9]{3}' >/dev/null
  DISPLAY=":$real" xdotool mousemove 600 450
  sleep "$(calc "$seconds / 2")"
  DISPLAY=":$real" xdotool type --delay 20 "$(printf 'the quick brown fox jumps over the lazy dog %.0s' 1 2 3 | cut -c1-100)"
  sleep "$(calc "$seconds / 2")"
}

record_desktop() {
  local d=":$on"
  client_pids=()
  xterm -display "$d" -geometry 80x30+0+0 -e sh -c 'while :; do ls -l /usr/bin | head -n 200; sleep 0.1; done' &
  client_pids+=($!)
  xclock -display "$d" -geometry 200x200+600+0 -update 1 & client_pids+=($!)
  oclock -display "$d" -geometry 200x200+850+0 & client_pids+=($!)
  xlogo -display "$d" -geometry 200x200+600+300 & client_pids+=($!)
  xeyes -display "$d" -geometry 200x200+850+300 & client_pids+=($!)
  pids+=("${client_pids[@]}")
  sleep 62
}

for c in scroll video desktop anim; do has "$c" && record "$c"; done

baseline=${KREL_BENCH_BASELINE:-}
[ -z "$baseline" ] || baseline=$(cd "$baseline" && pwd)
declare -A col
add() { col[$1]="${col[$1]:-} $2"; }
median() { printf '%s\n' "$@" | { grep -v '^$' || true; } | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med() { median ${col[$1]:-}; }
field() { sed -n "s/^$1 \([0-9.]*\).*/\1/p"; }
seconds_of() { local s; s=$(now); "$@" >/dev/null 2>&1; calc "$(now) - $s"; }

# One fresh Xvfb of the recording's size for every replay: what one replay left on the
# server costs the next nothing.
replay_server() { start_server play Xvfb -nolisten tcp -noreset -screen 0 "${width}x${height}x24"; }
stop_replay_server() { kill "$play_pid"; wait "$play_pid" 2>/dev/null || true; }

# replay BUILD NAME KEY: replay_bench as fast as it can, in real time, and seek_bench.
replay() {
  local b=$1 name=$2 key=$3 out length span
  replay_server
  out=$(DISPLAY=":$play" "$b/bench/replay_bench" "$keep/$name" 2>/dev/null)
  length=$(echo "$out" | field "recording seconds")
  add "$key.fast" "$(echo "$out" | field "wall seconds")"
  out=$(DISPLAY=":$play" "$b/bench/replay_bench" --realtime "$keep/$name" 2>/dev/null)
  add "$key.lag" "$(calc "$(echo "$out" | field "wall seconds") - $length")"
  span=$(calc "if ($length / 3 < 5) $length / 3 else 5")
  out=$(DISPLAY=":$play" "$b/bench/seek_bench" --runs 3 --span "$span" "$keep/$name" 2>/dev/null)
  add "$key.first" "$(echo "$out" | field "median first")"
  add "$key.last" "$(echo "$out" | field "median last")"
  stop_replay_server
  add "$name.length" "$length"
}

for r in $(seq "$runs"); do
  for c in scroll video desktop anim; do
    has "$c" || continue
    replay "$build" "$c" "$c.new"
    [ -z "$baseline" ] || replay "$baseline" "$c" "$c.old"
    if [ -s "$keep/$c.mkv" ]; then
      add "$c.ffmpeg1" "$(seconds_of ffmpeg -v error -threads 1 -i "$keep/$c.mkv" -f null -)"
      add "$c.ffmpeg" "$(seconds_of ffmpeg -v error -i "$keep/$c.mkv" -f null -)"
    fi
    printf 'run %d %s: replay %s s, real-time lag %s s, jumps %s / %s s; ffmpeg %s s (1 thread %s s)\n' "$r" "$c" \
      "${col[$c.new.fast]##* }" "${col[$c.new.lag]##* }" "${col[$c.new.first]##* }" "${col[$c.new.last]##* }" \
      "${col[$c.ffmpeg]##* }" "${col[$c.ffmpeg1]##* }"
  done
done

echo
echo "medians of $runs runs (x: recording seconds / wall seconds; load average $(cut -d' ' -f1-3 /proc/loadavg))"
row() { printf '%-44s %10s %10s  %s\n' "$@"; }
row what this baseline goal
x() { if [ "$2" = - ]; then echo -; else printf '%.1fx' "$(calc "$1 / $2")"; fi; }
s() { if [ "$1" = - ]; then echo -; else printf '%.3f' "$1"; fi; }
for c in scroll video desktop anim; do
  has "$c" || continue
  len=$(med "$c.length")
  row "$c ($(printf '%.1f' "$len") s): replay as fast as it can" "$(x "$len" "$(med "$c.new.fast")")" "$(x "$len" "$(med "$c.old.fast")")" ">= 4x"
  row "$c: ffmpeg decoding the x11grab capture" "$(x "$len" "$(med "$c.ffmpeg")")" "1 thread $(x "$len" "$(med "$c.ffmpeg1")")" "replay ahead"
  row "$c: real-time replay, end after recording s" "$(s "$(med "$c.new.lag")")" "$(s "$(med "$c.old.lag")")" "no growing lag"
  row "$c: jump near the begin s" "$(s "$(med "$c.new.first")")" "$(s "$(med "$c.old.first")")" "<= 0.5"
  row "$c: jump near the end s" "$(s "$(med "$c.new.last")")" "$(s "$(med "$c.old.last")")" "<= 0.5"
done
