#!/bin/sh
# Lays out the install tree of a build and packs it for the self-update:
#   scripts/package.sh [build-dir] [out-dir]
# gives OUT/Vantor, the tree (run `OUT/Vantor/Vantor --update` to install it to /opt/vantor), and
# OUT/Vantor-linux.tar.zst, the same tree at the top of the archive. Defaults: build and
# BUILD/package. Build the programs first:
#   cmake --build build --target Vantor vantor_privacy_watchdog service App vantor_icon_file
set -eu
build=${1:-build}
out=${2:-$build/package}
tree=$out/Vantor
package=$out/Vantor-linux.tar.zst

mkdir -p "$out"
rm -rf "$tree" "$package"
# Stripped: the debug information would make the package several hundred megabytes.
cmake --install "$build" --prefix "$tree" --strip >/dev/null
tar --zstd -cf "$package" -C "$tree" .
echo "$tree"
echo "$package"
