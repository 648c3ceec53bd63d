#!/usr/bin/env bash
# Runs a command as a client of a Wayland compositor of its own: weston with
# its headless back end on a socket in a private runtime folder, with no X
# display, and Qt's Wayland platform chosen. WESTON_LOG names a file that gets
# weston's log, protocol messages included.
#
# usage: with-weston.sh COMMAND [ARGUMENT...]
# Exit status: the command's; 77 when weston is not installed.
set -euo pipefail

command -v weston >/dev/null || {
    echo "SKIP: weston is not installed (scripts/install-deps installs it)"
    exit 77
}
runtime=$(mktemp -d "${TMPDIR:-/tmp}/weston-runtime.XXXXXX")
chmod 700 "$runtime"
log=${WESTON_LOG:-$runtime/weston.log}
weston_pid=''
# shellcheck disable=SC2317  # runs from the trap
stop_weston() {
    if [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null; then
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap stop_weston EXIT

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-test \
    --idle-time=0 --width=1280 --height=800 --logger-scopes=log,proto --log="$log" \
    </dev/null >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
    [ -S "$runtime/wayland-test" ] && break
    kill -0 "$weston_pid" 2>/dev/null || { echo "weston did not start:"; cat "$log"; exit 1; }
    sleep 0.1
done
[ -S "$runtime/wayland-test" ] || { echo "weston did not open its socket:"; cat "$log"; exit 1; }

status=0
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland \
    "$@" || status=$?
exit "$status"
