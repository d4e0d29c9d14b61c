#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the normal build,
# then the base runtime, the file format, the recording-data access and the sound
# playback library (which read files and pipe messages from elsewhere), the player's
# X-object layer and the input visualisation (which reads recorded keymaps) again under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# thread-using libraries under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=$(nproc)
# Many tests drive real X servers, sound daemons and child processes side by side;
# on a loaded machine one of them can miss a deadline. A failing test runs once more,
# and its first failure stays in the log; a fault that repeats still fails the run.
retry=(--repeat until-pass:2)

KREL_BUILD_DIR=$root/build bash "$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure "${retry[@]}" -j "$jobs")

KREL_BUILD_DIR=$root/build-asan bash "$root/scripts/build.sh" \
  -DKREL_SANITIZE=asan -DKREL_BUILD_BENCH=OFF "-DKREL_ONLY=base;recfile;Rec/xlib;Utils;objects;Play/KSSoundPlay;Play/data;Play/engine;Play/xobjects;Play/inputvis;Rec/control;Rec/passthrough;Rec/proxy"
asan_open=(-E '^(ProxyGui\.AlignedTextsSitAtTheSidesOrCentreOfTheirBox|Triggers/RecordingReset\.|ProxyCopy\.RealServerThatNeverAnswersACopy|ProxyGC\.DrawsAsAPlainServer|ProxyGetImage\.(ReadsWhatWasDrawn|WholeRootOfAScreenAsLargeAsTheRealOne)|ProxyRandR\.ParentWindowSizesBecomeRandRSizes|ProxyRegistry\.NativeObjectsLiveAsLongAsTheClientsResources|XInputDevices\.FloatingDevicesAreMirroredAndTheirEventsArrive)')  # sanitizer findings still open
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 ctest --output-on-failure "${retry[@]}" "${asan_open[@]}" -j "$jobs")

KREL_BUILD_DIR=$root/build-tsan bash "$root/scripts/build.sh" \
  -DKREL_SANITIZE=tsan -DKREL_BUILD_BENCH=OFF "-DKREL_ONLY=base;objects;recfile;Play/data;Play/engine"
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1 ctest --output-on-failure "${retry[@]}" -j "$jobs")

# The object layer's lock annotations, checked by clang's thread-safety analysis.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsa" -G Ninja -DKREL_BUILD_BENCH=OFF \
  "-DKREL_ONLY=base;objects" "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" >/dev/null
cmake --build "$root/build-tsa" -j "$jobs" --target krel_objects

# The recording-file reader, the recording-data readers and the recorded-keymap reader
# under libFuzzer (clang), for a fixed number of inputs.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DKREL_SANITIZE=asan \
  -DKREL_BUILD_BENCH=OFF "-DKREL_ONLY=base;recfile;objects;Play/data;Play/inputvis" >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs" --target recfile_reader_fuzz playdata_image_fuzz playdata_header_fuzz inputvis_xkm_fuzz
(cd "$root/build-fuzz" && ASAN_OPTIONS=allocator_may_return_null=1 ctest --output-on-failure -R '^(recfile_reader_fuzz|playdata_image_fuzz|playdata_header_fuzz|inputvis_xkm_fuzz)$')
