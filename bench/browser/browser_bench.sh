#!/usr/bin/env bash
# Browsers and small X clients through krel-proxy, each case beside its peers in one run,
# every server in front of a fresh Xvfb of its own (1280x800x24, no window manager). The
# input comes from the real server's XTEST, as from a real keyboard and mouse.
#
#   scroll   firefox-esr scrolls this folder's long page with a fixed xdotool script (60
#            Page Down, 100 wheel clicks, Ctrl+Home) through the recording proxy and
#            through Xnest: server CPU (the proxy's children included: writers, gzip) and
#            wall time from the first input until the page is back at the top and the
#            real screen has settled.
#   anim     firefox-esr shows this folder's animation page for a while (30 s): the frames
#            per second its requestAnimationFrame counter reports on plain Xvfb, through
#            the proxy not recording and recording; the proxy's CPU, its peak RSS (VmHWM),
#            the peak proportional set size of it and its children (sampled every 0.2 s:
#            forked writers share its pages, and a writer or compressor run lives for
#            less than a second) and the bytes recorded per second.
#   keys     103 characters typed into the animating page's input in 1.15 s: the time
#            until the page holds all of them after the last one was sent, on plain Xvfb
#            and through the proxy not recording and recording (build/bench/browser_keyprobe).
#   chromium chromium on the animation page through the proxy, not recording and
#            recording: frames per second, proxy CPU, bytes recorded per second.
#   desktop  xterm output, clocks and logos for 20 s through the recording proxy and
#            through Xnest: server CPU.
#
# Prints each run's figures as it goes, then a table of medians: what, proxy, peer, ratio
# (the median of the runs' ratios) and the goal.
#
#   bash bench/browser/browser_bench.sh [build dir] [cases, comma-separated] [runs]
#   (default: build, scroll,anim,keys,desktop,chromium, 3; KREL_BENCH_ANIM_SECONDS sets
#   the animation's length, default 30)
# firefox-esr, chromium and Xnest are installed by scripts/install-deps.sh --bench when
# missing (as root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
cases=",${2:-scroll,anim,keys,desktop,chromium},"
runs=${3:-3}
anim_seconds=${KREL_BENCH_ANIM_SECONDS:-30}
desktop_seconds=20
key_bound=120
proxy_bin=$build/krel/bin/krel-proxy
probe_bin=$build/bench/browser_keyprobe
xnest_bin=$build/xserver/build/hw/xnest/Xnest
[ -x "$xnest_bin" ] || xnest_bin=$(command -v Xnest || true)
for f in "$proxy_bin" "$probe_bin"; do
  [ -x "$f" ] || { echo "$f is not built" >&2; exit 1; }
done
if ! command -v firefox-esr >/dev/null || ! command -v chromium >/dev/null || [ -z "$xnest_bin" ]; then
  [ "$(id -u)" = 0 ] || { echo "firefox-esr, chromium or Xnest is missing: bash scripts/install-deps.sh --bench" >&2; exit 1; }
  bash "$here/../../scripts/install-deps.sh" --bench
  [ -n "$xnest_bin" ] || xnest_bin=$(command -v Xnest)
fi
source "$here/../BenchServers.sh"
# Browsers start processes of their own (content, GPU, zygote): all of them go by pid.
trap 'kill_trees "${pids[@]}"; cleanup' EXIT

width=1280 height=800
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

# servers KIND: a fresh real Xvfb (real, real_pid) and, by KIND, what the clients talk to
# (on, on_pid): plain (the Xvfb itself), xnest, proxy (recording into $work/rec) or
# proxy-idle (not recording).
servers() {
  rm -rf "$work/rec"
  start_server real Xvfb -nolisten tcp -noreset -screen 0 "${width}x${height}x24"
  case $1 in
    plain) on=$real on_pid=$real_pid ;;
    xnest)
      start_server on "$xnest_bin" -display ":$real" -nolisten tcp -geometry "${width}x${height}+0+0" -bw 0 -depth 24 ;;
    proxy | proxy-idle)
      echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
      local rec=()
      [ "$1" = proxy ] && rec=(-autostart "$work/rec")
      start_server on "$proxy_bin" -display ":$real" -nolisten tcp -bw 0 "${rec[@]}" ;;
  esac
}

# Ends the run's clients and servers, each by pid.
stop_run() {
  kill_trees "$@" "$on_pid" "$real_pid"
  wait "$on_pid" "$real_pid" 2>/dev/null || true
  pids=()
}

