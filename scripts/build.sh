#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh [build-dir] [cmake options...]
# VANTOR_JOBS limits the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" --parallel "${VANTOR_JOBS:-$(nproc)}"
