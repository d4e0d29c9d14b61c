#!/usr/bin/env bash
# What recording costs on the desktops users record: browsers, a video player and
# terminals, each workload run on every peer side by side in one round, every server in
# front of a fresh Xvfb of its own (1280x800x24, no window manager). Input comes from the
# real server's XTEST (xdotool), as from a real keyboard and mouse. The peers:
#
#   xnest  the Xnest built from the same server source as the proxy
#   idle   krel-proxy, not recording
#   rec    krel-proxy, recording with the build's default compression method
#   rec-gzip, rec-zstd  krel-proxy, recording with that method (krel*compressMethod in a
#          resource file merged into the real server's resources)
#   grab   ffmpeg x11grab of a plain Xvfb the clients draw to (lossless x264rgb, 25 fps)
#   rec2   a second build's krel-proxy, recording (with --proxy2)
#
# The workloads:
#
#   scroll-firefox, scroll-chromium  the browser scrolls this folder's long page: 200 wheel
#            clicks 40 ms apart, End, Home; wall from the first click until the page is back
#            at the top and the real screen has settled.
#   anim     firefox-esr on this folder's animation page (CSS animations, a canvas drawn on
#            every requestAnimationFrame) for --anim-seconds; halfway 100 characters are
#            typed into its text field: the frames per second the page itself counted, and
#            the delay from the last key sent until the field holds all of them.
#   mpv      mpv --vo=x11 plays a 1280x720 25 fps test video of 30 s: frames it dropped.
#   xterm4, xterm16  4 or 16 xterms print the same text each; wall until all are done.
#
# Of each peer's process tree (the proxy or Xnest and all its children: writers, gzip;
# ffmpeg for grab): CPU seconds over the workload, recorded bytes and bytes per second,
# and the proportional set size summed over the tree, sampled every 0.2 s at most
# (peak and median). Each run prints its figures as it goes; at the end one markdown
# table of the medians over the runs, and the ratios of each recording peer against the
# peers that do not record (and of rec-zstd against rec-gzip, rec-gzip against rec2).
# After each recording its replay runs as fast as it can (bench/replay's replay_bench,
# frame-capture mode, on an Xvfb of its own, outside the figures above): its speed in
# recorded seconds per second.
#
#   bash bench/browser/browser_bench.sh [options]
#     --build DIR         the build to measure (default: build)
#     --workloads LIST    comma-separated (default: all of the above)
#     --peers LIST        comma-separated (default: xnest,idle,rec,grab; rec2 joins with --proxy2;
#                         also rec-gzip, rec-zstd)
#     --runs N            rounds; medians over them (default 3)
#     --anim-seconds S    the animation's length (default 60)
#     --load LIST         quiet, busy or both (default quiet): busy runs every round
#                         beside scripts/busy.sh (KREL_BUSY_LOOPS loops, default one a core)
#     --proxy2 PATH       the krel-proxy binary, or the build directory, of a second build
#     --zstd-command CMD  the compress command rec-zstd configures for its method
#                         (krel*compressCommand.zstd; default: none, the build's own)
#     --replay PATH       the replay_bench that replays the recordings (default: the build's)
# firefox-esr, chromium, mpv, ffmpeg and Xnest come from scripts/install-deps.sh --bench.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=build workloads=scroll-firefox,scroll-chromium,anim,mpv,xterm4,xterm16 peers=xnest,idle,rec,grab
runs=3 anim_seconds=60 loads=quiet proxy2= zstd_command= replay_bin=
usage() { sed -n '/^#   bash/,/^# firefox/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --build) build=$2 ;;
    --workloads) workloads=$2 ;;
    --peers) peers=$2 ;;
    --runs) runs=$2 ;;
    --anim-seconds) anim_seconds=$2 ;;
    --load) loads=$2 ;;
    --proxy2) proxy2=$2 ;;
    --zstd-command) zstd_command=$2 ;;
    --replay) replay_bin=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a positive whole number, not $runs" >&2; exit 2; }
