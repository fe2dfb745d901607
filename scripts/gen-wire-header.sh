#!/usr/bin/env bash
# Rewrites the export block of src/ui_ffi/vantor_wire.h from the operation table.
#   scripts/gen-wire-header.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" src_ui_ffi_wire_header_test
"$build/src/src_ui_ffi_wire_header_test" --vantor-test-helper=write_wire_header "$root/src/ui_ffi/vantor_wire.h"
