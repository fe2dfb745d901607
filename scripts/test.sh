#!/usr/bin/env bash
# Installs what is needed, builds and runs every test:  scripts/test.sh [build-dir] [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" "$@"
source "$root/scripts/test-services.sh"
trap vantor_stop_services EXIT
vantor_start_services
# VANTOR_CTEST_EXCLUDE: a ctest -E pattern of tests a run leaves out; VANTOR_CTEST_PARALLEL: how
# many tests run at once (every processor by default); VANTOR_CTEST_REPEAT: ctest's --repeat mode.
ctest --test-dir "$build" --output-on-failure --parallel "${VANTOR_CTEST_PARALLEL:-$(nproc)}" --timeout 600 \
  ${VANTOR_CTEST_EXCLUDE:+-E "$VANTOR_CTEST_EXCLUDE"} ${VANTOR_CTEST_REPEAT:+--repeat "$VANTOR_CTEST_REPEAT"}