[[ $anim_seconds =~ ^[1-9][0-9]*$ ]] || { echo "--anim-seconds wants a positive whole number, not $anim_seconds" >&2; exit 2; }
[ "$loads" = both ] && loads=quiet,busy
for l in ${loads//,/ }; do
  case $l in quiet | busy) ;; *) echo "--load wants quiet, busy or both, not $l" >&2; exit 2 ;; esac
done
for w in ${workloads//,/ }; do
  case $w in scroll-firefox | scroll-chromium | anim | mpv | xterm4 | xterm16) ;;
    *) echo "unknown workload $w" >&2; exit 2 ;; esac
done
build=$(cd "$build" && pwd)
proxy_bin=$build/krel/bin/krel-proxy
xnest_bin=$build/xserver/build/hw/xnest/Xnest
replay_bin=${replay_bin:-$build/bench/replay_bench}
if [ -n "$proxy2" ]; then
  [ -d "$proxy2" ] && proxy2=$proxy2/krel/bin/krel-proxy
  [[ ,$peers, == *,rec2,* ]] || peers=$peers,rec2
fi
for p in ${peers//,/ }; do
  case $p in xnest | idle | rec | rec-gzip | rec-zstd | grab) ;;
    rec2) [ -n "$proxy2" ] || { echo "the peer rec2 needs --proxy2" >&2; exit 2; } ;;
    *) echo "unknown peer $p" >&2; exit 2 ;; esac
done
for f in "$proxy_bin" "$xnest_bin" "$replay_bin" ${proxy2:+"$proxy2"}; do
  [ -x "$f" ] || { echo "$f is not built" >&2; exit 1; }
done
for c in firefox-esr chromium mpv ffmpeg xdotool xterm xwd Xvfb bc; do
  command -v "$c" >/dev/null || { echo "$c is missing: bash scripts/install-deps.sh --bench" >&2; exit 1; }
done
source "$here/../BenchServers.sh"
# Browsers start processes of their own (content, GPU, zygote): all of them go by pid.
trap 'kill_trees "${pids[@]}"; cleanup' EXIT

width=1280 height=800
key_bound=120
typed=$(printf 'the quick brown fox jumps over the lazy dog %.0s' 1 2 3)
typed=${typed:0:100}
mkdir -p "$work/home/run"
chmod 700 "$work/home/run"
calc() { echo "$*" | bc -l; }
# fmt VALUE [DIGITS]: the value with DIGITS (2) decimals; - stays -.
fmt() { if [ "$1" = - ]; then echo -; else printf "%.${2:-2}f" "$1"; fi; }

# Runs a program with the environment of a desktop session that has no session bus, no
# accessibility bus and a home of its own.
session() {
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1 \
    MOZ_CRASHREPORTER_DISABLE=1 "$@"
}

# servers PEER: a fresh real Xvfb (real, real_pid) and what the clients talk to (on,
# on_pid): Xnest, the proxy (recording into $work/rec or not), or the Xvfb itself (grab).
# The figures are those of the tree of root_pid.
servers() {
  rm -rf "$work/rec" "$work/grab.mkv"
  start_server real Xvfb -nolisten tcp -noreset -screen 0 "${width}x${height}x24"
  case $1 in
    grab) on=$real on_pid=$real_pid ;;
    xnest)
      start_server on "$xnest_bin" -display ":$real" -nolisten tcp -geometry "${width}x${height}+0+0" -bw 0 -depth 24 ;;
    idle | rec | rec-* | rec2)
      echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
      case $1 in
        rec-*)
          # The method as a user sets it: a resource file merged into the server's resources.
          local resources=$work/resources.$1
          echo "krel*compressMethod: ${1#rec-}" >"$resources"
          [ "$1" = rec-zstd ] && [ -n "$zstd_command" ] &&
            printf 'krel*compressCommand.zstd: %s\nkrel*decompressCommand.zstd: zstd -d -c\n' "$zstd_command" >>"$resources"
          xrdb -display ":$real" -merge "$resources" ;;
      esac
      local rec=() bin=$proxy_bin
      [ "$1" = idle ] || rec=(-autostart "$work/rec")
      [ "$1" = rec2 ] && bin=$proxy2
      start_server on "$bin" -display ":$real" -nolisten tcp -bw 0 "${rec[@]}" ;;
  esac
  root_pid=$on_pid
}

