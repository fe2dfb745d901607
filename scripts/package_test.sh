#!/bin/sh
# The package of the real build: scripts/package_test.sh BUILD-DIR. The tree unpacked from
# Vantor-linux.tar.zst into a fresh folder has the install layout, its programs find their
# libraries inside it (not in the build), and `Vantor --version` runs from it. Exit 77 (skipped)
# when the build has no UI module.
set -u
build=$1
here=$(dirname "$0")
[ -f "$build/ui/libApp.so" ] || { echo "no UI module in $build: skipped"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
check() { if ! eval "$2"; then echo "FAILED: $1"; failed=1; fi; }

"$here/package.sh" "$build" "$work/out" >/dev/null || { echo "FAILED: scripts/package.sh"; exit 1; }
mkdir "$work/unpacked"
tar --zstd -xf "$work/out/Vantor-linux.tar.zst" -C "$work/unpacked" || { echo "FAILED: unpacking"; exit 1; }
tree=$work/unpacked

for program in Vantor service; do
  check "$program is an executable at the top" '[ -f "$tree/$program" ] && [ -x "$tree/$program" ]'
done
for library in libvantor.so libApp.so; do
  check "lib/$library is in the tree" '[ -f "$tree/lib/$library" ]'
done
check "app-id holds the application identifier" '[ "$(cat "$tree/app-id")" = org.vantor.Vantor ]'
check "the archive holds the tree at its top, nothing else" \
  '[ "$(ls -A "$tree" | tr "\n" " ")" = "Vantor app-id lib service " ]'
check "Vantor loads the core from the tree" \
  'ldd "$tree/Vantor" | grep -q "libvantor.so => $tree/lib/libvantor.so"'
check "no program of the tree depends on the build folder" \
  '! readelf -d "$tree/Vantor" "$tree/service" "$tree/lib/libvantor.so" "$tree/lib/libApp.so" | grep -i path | grep -q "$build"'
version=$(cd / && "$tree/Vantor" --version 2>&1)
status=$?
check "Vantor --version runs from the tree (status $status: $version)" '[ "$status" = 0 ] && [ -n "$version" ]'
exit "$failed"
