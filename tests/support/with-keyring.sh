#!/usr/bin/env bash
# Runs a command on a session bus of its own that starts no services by
# itself, with GNOME Keyring's Secret Service on it and its login keyring
# unlocked, kept in a throw-away folder; or, with --no-keyring, with no Secret
# Service at all. The real keyring of the user is never reached.
#
# usage: with-keyring.sh [--no-keyring] COMMAND [ARGUMENT...]
# Exit status: the command's; 77 when a tool is missing.
set -euo pipefail

keyring=1
if [ "${1:-}" = --no-keyring ]; then
    keyring=0
    shift
fi
for tool in dbus-daemon gdbus $([ "$keyring" -eq 1 ] && echo gnome-keyring-daemon); do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
        exit 77
    }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/keyring-test.XXXXXX")
bus_pid='' keyring_pid=''
# shellcheck disable=SC2317  # runs from the trap
stop_all() {
    local pid
    for pid in $keyring_pid $bus_pid; do
        if kill "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$scratch"
}
trap stop_all EXIT

mkdir -m 700 "$scratch/runtime" "$scratch/data"
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$scratch/bus.conf" --nofork --nopidfile >"$scratch/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 1 100); do
    [ -S "$scratch/bus" ] && break
    sleep 0.05
done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"

if [ "$keyring" -eq 1 ]; then
    # A new login keyring is made with the password given on standard input.
    printf 'keyring-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$scratch/keyring.log" 2>&1 &
    keyring_pid=$!
    owned() {
        [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null)" = "(true,)" ]
    }
    for _ in $(seq 1 100); do
        owned && break
        sleep 0.05
    done
    owned || { echo "gnome-keyring-daemon did not start:"; cat "$scratch/keyring.log"; exit 1; }
fi

status=0
"$@" || status=$?
exit "$status"
