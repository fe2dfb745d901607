#!/usr/bin/env bash
# Sourced by the test scripts: starts what the tests need and exports where to find it.
#   XDG_RUNTIME_DIR  a 0700 runtime folder (created when unset)
#   DISPLAY          an Xvfb server (1920x1080, RandR on)
#   PULSE_SERVER     a PulseAudio daemon with a null sink
# Run as root, it also makes sure the test users ipc-a and ipc-b exist (normal users without a
# home or a login shell), for the tests of the per-user socket and peer rules, and vantor-desk,
# the desktop user of the end-to-end peers that run their own connection manager; tests that
# need them skip or fail with a clear message when they are missing.
# Everything started here is stopped by vantor_stop_services (installed as an EXIT trap).

vantor_started_pids=()

vantor_stop_services() {
  for pid in "${vantor_started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${vantor_started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

vantor_ensure_test_users() {
  [ "$(id -u)" = 0 ] || return 0
  command -v useradd >/dev/null || return 0
  # Several test scripts may start at once: one at a time edits the user database.
  (
    flock 9
    for user in ipc-a ipc-b vantor-desk; do
      id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /usr/sbin/nologin "$user" || true
    done
  ) 9>/run/vantor-test-users.lock
}

vantor_start_services() {
  vantor_ensure_test_users
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR
    XDG_RUNTIME_DIR=$(mktemp -d /tmp/vantor-runtime.XXXXXX)
  fi
  chmod 0700 "$XDG_RUNTIME_DIR"

  if [ -z "${DISPLAY:-}" ]; then
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1920x1080x24 +extension RANDR -nolisten tcp >/dev/null 2>&1 &
    vantor_started_pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi

  if [ -z "${PULSE_SERVER:-}" ] && command -v pulseaudio >/dev/null; then
    local dir="$XDG_RUNTIME_DIR/pulse"
    mkdir -p "$dir"
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      --load="module-null-sink sink_name=vantor_null rate=48000" \
      --load="module-always-sink" >"$dir/log" 2>&1 &
    vantor_started_pids+=($!)
    export PULSE_SERVER="unix:$dir/native"
    for _ in $(seq 50); do [ -S "$dir/native" ] && break; sleep 0.1; done
  fi
}
