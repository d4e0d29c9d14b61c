#!/usr/bin/env bash
# Runs a command on a machine made busy on purpose: one busy-loop process per core at
# normal priority beside it, each ended by its pid when the command ends. Tests that
# count on a fixed time passing fail here the way they would on a loaded CI machine.
#   bash scripts/busy.sh ctest --output-on-failure -j 16      (in build/)
# KREL_BUSY_LOOPS sets the number of busy loops (default: one per core).
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
loops=${KREL_BUSY_LOOPS:-$(nproc)}
pids=()
stop_loops() {
  local pid
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < loops; i++)); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
rc=0
"$@" || rc=$?
exit "$rc"