recorded_bytes() {
  if [ -d "$work/rec" ]; then du -sb "$work/rec" | cut -f1; else echo 0; fi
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
# extended regular expression $4.
wait_title() {
  local deadline
  deadline=$(calc "$(now) + $3")
  until title "$1" "$2" | grep -Eq "$4"; do
    [ "$(calc "$(now) > $deadline")" = 1 ] && { echo "title of $2 on :$1 never matched $4" >&2; return 1; }
    sleep 0.05
  done
}

# firefox_on DISPLAY PAGE: starts firefox-esr with a fresh profile on the page (ff_pid).
firefox_on() {
  local profile
  profile=$(mktemp -d "$work/firefox.XXXXXX")
  cp "$here/user.js" "$profile/"
  DISPLAY=":$1" session firefox-esr -profile "$profile" -no-remote -width 1152 -height 720 \
    "file://$here/$2" >/dev/null 2>&1 &
  ff_pid=$!
  pids+=("$ff_pid")
}

# chromium DISPLAY PAGE: the same with chromium (ff_pid).
chromium_on() {
  local data sandbox=()
  data=$(mktemp -d "$work/chromium.XXXXXX")
  [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
  DISPLAY=":$1" session chromium "${sandbox[@]}" --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-default-apps --password-store=basic \
    --ozone-platform=x11 --user-data-dir="$data" --window-position=0,0 --window-size=1152,720 \
    "file://$here/$2" >/dev/null 2>&1 &
  ff_pid=$!
  pids+=("$ff_pid")
}

# scroll_run KIND (proxy or xnest): prints "wall cpu".
scroll_run() {
  servers "$1"
  firefox_on "$on" scroll.html
  local win
  win=$(window_named "$on" '^scroll y=0')
  settled ":$real" >/dev/null
  DISPLAY=":$real" xdotool mousemove 600 450 click 1
  settled ":$real" >/dev/null
  local cpu0 t0 t1 cpu1
  cpu0=$(tree_cpu "$on_pid")
  t0=$(now)
  DISPLAY=":$real" xdotool key --delay 50 --repeat 60 Next
  DISPLAY=":$real" xdotool click --delay 20 --repeat 100 5
  DISPLAY=":$real" xdotool key ctrl+Home
  wait_title "$on" "$win" 300 '^scroll y=0 max=[1-9]'
  t1=$(settled ":$real")
  cpu1=$(tree_cpu "$on_pid")
  stop_run "$ff_pid"
  echo "$(calc "$t1 - $t0") $(calc "$cpu1 - $cpu0")"
}

# The frames counter and page clock (ms) of an animation page's title.
frames_of() { sed -n 's/.*frames=\([0-9]*\) t=\([0-9]*\).*/\1 \2/p'; }

# anim_run KIND BROWSER SECONDS KEYS: the animation page in BROWSER (firefox_on or
# chromium_on) on KIND (plain, proxy-idle, proxy) for SECONDS; then, when KEYS is 1, the
# key probe. Prints "fps cpu_s hwm_mb pss_peak_mb bytes_per_s key_late_s rtt_s" (- for
# what was not measured).
anim_run() {
  local kind=$1 browser=$2 seconds=$3 keys=$4
  servers "$kind"
  "$browser" "$on" anim.html
  local win
  win=$(window_named "$on" '^anim frames=')
  DISPLAY=":$real" xdotool mousemove 600 450
  wait_title "$on" "$win" 60 'frames=[0-9]{3}'
  local fps=- cpu=- hwm=- peak=- rate=- late=- rtt=-
  if [ "$seconds" -gt 0 ]; then
    local f0 p0 f1 p1 cpu0 bytes0 t0 pss
    read -r f0 p0 < <(title "$on" "$win" | frames_of)
    cpu0=$(tree_cpu "$on_pid") bytes0=$(recorded_bytes) t0=$(now) peak=0
    for _ in $(seq $((seconds * 5))); do
      sleep 0.2
      pss=$(tree_pss_kb "$on_pid")
      [ "$pss" -gt "$peak" ] && peak=$pss
    done
    read -r f1 p1 < <(title "$on" "$win" | frames_of)
    fps=$(fmt "$(calc "($f1 - $f0) * 1000 / ($p1 - $p0)")" 1)
    cpu=$(fmt "$(calc "$(tree_cpu "$on_pid") - $cpu0")")
    rate=$(fmt "$(calc "($(recorded_bytes) - $bytes0) / ($(now) - $t0)")" 0)
    hwm=$(fmt "$(calc "$(awk '/^VmHWM/ { print $2 }' "/proc/$on_pid/status") / 1024")" 0)
    peak=$(fmt "$(calc "$peak / 1024")" 0)
  fi
  if [ "$keys" = 1 ]; then
    local out
    out=$("$probe_bin" ":$real" ":$on" "$win" 103 1150 "$key_bound") || true
    late=$(echo "$out" | sed -n 's/.* late \([0-9.]*\).*/\1/p')
    rtt=$(echo "$out" | sed -n 's/.* busy_rtt \([0-9.]*\).*/\1/p')
    # Keys still missing at the bound count as that late.
    [ -n "$late" ] || late=$key_bound
  fi
  stop_run "$ff_pid"
  echo "$fps $cpu $hwm $peak $rate $late ${rtt:--}"
}

# desktop_run KIND (proxy or xnest): prints the server's CPU seconds over the time.
desktop_run() {
  servers "$1"
  local d=":$on" c=()
  xterm -display "$d" -geometry 80x30+0+0 -e sh -c 'while :; do ls -l /usr/bin | head -n 200; sleep 0.1; done' &
  c+=($!)
  xclock -display "$d" -geometry 200x200+600+0 -update 1 &
  c+=($!)
  xclock -display "$d" -geometry 260x40+600+220 -digital -strftime '%T' -update 1 &
  c+=($!)
  oclock -display "$d" -geometry 200x200+850+0 &
  c+=($!)
  xlogo -display "$d" -geometry 200x200+600+300 &
  c+=($!)
  xeyes -display "$d" -geometry 200x200+850+300 &
  c+=($!)
  pids+=("${c[@]}")
  window_named "$on" '^oclock$' >/dev/null
  sleep 2
  local cpu0
  cpu0=$(tree_cpu "$on_pid")
  sleep "$desktop_seconds"
  local cpu
  cpu=$(calc "$(tree_cpu "$on_pid") - $cpu0")
  stop_run "${c[@]}"
  echo "$cpu"
}

has() { [[ $cases == *",$1,"* ]]; }
median() { printf '%s\n' "$@" | grep -v '^-$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { if [ "$1" = - ]; then echo -; else calc "$1 * 1000"; fi; }
ratio() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else calc "$1 / ($2 + 0.0001)"; fi; }

declare -A col
# add NAME VALUE: one run's figure.
add() { col[$1]="${col[$1]:-} $2"; }
med() { median ${col[$1]:-}; }

# The runs write their figures to a file rather than through a pipe: in a subshell the
# servers they start would not be in this shell's list, and not go if the script fails.
for r in $(seq "$runs"); do
  if has scroll; then
    scroll_run proxy >"$work/out"
    read -r pw pc <"$work/out"
    scroll_run xnest >"$work/out"
    read -r xw xc <"$work/out"
    add scroll.pw "$pw"; add scroll.pc "$pc"; add scroll.xw "$xw"; add scroll.xc "$xc"
    add scroll.rw "$(ratio "$pw" "$xw")"; add scroll.rc "$(ratio "$pc" "$xc")"
    printf 'run %d scroll: proxy %.2f s wall %.2f s cpu | xnest %.2f s wall %.2f s cpu\n' "$r" "$pw" "$pc" "$xw" "$xc"
  fi
  if has anim || has keys; then
    s=0 k=0
    has anim && s=$anim_seconds
    has keys && k=1
    for kind in plain proxy-idle proxy; do
      anim_run "$kind" firefox_on "$s" "$k" >"$work/out"
      read -r fps cpu hwm peak rate late rtt <"$work/out"
      add "anim.$kind.fps" "$fps"; add "anim.$kind.cpu" "$cpu"; add "anim.$kind.hwm" "$hwm"
      add "anim.$kind.peak" "$peak"; add "anim.$kind.rate" "$rate"; add "keys.$kind" "$late"
      add "rtt.$kind" "$rtt"
      printf 'run %d firefox on %-10s %s fps, CPU %s s, VmHWM %s MB, PSS peak %s MB, %s B/s; keys late %s s, round trip after them %s s\n' \
        "$r" "$kind" "$fps" "$cpu" "$hwm" "$peak" "$rate" "$late" "$rtt"
      eval "last_fps_${kind//-/_}=\$fps last_cpu_${kind//-/_}=\$cpu"
    done
    add anim.r.plain "$(ratio "$last_fps_proxy" "$last_fps_plain")"
    add anim.r.idle "$(ratio "$last_fps_proxy" "$last_fps_proxy_idle")"
    add anim.r.cpu "$(ratio "$last_cpu_proxy" "$last_cpu_proxy_idle")"
  fi
  if has chromium; then
    for kind in proxy-idle proxy; do
      anim_run "$kind" chromium_on "$anim_seconds" 0 >"$work/out"
      read -r fps cpu hwm peak rate _ <"$work/out"
      add "chromium.$kind.fps" "$fps"; add "chromium.$kind.cpu" "$cpu"; add "chromium.$kind.rate" "$rate"
      add "chromium.$kind.hwm" "$hwm"
      printf 'run %d chromium on %-10s %s fps, CPU %s s, VmHWM %s MB, PSS peak %s MB, %s B/s\n' \
        "$r" "$kind" "$fps" "$cpu" "$hwm" "$peak" "$rate"
      eval "last_ccpu_${kind//-/_}=\$cpu"
    done
    add chromium.r "$(ratio "$last_ccpu_proxy" "$last_ccpu_proxy_idle")"
  fi
  if has desktop; then
    desktop_run proxy >"$work/out"
    read -r pc <"$work/out"
    desktop_run xnest >"$work/out"
    read -r xc <"$work/out"
    add desktop.pc "$pc"; add desktop.xc "$xc"; add desktop.r "$(ratio "$pc" "$xc")"
    printf 'run %d desktop: proxy %.2f s cpu | xnest %.2f s cpu\n' "$r" "$pc" "$xc"
  fi
done

echo
echo "medians of $runs runs (ratio: median of the runs' ratios)"
row() { printf '%-46s %12s %12s %8s  %s\n' "$@"; }
row what proxy peer ratio goal
if has scroll; then
  row "firefox scroll: CPU s (recording / Xnest)" "$(fmt "$(med scroll.pc)")" "$(fmt "$(med scroll.xc)")" "$(fmt "$(med scroll.rc)")" "<= 3"
  row "firefox scroll: wall s (recording / Xnest)" "$(fmt "$(med scroll.pw)")" "$(fmt "$(med scroll.xw)")" "$(fmt "$(med scroll.rw)")" "<= 1.2"
fi
if has anim; then
  row "firefox anim: fps (recording / plain Xvfb)" "$(fmt "$(med anim.proxy.fps)" 1)" "$(fmt "$(med anim.plain.fps)" 1)" "$(fmt "$(med anim.r.plain)")" ">= 0.9"
  row "firefox anim: fps (recording / not recording)" "$(fmt "$(med anim.proxy.fps)" 1)" "$(fmt "$(med anim.proxy-idle.fps)" 1)" "$(fmt "$(med anim.r.idle)")" ">= 0.9"
  row "firefox anim: proxy CPU s (rec / not rec)" "$(fmt "$(med anim.proxy.cpu)")" "$(fmt "$(med anim.proxy-idle.cpu)")" "$(fmt "$(med anim.r.cpu)")" -
  row "firefox anim: proxy VmHWM MB (rec / not rec)" "$(fmt "$(med anim.proxy.hwm)" 0)" "$(fmt "$(med anim.proxy-idle.hwm)" 0)" - "<= 150"
  row "firefox anim: proxy+children PSS peak MB" "$(fmt "$(med anim.proxy.peak)" 0)" "$(fmt "$(med anim.proxy-idle.peak)" 0)" - "<= 150"
  row "firefox anim: recorded bytes/s" "$(fmt "$(med anim.proxy.rate)" 0)" - - -
fi
if has keys; then
  row "keys late s (recording / plain Xvfb)" "$(fmt "$(med keys.proxy)" 3)" "$(fmt "$(med keys.plain)" 3)" - "<= 0.1"
  row "keys late s (not recording / plain Xvfb)" "$(fmt "$(med keys.proxy-idle)" 3)" "$(fmt "$(med keys.plain)" 3)" - "<= 0.1"
  row "X round trip after the keys ms (rec / plain)" "$(fmt "$(ms "$(med rtt.proxy)")" 3)" "$(fmt "$(ms "$(med rtt.plain)")" 3)" - -
fi
if has chromium; then
  row "chromium anim: fps (rec / not rec)" "$(fmt "$(med chromium.proxy.fps)" 1)" "$(fmt "$(med chromium.proxy-idle.fps)" 1)" - -
  row "chromium anim: proxy CPU s (rec / not rec)" "$(fmt "$(med chromium.proxy.cpu)")" "$(fmt "$(med chromium.proxy-idle.cpu)")" "$(fmt "$(med chromium.r)")" -
  row "chromium anim: proxy VmHWM MB (rec / not rec)" "$(fmt "$(med chromium.proxy.hwm)" 0)" "$(fmt "$(med chromium.proxy-idle.hwm)" 0)" - -
  row "chromium anim: recorded bytes/s" "$(fmt "$(med chromium.proxy.rate)" 0)" - - -
fi
if has desktop; then
  row "small X clients: CPU s (recording / Xnest)" "$(fmt "$(med desktop.pc)")" "$(fmt "$(med desktop.xc)")" "$(fmt "$(med desktop.r)")" "<= 2"
fi
