# What the shell benchmarks share (sourced, not run): a work directory and the
# background processes, both gone when the script exits, and X servers started with
# -displayfd; the CPU seconds of a process.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_server VAR program args...: starts the program with -displayfd and sets VAR to
# its display number and VAR_pid to its pid.
start_server() {
  local var=$1 numfile=$work/displayfd.$1
  shift
  rm -f "$numfile"
  "$@" -displayfd 3 3>"$numfile" >/dev/null 2>&1 &
  pids+=($!)
  printf -v "${var}_pid" '%s' "$!"
  for _ in $(seq 200); do [ -s "$numfile" ] && break; sleep 0.1; done
  [ -s "$numfile" ] || { echo "$1 did not start" >&2; exit 1; }
  printf -v "$var" '%s' "$(head -n1 "$numfile")"
}

# CPU seconds of a process and its reaped children.
cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
}
