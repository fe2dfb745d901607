#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh [build-dir] [cmake options...]
# VANTOR_JOBS sets the parallel jobs (default: every core, as far as memory allows about 1 GiB
# per compiler: the coroutine-heavy files need that much).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
if [ -z "${VANTOR_JOBS:-}" ]; then
  mem_gib=$(awk '/MemAvailable/ {print int($2 / 1048576)}' /proc/meminfo)
  VANTOR_JOBS=$(nproc)
  [ "$mem_gib" -lt "$VANTOR_JOBS" ] && VANTOR_JOBS=$((mem_gib > 1 ? mem_gib : 1))
fi
cmake --build "$build" --parallel "$VANTOR_JOBS"
