#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the normal build,
# then the base runtime, the file format, the recording-data access and the sound
# playback library (which read files and pipe messages from elsewhere), the player's
# X-object layer, the input visualisation (which reads recorded keymaps) and the
# recording proxy with its control extension, pass-through and X server (which parse
# what any local client sends) again under AddressSanitizer + UndefinedBehaviorSanitizer, then the thread-using libraries under
# ThreadSanitizer, and last one clang build for the lock annotations and the fuzz targets.
#
# CI must fit into its time on a machine with two cores. The tests mostly wait for X
# servers, sound daemons and children, so each sanitizer build runs at idle priority
# while the tests of the stage before it run: the tests get the processors whenever
# they want them, the build gets the rest. Each stage's wall-clock and CPU seconds are
# printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Many tests drive real X servers, sound daemons and child processes side by side;
# on a loaded machine one of them can miss a deadline. A failing test runs once more,
# and its first failure stays in the log; a fault that repeats still fails the run.
retry=(--repeat until-pass:2)
# Nobody steps through CI's programs in a debugger: line tables are enough for the
# backtraces and sanitizer reports, and cost a quarter less compile time.
export KREL_LINE_TABLES=ON
# The test programs compile in half the time unoptimized; what they test stays as it is.
export KREL_QUICK_TESTS=ON

logs=$(mktemp -d)
trap 'report' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
report() {
  local rc=$?
  # A failed stage ends the run; a build still running beside it ends with it.
  if [ -n "$background_pid" ] && kill -0 "$background_pid" 2>/dev/null; then
    kill -- "-$background_pid" 2>/dev/null || true
  fi
  echo "== stage times (${jobs} cores; stages marked & ran beside the one before them)"
  cat "$logs/times" 2>/dev/null || true
  rm -rf "$logs"
  exit "$rc"
}

# timed <name> <command...>: runs the command in a subshell of its own (so that its CPU
# seconds are its own, not those of a background build reaped meanwhile) and notes its
# wall-clock and CPU seconds.
timed() {
  local name=$1
  shift
  echo "== $name"
  (
    stat=/proc/$BASHPID/stat start=$EPOCHSECONDS rc=0
    cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / hz }' "$stat"; }
    "$@" || rc=$?
    printf '%-24s %6d s wall %7d s CPU%s\n' "$name" $((EPOCHSECONDS - start)) "$(cpu)" \
      "$([ "$rc" -eq 0 ] || echo ", failed")" >>"$logs/times"
    exit "$rc"
  )
}

# in_background <name> <function>: starts the function, timed, at idle priority in a
# process group of its own, with its output kept aside; finish_background waits for it
# and shows the output.
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
background_pid=""
in_background() {
  background_name=$1
  setsid "${idle[@]}" bash -c "set -euo pipefail; $(declare -f timed "$2"); \
    $(declare -p root jobs retry logs); timed '$1 &' $2" >"$logs/background.log" 2>&1 &
  background_pid=$!
}
finish_background() {
  local rc=0
  wait "$background_pid" || rc=$?
  background_pid=""
  echo "== $background_name (output of the build beside the tests above)"
  cat "$logs/background.log"
  return "$rc"
}

normal_build() {
  KREL_BUILD_DIR=$root/build bash "$root/scripts/build.sh"
}
# The tests that type through the proxy into real toolkits compare every character with a
# plain server's, and a character xdotool maps onto a spare key for a moment only arrives
# when the proxy and the toolkit are given the processor within that moment (the README's
# last "does not do" point): they run after the rest, one at a time, in every stage; so do
# the tests of a follower typed to on a spare key, which reads within a bound.
typing='TypedText\.|TypedLines\.|KeyboardOnRealServers\.|CharactersOnASpareKey'
# run_tests <build dir> <parallel jobs>: every test of the build, the typing tests last.
run_tests() {
  (cd "$1" && ctest --output-on-failure "${retry[@]}" -j "$2" -E "$typing" &&
    ctest --output-on-failure "${retry[@]}" -R "$typing")
}
normal_tests() {
  # Twice as many tests as processors: most of them wait on X servers and children.
  run_tests "$root/build" $((2 * jobs))
}

asan_build() {
  KREL_BUILD_DIR=$root/build-asan bash "$root/scripts/build.sh" \
    -DKREL_SANITIZE=asan -DKREL_BUILD_BENCH=OFF "-DKREL_ONLY=base;recfile;Rec/xlib;Utils;objects;xshared;Play/KSSoundPlay;Play/data;Play/engine;Play/xobjects;Play/inputvis;Rec/control;Rec/passthrough;Rec/proxy"
}
asan_tests() {
  # One per processor: the sanitized proxies meet their deadlines only without a queue.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 run_tests "$root/build-asan" "$jobs"
}

tsan_build() {
  KREL_BUILD_DIR=$root/build-tsan bash "$root/scripts/build.sh" \
    -DKREL_SANITIZE=tsan -DKREL_BUILD_BENCH=OFF "-DKREL_ONLY=base;objects;xshared;recfile;Play/data;Play/engine"
}
# A compressor starter is a fork of a process with threads that deflates on threads of
# its own: ThreadSanitizer would end such a child at its first thread (die_after_fork).
tsan_tests() {
  (cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1:die_after_fork=0:suppressions=$root/scripts/tsan.supp ctest --output-on-failure "${retry[@]}" -j "$jobs")
}

# One clang build serves two checks: clang's thread-safety analysis of the object
# layer's lock annotations (a finding fails the build), and the recording-file reader,
# the recording-data readers and the recorded-keymap reader under libFuzzer, for a
# fixed number of inputs.
clang_build() {
  # The fuzz targets live among the tests, but must run their inputs at full speed.
  CC=clang CXX=clang++ KREL_BUILD_DIR=$root/build-clang KREL_QUICK_TESTS=OFF \
    KREL_BUILD_TARGETS="krel_objects recfile_reader_fuzz playdata_image_fuzz playdata_header_fuzz inputvis_xkm_fuzz" \
    bash "$root/scripts/build.sh" -DKREL_SANITIZE=asan -DKREL_BUILD_BENCH=OFF \
    "-DKREL_ONLY=base;recfile;objects;xshared;Play/data;Play/inputvis" \
    "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety"
}
fuzz_tests() {
  (cd "$root/build-clang" && ASAN_OPTIONS=allocator_may_return_null=1 ctest --output-on-failure \
    -R '^(recfile_reader_fuzz|playdata_image_fuzz|playdata_header_fuzz|inputvis_xkm_fuzz)$')
}

timed "dependencies" bash "$root/scripts/install-deps.sh"
timed "normal build" normal_build
in_background "ASan build" asan_build
timed "normal tests" normal_tests
finish_background
in_background "TSan build" tsan_build
timed "ASan tests" asan_tests
finish_background
in_background "clang build" clang_build
timed "TSan tests" tsan_tests
finish_background
timed "fuzz" fuzz_tests
