#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh [build-dir] [cmake options...]
# VANTOR_JOBS sets the parallel jobs (default: every core, as far as free memory allows
# VANTOR_MIB_PER_JOB, default 960 MiB, per compiler: what a compile takes on average while two
# dozen run; scripts/compile-guard.sh holds back and repeats the heaviest compiles and links,
# see there).
# VANTOR_TARGET builds that target alone (e.g. tests_label_tsan) instead of everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
guard=$root/scripts/compile-guard.sh
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER="$guard" -DCMAKE_CXX_COMPILER_LAUNCHER="$guard" \
  -DCMAKE_C_LINKER_LAUNCHER="$guard" -DCMAKE_CXX_LINKER_LAUNCHER="$guard" "$@" >/dev/null
if [ -z "${VANTOR_JOBS:-}" ]; then
  mem_mib=$(awk '/MemAvailable/ {print int($2 / 1024)}' /proc/meminfo)
  by_memory=$((mem_mib / ${VANTOR_MIB_PER_JOB:-960}))
  VANTOR_JOBS=$(nproc)
  [ "$by_memory" -lt "$VANTOR_JOBS" ] && VANTOR_JOBS=$((by_memory > 1 ? by_memory : 1))
fi
cmake --build "$build" --parallel "$VANTOR_JOBS" ${VANTOR_TARGET:+--target "$VANTOR_TARGET"}