# The grab peer's recorder: started once the workload's windows are up, ended by
# SIGINT so that it writes the file's end.
grab_start() {
  ffmpeg -nostdin -loglevel error -f x11grab -framerate 25 -video_size "${width}x${height}" -i ":$real" \
    -c:v libx264rgb -qp 0 -preset ultrafast "$work/grab.mkv" &
  grab_pid=$!
  pids+=("$grab_pid")
  root_pid=$grab_pid
}
grab_stop() {
  kill -INT "$grab_pid" 2>/dev/null || true
  for _ in $(seq 300); do kill -0 "$grab_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$grab_pid" 2>/dev/null || true
}

recorded_bytes() {
  if [ -d "$work/rec" ]; then du -sb "$work/rec" | cut -f1
  elif [ -f "$work/grab.mkv" ]; then stat -c %s "$work/grab.mkv"
  else echo 0; fi
}

# Pss of root_pid's tree into $work/pss, one sample a line, until measure_end.
pss_sampler() {
  while :; do
    tree_pss_kb "$1"
    sleep 0.1
  done >"$work/pss"
}

# measure_begin PEER: starts the grab (for grab), the clock, the CPU count and the
# memory samples. measure_end sets cpu, wall, bytes, rate, pss_peak, pss_med (MB).
measure_begin() {
  peer=$1
  [ "$peer" = grab ] && grab_start
  t0=$(now) cpu0=$(tree_cpu "$root_pid")
  pss_sampler "$root_pid" &
  sampler_pid=$!
  pids+=("$sampler_pid")
}
measure_end() {
  local t1
  t1=${1:-$(now)}
  cpu=$(calc "$(tree_cpu "$root_pid") - $cpu0")
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  [ "$peer" = grab ] && grab_stop
  wall=$(calc "$t1 - $t0")
  bytes=- rate=-
  end_recording
  case $peer in rec* | grab) bytes=$(recorded_bytes) rate=$(calc "$bytes / $wall") ;; esac
  replay_speed
  pss_peak=$(sort -n "$work/pss" | tail -n1 | awk '{ print $1 / 1024 }')
  pss_med=$(awk '{ print $1 / 1024 }' "$work/pss" | median_of)
  pss_every=$(calc "$wall / $(wc -l <"$work/pss")")
}

# The recording's replay speed (replay), recorded seconds per wall second, on an Xvfb
# of its own once the recording is closed: - for the peers that do not record.
replay=-
# A recording proxy ends by SIGTERM, as a user ends it: its file writers finish and name
# the last files, waited for (60 s at most) before the bytes are counted.
end_recording() {
  case $peer in rec*) ;; *) return 0 ;; esac
  # The tree as it was: children that outlive the proxy are no longer in it.
  local all left p
  all=$(tree_pids "$on_pid")
  kill "$on_pid" 2>/dev/null || true
  for _ in $(seq 600); do
    left=
    for p in $all; do kill -0 "$p" 2>/dev/null && left+=" $p"; done
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ -z "$left" ] || echo "the $peer proxy's tree did not end: $left" >&2
  wait "$on_pid" 2>/dev/null || true
}
replay_speed() {
  replay=-
  case $peer in rec*) ;; *) return 0 ;; esac
  start_server play Xvfb -nolisten tcp -noreset -screen 0 "${width}x${height}x24"
  # The player reads the method's commands where the recorder did.
  [ -f "$work/resources.$peer" ] && xrdb -display ":$play" -merge "$work/resources.$peer"
  replay=$(DISPLAY=":$play" timeout 600 "$replay_bin" "$work/rec" 2>"$work/replay.err" |
    sed -n 's/^ratio //p') || true
  [ -n "$replay" ] || { echo "replay of the $peer recording failed: $(head -c 300 "$work/replay.err")" >&2; replay=-; }
  kill_trees "$play_pid"
  wait "$play_pid" 2>/dev/null || true
}

