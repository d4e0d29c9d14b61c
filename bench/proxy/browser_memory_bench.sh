#!/usr/bin/env bash
# The memory of a recording krel-proxy while firefox-esr animates a page of its own
# (one box sliding to and fro under a CSS animation, a text input) on a 1280x800 Xvfb,
# for a fixed time. Per run it prints the proxy's peak and mean resident memory (its
# own, children not included: they are processes of their own), the proxy's CPU
# seconds (children included: file writers and compressors), the bytes recorded and
# the key files begun. Goal: the proxy's peak at most 150 MB.
#
#   bash bench/proxy/browser_memory_bench.sh [build dir] [runs] [seconds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
seconds=${3:-30}
proxy_bin=$build/krel/bin/krel-proxy
command -v firefox-esr >/dev/null || { echo "firefox-esr is not installed" >&2; exit 1; }
source "$(dirname "$0")/../BenchServers.sh"

cat >"$work/anim.html" <<'EOF'
<!doctype html><html><head><style>
body { margin: 0; background: #eee }
.box { width: 200px; height: 200px; position: absolute; top: 100px;
       background: linear-gradient(45deg, #c33, #33c);
       animation: move 2s linear infinite alternate }
@keyframes move { from { left: 0 } to { left: 800px } }
</style></head><body><div class="box"></div>
<input type="text" style="position: absolute; top: 400px; left: 50px"></body></html>
EOF

# One run: prints "peak_kB mean_kB cpu bytes keyfiles".
run_one() {
  local rec=$work/rec home=$work/home
  rm -rf "$rec" "$home"
  mkdir -p "$home"
  start_server real Xvfb -nolisten tcp -noreset -screen 0 1280x800x24
  echo 'krel*rec.doSoundRecording: False' | xrdb -display ":$real" -merge
  start_server nested "$proxy_bin" -display ":$real" -nolisten tcp -bw 0 -autostart "$rec"
  env HOME="$home" MOZ_ENABLE_WAYLAND=0 DISPLAY=":$nested" \
    firefox-esr --no-remote --new-instance -profile "$home" --kiosk "file://$work/anim.html" >/dev/null 2>&1 &
  local browser=$!
  pids+=($browser)
  local sum=0 n=0 rss
  for _ in $(seq "$seconds"); do
    sleep 1
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$nested_pid/status")
    sum=$((sum + rss)) n=$((n + 1))
  done
  local peak used keys bytes
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$nested_pid/status")
  used=$(cpu "$nested_pid")
  bytes=$(du -sb "$rec" | cut -f1)
  keys=$(ls "$rec" | grep -c '^_*key\.' || true)
  kill "$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
  kill "$nested_pid" 2>/dev/null || true
  wait "$nested_pid" 2>/dev/null || true
  kill "$real_pid" 2>/dev/null || true
  wait "$real_pid" 2>/dev/null || true
  echo "$peak $((sum / n)) $used $bytes $keys"
}

printf '%-4s %12s %12s %10s %12s %9s\n' run "peak MB" "mean MB" "cpu s" "rec bytes" "key files"
for r in $(seq "$runs"); do
  run_one >"$work/result"
  read -r peak mean used bytes keys <"$work/result"
  printf '%-4s %12.1f %12.1f %10.2f %12d %9d\n' "$r" "$(echo "$peak / 1024" | bc -l)" \
    "$(echo "$mean / 1024" | bc -l)" "$used" "$bytes" "$keys"
done
