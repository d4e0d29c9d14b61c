#!/usr/bin/env bash
# One fixed GTK3 interaction through a recording krel-proxy and through Xnest, each in
# front of an Xvfb of its own (1024x768x24, no window manager): mousepad with a
# 20,000-line file is scrolled to its end with Page Down, back to its start, down again
# with the mouse wheel, and its five menus are opened and closed from the keyboard ten
# times. The input comes from the real server's XTEST (as from a real keyboard).
#
# Per run and server it prints the wall time from the first key until the real screen
# has settled (less the settling check itself), the server's CPU seconds in that time
# (children included: the proxy's file writers and compressors), and for the proxy the
# bytes recorded per wall second and the key files begun. Several runs, side by side.
#
#   bash bench/proxy/gtk3_bench.sh [build dir] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
proxy_bin=$build/krel/bin/krel-proxy
xnest_bin=$build/xserver/build/hw/xnest/Xnest
[ -x "$xnest_bin" ] || xnest_bin=$(command -v Xnest)
source "$(dirname "$0")/../BenchServers.sh"

seq -f 'Line %g of the GTK3 benchmark, long enough to fill some of the width of the view' 20000 >"$work/lines.txt"
mkdir -p "$work/home/.config/gtk-3.0" "$work/home/run"
chmod 700 "$work/home/run"
printf '[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n' >"$work/home/.config/gtk-3.0/settings.ini"

# run_one KIND: one interaction through KIND (proxy or xnest); prints
# "wall cpu bytes keyfiles".
run_one() {
  local kind=$1 rec=$work/rec.$1
  rm -rf "$rec"
  start_server real Xvfb -nolisten tcp -noreset -screen 0 1024x768x24
  if [ "$kind" = proxy ]; then
    echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
    start_server nested "$proxy_bin" -display ":$real" -nolisten tcp -bw 0 -autostart "$rec"
  else
    start_server nested "$xnest_bin" -display ":$real" -nolisten tcp -geometry 1024x768+0+0 -bw 0 -depth 24
  fi
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/home/run" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" NO_AT_BRIDGE=1 GTK_THEME=Adwaita \
    GSETTINGS_BACKEND=memory DISPLAY=":$nested" mousepad "$work/lines.txt" >/dev/null 2>&1 &
  local app=$!
  pids+=($app)
  DISPLAY=":$nested" timeout 60 xdotool search --sync --onlyvisible --class mousepad >/dev/null
  settled ":$real" >/dev/null
  DISPLAY=":$real" xdotool mousemove 300 250
  local bytes0=0 keys0=0
  [ "$kind" = proxy ] && bytes0=$(du -sb "$rec" | cut -f1) && keys0=$(ls "$rec" | grep -c '^_*key\.' || true)
  local cpu0 t0 t1
  cpu0=$(cpu "$nested_pid")
  t0=$(now)
  DISPLAY=":$real" xdotool key --delay 2 --repeat 900 Next
  DISPLAY=":$real" xdotool key ctrl+Home
  DISPLAY=":$real" xdotool click --delay 2 --repeat 300 5
  for _ in $(seq 10); do
    DISPLAY=":$real" xdotool key --delay 40 F10 Right Right Right Right Escape Escape
  done
  t1=$(settled ":$real")
  local cpu1 bytes1=0 keys1=0
  cpu1=$(cpu "$nested_pid")
  [ "$kind" = proxy ] && bytes1=$(du -sb "$rec" | cut -f1) && keys1=$(ls "$rec" | grep -c '^_*key\.' || true)
  kill "$app" "$nested_pid" 2>/dev/null || true
  wait "$nested_pid" 2>/dev/null || true
  kill "$real_pid" 2>/dev/null || true
  wait "$real_pid" 2>/dev/null || true
  echo "$(echo "$t1 - $t0" | bc -l) $(echo "$cpu1 - $cpu0" | bc -l) $((bytes1 - bytes0)) $((keys1 - keys0))"
}

printf '%-4s %10s %10s %12s %9s | %10s %10s | %8s %8s\n' run "proxy wall" "proxy cpu" "rec bytes/s" \
  "key files" "xnest wall" "xnest cpu" "wall x" "cpu x"
for r in $(seq "$runs"); do
  # Not in a subshell: the servers of a run that fails still go with the script.
  run_one proxy >"$work/proxy.result"
  run_one xnest >"$work/xnest.result"
  read -r pw pc pb pk <"$work/proxy.result"
  read -r xw xc _ _ <"$work/xnest.result"
  printf '%-4s %10.2f %10.2f %12.0f %9d | %10.2f %10.2f | %8.2f %8.2f\n' "$r" "$pw" "$pc" \
    "$(echo "$pb / $pw" | bc -l)" "$pk" "$xw" "$xc" "$(echo "$pw / $xw" | bc -l)" \
    "$(echo "$pc / ($xc + 0.001)" | bc -l)"
done
