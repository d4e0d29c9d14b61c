#!/usr/bin/env bash
# Configures and builds Kestrel into build/ (or $KREL_BUILD_DIR). Extra arguments go to cmake.
# KREL_BUILD_TARGETS, when set, names the only targets to build (separated by spaces);
# KREL_LINE_TABLES=ON keeps only line tables as debug information; KREL_QUICK_TESTS=ON
# compiles the test programs quickly (see CMakeLists.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KREL_BUILD_DIR:-$root/build}
# A compiler cache kept outside the clone, when the machine has one: clean clones and the
# sanitizer builds then compile each unchanged file once. Without it the build is the same.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Options not given fall back to the full normal build, whatever the cache holds.
cmake -S "$root" -B "$build" -G Ninja -DKREL_ONLY= -DKREL_SANITIZE= -DKREL_LINE_TABLES=${KREL_LINE_TABLES:-OFF} -DKREL_QUICK_TESTS=${KREL_QUICK_TESTS:-OFF} "${launcher[@]}" "$@" >/dev/null
targets=()
read -r -a targets <<<"${KREL_BUILD_TARGETS:-}"
cmake --build "$build" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
