#!/usr/bin/env bash
# Installs what is needed, builds, then runs the main job: a controlled side (Vantor --server)
# on a virtual display of its own, and a headless controlling session that dials it directly,
# logs in and reports once a second what it receives (frame rate, bytes per second, and the
# round trip of the controlled side's probe: the network's, not a screen-to-screen time).
#   scripts/demo.sh [seconds] [vp8|vp9|av1]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
seconds=${1:-10}
codec=${2:-vp9}
if [[ -z "${VANTOR_SKIP_INSTALL:-}" ]]; then "$root/scripts/install-deps.sh"; fi
"$root/scripts/build.sh" "$build"

work=$(mktemp -d)
xvfb_pid=""
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  if [[ -n "${VANTOR_KEEP_WORK:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A virtual display; Xvfb picks a free number and writes it to fd 3.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 +extension RANDR -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s "$work/displayfd" ]] && break; sleep 0.1; done
display=":$(head -n1 "$work/displayfd")"
echo "virtual display $display"

# The controlled side's own configuration: a random permanent password, direct access on a
# free port of this machine.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
export VANTOR_CONFIG_DIR="$work/server-config"
printf '%s\n' "$password" | "$build/tools/vantor_config" set-password
"$build/tools/vantor_config" set-option direct-server Y
"$build/tools/vantor_config" set-option direct-access-port "$port"

DISPLAY=$display XDG_STATE_HOME="$work/state" "$build/runner/Vantor" --server >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
echo "controlled side listening on 127.0.0.1:$port"

# The controlling side keeps its own configuration.
export VANTOR_CONFIG_DIR="$work/client-config"
printf '%s\n' "$password" |
  "$build/tools/vantor_headless_session" --seconds "$seconds" --codec "$codec" --draw "$display" "127.0.0.1:$port"
