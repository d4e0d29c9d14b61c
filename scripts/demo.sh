#!/usr/bin/env bash
# The system's main job, as far as it is built: install, build, then run the furthest
# working step and show its output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
KREL_BUILD_DIR=$root/build bash "$root/scripts/build.sh"
echo "Built into $root/build/krel:"
ls "$root/build/krel/bin"
