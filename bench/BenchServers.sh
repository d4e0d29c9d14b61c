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

# The process table as "pid ppid utime+stime+cutime+cstime" lines (clock ticks), read in
# one go (processes that end meanwhile are left out).
proc_table() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk '{ pid = $1; sub(/.*\) /, ""); print pid, $2, $12 + $13 + $14 + $15 }'
}

# tree PID...: "pid ticks" of the processes and all their descendants, one a line.
tree() {
  proc_table | awk -v roots="$*" '
    { parent[$1] = $2; ticks[$1] = $3 }
    END {
      n = split(roots, r, " "); for (i = 1; i <= n; i++) root[r[i]] = 1
      for (p in parent) for (q = p; q != "" && q > 1; q = parent[q]) if (q in root) { print p, ticks[p]; break }
    }'
}

tree_pids() { tree "$@" | cut -d' ' -f1; }

# CPU seconds of a process with all its descendants, living or reaped: a living process's
# own times plus what its reaped children used, so each CPU second counts once.
tree_cpu() { tree "$1" | awk -v hz="$(getconf CLK_TCK)" '{ t += $2 } END { print t / hz }'; }

# Proportional set size (kB) of a process and its living descendants: forked children
# share the parent's pages, which their RSS would count once for each of them.
tree_pss_kb() {
  local p
  for p in $(tree_pids "$1"); do cat "/proc/$p/smaps_rollup" 2>/dev/null || true; done | awk '/^Pss:/ { kb += $2 } END { print kb + 0 }'
}

# kill_trees PID...: ends the processes and everything they started, each by its pid.
kill_trees() {
  local p
  for p in $(tree_pids "$@"); do kill "$p" 2>/dev/null || true; done
}

now() { date +%s.%N; }

# settled DISPLAY: waits (3 minutes at most) until two screenshots of the display 0.2 s
# apart are equal; prints the time of the first of them.
settled() {
  local last="" shot at prev_at=""
  for _ in $(seq 900); do
    at=$(now)
    shot=$(xwd -display "$1" -root -silent | md5sum)
    [ "$shot" = "$last" ] && { echo "$prev_at"; return; }
    last=$shot prev_at=$at
    sleep 0.2
  done
  echo "the screen of $1 never settled" >&2
  return 1
}
