#include "src/platform/linux/update.h"

namespace vantor::platform {
namespace {

// Run as root. Parameters: 1 mode ("package" or "tree"), 2 source, 3 expected SHA-256 (package),
// 4 expected size (package), 5 app id, 6 install folder, 7 what becomes of the units ("restart",
// "keep" or "install"), 8 systemctl, 9 system unit, 10 user unit, 11 console user's name (may be
// empty), 12 the root service's socket, 13 the console user's main socket, 14 readiness attempts,
// 15 the calling process, 16-23 the four unit files as path and text pairs; with "install",
// 24 the installation's root script and from 25 on its parameters.
// Ends 0 after the commit; on any failure before it, the exit trap puts tree and units back.
constexpr std::string_view kUpdateScript = R"sh(set -u
mode=$1 src=$2 sha=$3 size=$4 app_id=$5 dest=$6 units=$7 systemctl=$8
sys_unit=$9 user_unit=${10} user=${11} service_sock=${12} user_sock=${13} attempts=${14} cur_pid=${15}
unit1=${16} text1=${17} unit2=${18} text2=${19} unit3=${20} text3=${21} unit4=${22} text4=${23}
install_script=
if [ "$units" = install ]; then install_script=${24}; shift 24; fi
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
umask 022
new="$dest.new" old="$dest.old" work=
started=0 committed=0 backed_up=0 swapped=0

fail() { printf '%s\n' "$1" >&2; exit 1; }

user_systemctl() { [ -n "$user" ] && "$systemctl" --user --machine="$user@" "$@"; }

# A socket that a process listens on (flag 00010000 in the kernel's table).
listening() {
  [ -S "$1" ] && awk -v p="$1" '$NF == p && $4 == "00010000" { found = 1 } END { exit !found }' /proc/net/unix
}

stop_units() {
  user_systemctl stop "$user_unit" >/dev/null 2>&1
  "$systemctl" stop "$sys_unit" >/dev/null 2>&1
  return 0
}

start_units() {
  "$systemctl" daemon-reload || return 1
  "$systemctl" restart "$sys_unit" || return 1
  if [ -n "$user" ]; then user_systemctl restart "$user_unit" || return 1; fi
  return 0
}

write_unit() {
  mkdir -p -m 0755 "$(dirname "$1")" && printf '%s' "$2" > "$1.tmp" && chmod 0644 "$1.tmp" && mv -f "$1.tmp" "$1"
}

# The desktop's menu cache, where its tool exists, after the link handler entry changed.
refresh_links() {
  command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$(dirname "$unit4")" 2>/dev/null
  return 0
}

restore_unit() {
  if [ -f "$work/unit$2" ]; then cp -p "$work/unit$2" "$1"; else rm -f "$1"; fi
}

finish() {
  status=$?
  trap - EXIT
  if [ "$started" = 1 ] && [ "$committed" = 0 ]; then
    failed=0
    [ "$units" = keep ] || stop_units
    # A first install leaves nothing enabled behind.
    if [ "$units" = install ]; then
      "$systemctl" disable "$sys_unit" >/dev/null 2>&1
      "$systemctl" --global disable "$user_unit" >/dev/null 2>&1
    fi
    if [ "$backed_up" = 1 ]; then
      if [ -d "$old" ]; then rm -rf "$dest" && mv "$old" "$dest" || failed=1; else failed=1; fi
    elif [ "$swapped" = 1 ]; then
      rm -rf "$dest" || failed=1
    fi
    if [ "$units" != keep ]; then
      restore_unit "$unit1" 1 || failed=1
      restore_unit "$unit2" 2 || failed=1
      restore_unit "$unit3" 3 || failed=1
      restore_unit "$unit4" 4 || failed=1
      refresh_links
      if [ "$units" = restart ]; then start_units || failed=1; else "$systemctl" daemon-reload || failed=1; fi
    fi
    [ "$failed" = 0 ] || { printf '%s\n' "Update rollback failed" >&2; status=1; }
  fi
  if ! rm -rf "$new" ${work:+"$work"}; then
    if [ "$committed" = 1 ]; then echo UPDATE_CLEANUP_FAILED_AFTER_COMMIT; else status=1; fi
  fi
  exit "$status"
}
trap finish EXIT

# 1. A private, root-owned copy: nothing the user can change once it is checked.
work=$(mktemp -d /tmp/.vantorupdate-verified.XXXXXX) || fail "Failed to create the update folder"
chmod 0700 "$work" || fail "Failed to create the update folder"
if [ "$mode" = package ]; then
  [ -f "$src" ] && [ ! -L "$src" ] || fail "Update package is not a regular file"
  # One byte more than signed at most: a file swapped for an endless one cannot fill the disk.
  head -c "$((size + 1))" < "$src" > "$work/update.tar.zst" || fail "Failed to copy the update package"
  chmod 0400 "$work/update.tar.zst"
  [ "$(stat -c %s "$work/update.tar.zst")" = "$size" ] || fail "Update package size mismatch"
  digest=$(env -i /usr/bin/sha256sum "$work/update.tar.zst") || fail "Failed to hash the update package"
  [ "${digest%% *}" = "$sha" ] || fail "Update package SHA256 mismatch"
  mkdir -m 0700 "$work/unpacked" || fail "Failed to unpack the update package"
  env -i PATH="$PATH" tar --zstd -x --no-same-owner -f "$work/update.tar.zst" -C "$work/unpacked" ||
    fail "Failed to unpack the update package"
  tree=
  if [ -f "$work/unpacked/app-id" ]; then
    tree=$work/unpacked
  else
    for dir in "$work/unpacked"/*; do
      if [ -d "$dir" ] && [ ! -L "$dir" ] && [ -f "$dir/app-id" ]; then tree=$dir; break; fi
    done
  fi
  [ -n "$tree" ] || fail "The update package does not contain an application tree"
else
  [ -d "$src" ] || fail "Update source is not a folder"
  tree=$work/tree
  cp -R -- "$src" "$tree" || fail "Failed to copy the application tree"
fi
chown -R 0:0 "$tree" && chmod -R go-w "$tree" || fail "Failed to take over the application tree"

# 2. The same application as the one installed.
[ -f "$tree/app-id" ] && [ ! -L "$tree/app-id" ] && [ "$(cat "$tree/app-id")" = "$app_id" ] ||
  fail "Update app id mismatch"
if [ -e "$dest" ]; then
  [ -f "$dest/app-id" ] && [ "$(cat "$dest/app-id")" = "$app_id" ] || fail "Installed app id mismatch"
fi

# 3. Stage beside the installed tree, so that the swap is two renames on one file system.
rm -rf "$new" "$old" || fail "Failed to clear the staging folders"
cp -a -- "$tree" "$new" || fail "Failed to stage the new tree"
if [ "$units" != keep ]; then
  for i in 1 2 3 4; do
    eval "unit=\$unit$i"
    if [ -f "$unit" ]; then cp -p "$unit" "$work/unit$i" || fail "Failed to back up $unit"; fi
  done
fi

started=1
[ "$units" = restart ] && stop_units
# Every other process running from the installed tree ends; the caller stays, and so does the
# privacy watchdog, which puts the screen and the input devices back once its server has gone.
for proc in /proc/[0-9]*; do
  pid=${proc#/proc/}
  [ "$pid" = "$cur_pid" ] || [ "$pid" = "$$" ] && continue
  case "$(readlink "$proc/exe" 2>/dev/null)" in
    "$dest"/vantor-privacy-watchdog) ;;
    "$dest"/*) kill -9 "$pid" 2>/dev/null ;;
  esac
done
if [ -e "$dest" ]; then mv "$dest" "$old" || fail "Failed to move the installed tree away"; backed_up=1; fi
mv "$new" "$dest" || fail "Failed to move the new tree in"
swapped=1

if [ "$units" = install ]; then
  /bin/sh -c "$install_script" sh "$@" || fail "Failed to install the units"
  start_units || fail "Failed to start the units"
elif [ "$units" = restart ]; then
  write_unit "$unit1" "$text1" && write_unit "$unit2" "$text2" && write_unit "$unit3" "$text3" &&
    write_unit "$unit4" "$text4" || fail "Failed to write the units"
  refresh_links
  start_units || fail "Failed to restart the units"
fi
if [ "$units" != keep ]; then
  ready=0 i=0
  while [ "$i" -lt "$attempts" ]; do
    if listening "$service_sock" && { [ -z "$user" ] || listening "$user_sock"; }; then ready=1; break; fi
    i=$((i + 1))
    sleep 1
  done
  [ "$ready" = 1 ] || fail "The updated service did not start"
fi

committed=1
rm -rf "$old" || echo UPDATE_CLEANUP_FAILED_AFTER_COMMIT
exit 0
)sh";

}  // namespace

std::string_view update_script() { return kUpdateScript; }

}  // namespace vantor::platform
