#!/bin/sh
# The package of the real build: scripts/package_test.sh BUILD-DIR. The tree unpacked from
# Vantor-linux.tar.zst into a fresh folder has the install layout, its programs find their
# libraries inside it (not in the build), and `Vantor --version` runs from it. As root, a first
# install with `Vantor --update` from that tree then runs for real in a private mount and pid
# namespace (tmpfs over /opt, /etc/systemd, /etc/vantor, /etc/xdg, /usr/share/applications and /run; pkexec and systemctl
# stand-ins that note their calls, systemctl starting the installed `service` as its unit would).
# Exit 77 (skipped) when the build has no UI module.
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)

failed=0
check() { if ! eval "$2"; then echo "FAILED: $1"; failed=1; fi; }

# The first install, inside the namespace: scripts/package_test.sh --first-install TREE WORK.
if [ "$build" = --first-install ]; then
  tree=$2 work=$3
  # A machine that never ran the root service has no /etc/vantor to mount over.
  mkdir -p /etc/vantor
  for dir in /opt /etc/systemd /etc/vantor /etc/xdg /usr/share/applications /run; do
    mount -t tmpfs -o mode=0755 tmpfs "$dir" || { echo "FAILED: tmpfs over $dir"; exit 1; }
  done
  mkdir -p "$work/bin" "$work/home"
  printf '#!/bin/sh\necho pkexec >> "%s/calls"\nexec "$@"\n' "$work" > "$work/bin/pkexec"
  cat > "$work/systemctl" <<SYSTEMCTL
#!/bin/sh
echo "systemctl \$*" >> "$work/calls"
[ "\$*" = "restart org.vantor.Vantor_service.service" ] && /opt/vantor/service >/dev/null 2>&1 &
exit 0
SYSTEMCTL
  chmod +x "$work/bin/pkexec" "$work/systemctl"
  mount --bind "$work/systemctl" /usr/bin/systemctl || { echo "FAILED: systemctl stand-in"; exit 1; }
  output=$(cd / && env PATH="$work/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    "$tree/Vantor" --update 2>&1)
  status=$?
  check "Vantor --update installs the tree (status $status: $output)" '[ "$status" = 0 ]'
  check "the tree is in /opt/vantor" \
    '[ -x /opt/vantor/service ] && [ -x /opt/vantor/vantor-privacy-watchdog ] && cmp -s "$tree/app-id" /opt/vantor/app-id'
  for unit in /etc/systemd/system/org.vantor.Vantor_service.service \
              /etc/systemd/user/org.vantor.Vantor_server.service \
              /etc/xdg/autostart/org.vantor.Vantor_server.desktop \
              /usr/share/applications/org.vantor.Vantor.desktop; do
    check "$unit is written" '[ -f "$unit" ]'
  done
  check "the system unit is enabled and started, the user unit enabled for every user" \
    'grep -qx "systemctl enable --now org.vantor.Vantor_service.service" "$work/calls" &&
     grep -qx "systemctl restart org.vantor.Vantor_service.service" "$work/calls" &&
     grep -qx "systemctl --global enable org.vantor.Vantor_server.service" "$work/calls"'
  exit "$failed"
fi
[ -f "$build/ui/libApp.so" ] || { echo "no UI module in $build: skipped"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

"$here/package.sh" "$build" "$work/out" >/dev/null || { echo "FAILED: scripts/package.sh"; exit 1; }
mkdir "$work/unpacked"
tar --zstd -xf "$work/out/Vantor-linux.tar.zst" -C "$work/unpacked" || { echo "FAILED: unpacking"; exit 1; }
tree=$work/unpacked

for program in Vantor service vantor-privacy-watchdog; do
  check "$program is an executable at the top" '[ -f "$tree/$program" ] && [ -x "$tree/$program" ]'
done
for library in libvantor.so libvantor_whiteboard.so libApp.so libvantor_ui.so; do
  check "lib/$library is in the tree" '[ -f "$tree/lib/$library" ]'
done
check "app-id holds the application identifier" '[ "$(cat "$tree/app-id")" = org.vantor.Vantor ]'
check "the archive holds the tree at its top, nothing else" \
  '[ "$(ls -A "$tree" | tr "\n" " ")" = "Vantor app-id lib service share vantor-privacy-watchdog " ]'
check "share/vantor/icon.png, the link handler entry's icon, is a PNG image" \
  '[ "$(head -c 8 "$tree/share/vantor/icon.png" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ]'
for program in Vantor vantor-privacy-watchdog; do
  check "$program loads the core from the tree" \
    'ldd "$tree/$program" | grep -q "libvantor.so => $tree/lib/libvantor.so"'
done
# Vantor loads the UI module where it shows a window; the module finds the UI library beside it.
check "the UI module loads the UI library from the tree" \
  'ldd "$tree/lib/libvantor_ui.so" | grep -q "libApp.so => $tree/lib/libApp.so"'
check "no program of the tree depends on the build folder" \
  '! readelf -d "$tree/Vantor" "$tree/service" "$tree/vantor-privacy-watchdog" "$tree/lib/libvantor.so" \
     "$tree/lib/libvantor_whiteboard.so" "$tree/lib/libApp.so" "$tree/lib/libvantor_ui.so" | grep -i path | grep -q "$build"'
# The server starts the watchdog from its own folder; without its state-file operand it ends with 2.
(cd / && "$tree/vantor-privacy-watchdog" </dev/null >/dev/null 2>&1)
status=$?
check "the watchdog runs from the tree, beside Vantor (status $status)" '[ "$status" = 2 ]'
version=$(cd / && "$tree/Vantor" --version 2>&1)
status=$?
check "Vantor --version runs from the tree (status $status: $version)" '[ "$status" = 0 ] && [ -n "$version" ]'

if [ "$(id -u)" = 0 ]; then
  mkdir "$work/install"
  unshare --mount --pid --fork --mount-proc "$here/package_test.sh" --first-install "$tree" "$work/install" ||
    failed=1
else
  echo "not root: the first install is not tried"
fi
exit "$failed"
