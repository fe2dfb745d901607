#!/usr/bin/env bash
# Installs what is needed, builds and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"
"$build/runner/Vantor"