# Ends the run's clients and servers, each by pid.
stop_run() {
  kill_trees "$@" "$on_pid" "$real_pid"
  wait "$on_pid" "$real_pid" 2>/dev/null || true
  pids=()
}

# The window whose name matches PATTERN on display NUMBER, waited for (60 s at most).
window_named() {
  local w
  w=$(DISPLAY=":$1" timeout 60 xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n1) || true
  [ -n "$w" ] || { echo "no window named $2 on :$1" >&2; return 1; }
  echo "$w"
}

title() { DISPLAY=":$1" xdotool getwindowname "$2"; }

# Waits (at most $3 seconds) until the title of window $2 on display $1 matches the
# extended regular expression $4; prints the time it first did.
wait_title() {
  local deadline
  deadline=$(calc "$(now) + $3")
  until title "$1" "$2" | grep -Eq "$4"; do
    [ "$(calc "$(now) > $deadline")" = 1 ] && { echo "title of $2 on :$1 never matched $4" >&2; return 1; }
    sleep 0.02
  done
  now
}

# browser_on firefox|chromium DISPLAY PAGE: starts the browser with a fresh profile on
# the page (browser_pid).
browser_on() {
  local profile
  profile=$(mktemp -d "$work/$1.XXXXXX")
  if [ "$1" = firefox ]; then
    cp "$here/user.js" "$profile/"
    DISPLAY=":$2" session firefox-esr -profile "$profile" -no-remote -width 1152 -height 720 \
      "file://$here/$3" >/dev/null 2>&1 &
  else
    local sandbox=()
    [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
    DISPLAY=":$2" session chromium "${sandbox[@]}" --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --disable-default-apps --password-store=basic \
      --ozone-platform=x11 --user-data-dir="$profile" --window-position=0,0 --window-size=1152,720 \
      "file://$here/$3" >/dev/null 2>&1 &
  fi
  browser_pid=$!
  pids+=("$browser_pid")
}

# Each run function prints one line: "cpu wall bytes rate pss_peak pss_med pss_every fps
# late drops replay" (- where the workload has no such figure).
report() { echo "$cpu $wall $bytes $rate $pss_peak $pss_med $pss_every ${1:--} ${2:--} ${3:--} $replay"; }

# scroll_run PEER firefox|chromium
scroll_run() {
  servers "$1"
  browser_on "$2" "$on" scroll.html
  local win t1
  win=$(window_named "$on" '^scroll y=0')
  settled ":$real" >/dev/null
  DISPLAY=":$real" xdotool mousemove 600 450 click 1
  settled ":$real" >/dev/null
  measure_begin "$1"
  DISPLAY=":$real" xdotool click --delay 40 --repeat 200 5
  DISPLAY=":$real" xdotool key End Home
  wait_title "$on" "$win" 300 '^scroll y=0 max=[1-9]' >/dev/null
  t1=$(settled ":$real")
  measure_end "$t1"
  stop_run "$browser_pid"
  report
}

# The frames counter and page clock (ms) of the animation page's title.
frames_of() { sed -n 's/.*frames=\([0-9]*\) t=\([0-9]*\).*/\1 \2/p'; }

# anim_run PEER
anim_run() {
  servers "$1"
  browser_on firefox "$on" anim.html
  local win f0 p0 f1 p1 sent done_at late half
  win=$(window_named "$on" '^anim frames=')
  DISPLAY=":$real" xdotool mousemove 600 450
  wait_title "$on" "$win" 60 'frames=[0-9]{3}' >/dev/null
  measure_begin "$1"
  read -r f0 p0 < <(title "$on" "$win" | frames_of)
  half=$(calc "$anim_seconds / 2")
  sleep "$half"
  DISPLAY=":$real" xdotool type --delay 20 "$typed"
  sent=$(now)
  if done_at=$(wait_title "$on" "$win" "$key_bound" "keys=${#typed}( |$)"); then
    late=$(calc "$done_at - $sent")
  else
    # Keys still missing at the bound count as that late.
    late=$key_bound
  fi
  local left
  left=$(calc "$t0 + $anim_seconds - $(now)")
  [ "$(calc "$left > 0")" = 1 ] && sleep "$left"
  read -r f1 p1 < <(title "$on" "$win" | frames_of)
  measure_end
  stop_run "$browser_pid"
  report "$(calc "($f1 - $f0) * 1000 / ($p1 - $p0)")" "$late"
}

# The test video, made once a script run.
video=$work/testsrc2-1280x720-25fps-30s.mp4
make_video() {
  [ -f "$video" ] || ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=30 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$video"
}

# mpv_run PEER
mpv_run() {
  make_video
  servers "$1"
  local out=$work/mpv.out drops
  # The figures include mpv's start: a player that starts late drops the video's first
  # frames, as a user would see. The status line carries the drop counts, and goes out
  # even when stdout is no terminal.
  measure_begin "$1"
  DISPLAY=":$on" mpv --no-config --vo=x11 --no-audio --geometry=0:0 \
    --term-status-msg='drops=${frame-drop-count} decoder_drops=${decoder-frame-drop-count}' \
    "$video" >"$out" 2>&1 </dev/null &
  local mpv_pid=$!
  pids+=("$mpv_pid")
  for _ in $(seq 1200); do kill -0 "$mpv_pid" 2>/dev/null || break; sleep 0.1; done
  measure_end
  wait "$mpv_pid" 2>/dev/null || true
  drops=$(tr '\r' '\n' <"$out" | sed -n 's/.*drops=\([0-9]*\) decoder_drops=\([0-9]*\).*/\1 \2/p' | tail -n1 |
    awk '{ print $1 + $2 }')
  stop_run
  report - - "${drops:--}"
}

# xterm_run PEER COUNT: COUNT xterms tiled over the screen, each printing the same lines
# once its window is up.
xterm_run() {
  servers "$1"
  local n=$2 c=() i p cols=4
  rm -f "$work/go"
  for ((i = 0; i < n; i++)); do
    xterm -display ":$on" -geometry "80x24+$((i % cols * 320))+$((i / cols * 200))" -T "xterm$i" -e sh -c \
      "while [ ! -e '$work/go' ]; do sleep 0.05; done; seq -f 'line %g of text printed as a build log prints it, with a few more words' 1 250000" &
    c+=($!)
  done
  pids+=("${c[@]}")
  for ((i = 0; i < n; i++)); do window_named "$on" "^xterm$i\$" >/dev/null; done
  measure_begin "$1"
  touch "$work/go"
  for p in "${c[@]}"; do
    for _ in $(seq 3000); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  measure_end
  stop_run "${c[@]}"
  report
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median() { printf '%s\n' "$@" | { grep -v '^-$' || true; } | median_of; }
ratio() { if [ "$1" = - ] || [ "$2" = - ] || [ "$(calc "$2 == 0")" = 1 ]; then echo -; else calc "$1 / $2"; fi; }

declare -A col
# add KEY VALUE: one run's figure.
add() { col[$1]="${col[$1]:-} $2"; }
med() { median ${col[$1]:-}; }

figures=(cpu wall bytes rate pss_peak pss_med pss_every fps late drops replay)
busy_pid=
for load in ${loads//,/ }; do
  if [ "$load" = busy ]; then
    bash "$here/../../scripts/busy.sh" sleep infinity &
    busy_pid=$!
  fi
  # The runs write their figures to a file rather than through a pipe: in a subshell the
  # servers they start would not be in this shell's list, and not go if the script fails.
  for r in $(seq "$runs"); do
    for w in ${workloads//,/ }; do
      for p in ${peers//,/ }; do
        case $w in
          scroll-*) scroll_run "$p" "${w#scroll-}" ;;
          anim) anim_run "$p" ;;
          mpv) mpv_run "$p" ;;
          xterm*) xterm_run "$p" "${w#xterm}" ;;
        esac >"$work/out"
        read -r -a v <"$work/out"
        line=
        for i in "${!figures[@]}"; do
          add "$load.$w.$p.${figures[$i]}" "${v[$i]}"
          [ "${v[$i]}" = - ] || line+=" ${figures[$i]} $(fmt "${v[$i]}")"
        done
        echo "$load run $r $w $p:$line"
      done
    done
  done
  [ -n "$busy_pid" ] && { kill_trees "$busy_pid"; wait "$busy_pid" 2>/dev/null || true; busy_pid=; }
done

# The table: one row a load, workload and figure; a column a peer, then each recording
# peer against the peers that do not record, rec-zstd against rec-gzip and rec-gzip
# against rec2.
recorders=() others=() pairs=()
for p in ${peers//,/ }; do
  case $p in rec | rec-* | rec2) recorders+=("$p") ;; *) others+=("$p") ;; esac
