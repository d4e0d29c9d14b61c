#!/usr/bin/env bash
# Configures and builds Kestrel into build/ (or $KREL_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KREL_BUILD_DIR:-$root/build}
# Options not given fall back to the full normal build, whatever the cache holds.
cmake -S "$root" -B "$build" -G Ninja -DKREL_ONLY= -DKREL_SANITIZE= "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
