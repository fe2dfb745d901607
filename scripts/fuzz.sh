#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while, all at once:
#   scripts/fuzz.sh [build-dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-60}
"$root/scripts/install-deps.sh"
# Jobs sized by free memory like every other build (scripts/build.sh).
CC=clang CXX=clang++ VANTOR_TARGET=fuzz_all "$root/scripts/build.sh" "$build" -DVANTOR_FUZZ=ON \
  -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF -DVANTOR_BUILD_UI=OFF
# The leak checks know what lives until exit on purpose, as in the sanitizer test run.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
pids=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=("$root/fuzz/corpus/${name#fuzz_}")
  [ -d "${seeds[0]}" ] || seeds=()
  # A target whose input is a language of its own (terminal escape sequences) has its words in
  # fuzz/<name>.dict.
  dict=()
  [ -f "$root/fuzz/${name#fuzz_}.dict" ] && dict=(-dict="$root/fuzz/${name#fuzz_}.dict")
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 "${dict[@]}" \
    "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1 &
  pids+=("$!:$name")
done
failed=0
for entry in "${pids[@]}"; do
  if wait "${entry%%:*}"; then echo "fuzz ${entry#*:}: clean"; else
    echo "fuzz ${entry#*:}: FAILED"; tail -n 40 "$build/${entry#*:}.log"; failed=1; fi
done
exit $failed