done
for r in "${recorders[@]}"; do for p in "${others[@]}"; do pairs+=("$r/$p"); done; done
[[ ,$peers, == *,rec-gzip,* && ,$peers, == *,rec-zstd,* ]] && pairs+=(rec-zstd/rec-gzip)
# The second build records with its default method: against this build's gzip.
[[ ,$peers, == *,rec-gzip,* && ,$peers, == *,rec2,* ]] && pairs+=(rec-gzip/rec2)
declare -A names
names=([cpu]="CPU s" [wall]="wall s" [bytes]="recorded MB" [rate]="recorded MB/s" [pss_peak]="Pss peak MB"
  [pss_med]="Pss median MB" [pss_every]="s between Pss samples" [fps]="page frames/s" [late]="last key to field s"
  [drops]="mpv dropped frames" [replay]="replay x real time")
echo
echo "Medians of $runs run(s); a ratio A/B is A's median over B's."
echo
header="| load | workload | figure |"
rule="|---|---|---|"
for p in ${peers//,/ }; do header+=" $p |"; rule+="---:|"; done
for q in "${pairs[@]}"; do header+=" $q |"; rule+="---:|"; done
echo "$header"
echo "$rule"
for load in ${loads//,/ }; do
  for w in ${workloads//,/ }; do
    for f in "${figures[@]}"; do
      row="| $load | $w | ${names[$f]} |" any=
      declare -A m=()
      for p in ${peers//,/ }; do
        m[$p]=$(med "$load.$w.$p.$f")
        case $f in bytes | rate) [ "${m[$p]}" = - ] || m[$p]=$(calc "${m[$p]} / 1000000") ;; esac
        [ "${m[$p]}" = - ] || any=1
        d=2
        case $f in fps | pss_peak | pss_med | replay) d=1 ;; drops) d=0 ;; late | pss_every) d=3 ;; esac
        row+=" $(fmt "${m[$p]}" "$d") |"
      done
      [ -n "$any" ] || continue
      # How often memory was sampled is a check of the sampling, not of the peer.
      for q in "${pairs[@]}"; do
        if [ "$f" = pss_every ]; then row+=" - |"; else row+=" $(fmt "$(ratio "${m[${q%/*}]}" "${m[${q#*/}]}")") |"; fi
      done
      echo "$row"
      unset m
    done
  done
done
