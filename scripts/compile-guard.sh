#!/usr/bin/env bash
# Compiler and linker launcher of scripts/build.sh: compile-guard.sh <compiler> <arguments...>
# The builds run about as many compilers as the free memory holds on average, but the heaviest
# files need well over a gibibyte at their peak, and linking the core library with the sanitizers
# over two. So a compile or link waits to start (two minutes at most) while less than
# VANTOR_COMPILE_START_MIB (default 2048) is free, and one whose compiler or linker the kernel
# killed for memory runs again, up to three more times.
start_mib=${VANTOR_COMPILE_START_MIB:-2048}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
free_mib() { awk '/MemAvailable/ {print int($2 / 1024)}' /proc/meminfo; }
for attempt in 1 2 3 4; do
  for _ in $(seq 600); do
    [ "$(free_mib)" -ge "$start_mib" ] && break
    sleep "0.$((RANDOM % 4 + 1))"
  done
  "$@" 2>"$errors"
  status=$?
  if [ "$status" -eq 0 ] || [ "$attempt" -eq 4 ] ||
     ! grep -q -e "Killed signal terminated program" -e "terminated with signal 9" "$errors"; then
    cat "$errors" >&2
    exit "$status"
  fi
  echo "compile-guard: killed for memory, running again: ${*: -1}" >&2
  sleep $((attempt * 3))
done
