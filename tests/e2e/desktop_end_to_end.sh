#!/usr/bin/env bash
# The built console on a Linux desktop, against the development relay: a
# session bus and a display server of its own (Xvfb, or weston headless with
# no X display at all) inside a private network namespace (the console always
# connects to 127.0.0.1 port 443). It checks that
#   - the running console owns org.tandemio.Console and refuses an access-code
#     request while it is not signed in;
#   - a web page's tandemio: link, opened with `gio open`, starts the console
#     again through its desktop entry (packaging/); that second start hands
#     the URI to the running console, which signs in with its token, and
#     exits with status 0;
#   - every state change is signalled (gdbus monitor);
#   - `gdbus call ... RequestAccessCode` returns the number of the code the
#     relay made for that request;
#   - second starts while signed in, with a URI and a stray argument (noted
#     in one line) or without any, exit 0 and leave the session alone;
#   - on Wayland, the console's windows were made and it said nothing about a
#     missing X display.
#
# usage: desktop_end_to_end.sh BIN_DIR x11|wayland [RELAY_CONFIG]
# Exit status 0: passed; 1: failed; 77: skipped (no namespace, no tools).
# E2E_KEEP=1 keeps the scratch folder (logs) after a pass too.
set -euo pipefail

readonly skip_status=77
bin_dir=$(cd "${1:?usage: $0 BIN_DIR x11|wayland [RELAY_CONFIG]}" && pwd)
platform=${2:?usage: $0 BIN_DIR x11|wayland [RELAY_CONFIG]}
config=$(realpath "${3:-$(dirname "$0")/desktop-relay.json}")
script=$(realpath "$0")
support=$(realpath "$(dirname "$0")/../support")
packaging=$(realpath "$(dirname "$0")/../../packaging")

skip() {
    echo "SKIP: $*"
    exit "$skip_status"
}

case $platform in
    x11) display_tools=(Xvfb xdotool) ;;
    wayland) display_tools=(weston) ;;
    *) echo "unknown platform $platform"; exit 1 ;;
esac

# --- A private network namespace, so port 443 on loopback is ours ----------
if [ -z "${E2E_IN_NAMESPACE:-}" ]; then
    for tool in unshare ip dbus-daemon gdbus gio update-desktop-database python3 \
        "${display_tools[@]}"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
    done
    if [ "$(id -u)" -eq 0 ]; then
        namespace=(unshare --net)
    else
        namespace=(unshare --user --map-root-user --net)
    fi
    if ! "${namespace[@]}" ip link set lo up 2>/dev/null; then
        skip "cannot make a private network namespace here (${namespace[*]} failed)"
    fi
    E2E_IN_NAMESPACE=1 exec "${namespace[@]}" bash "$script" "$bin_dir" "$platform" "$config"
fi
ip link set lo up

# --- Inside a display server (weston runs this script again as its client) --
if [ "$platform" = wayland ] && [ -z "${E2E_IN_COMPOSITOR:-}" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/console-desktop.XXXXXX")
    export E2E_IN_COMPOSITOR=1 E2E_WORK=$work WESTON_LOG=$work/weston.log
    exec bash "$support/with-weston.sh" bash "$script" "$bin_dir" "$platform" "$config"
fi
work=${E2E_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/console-desktop.XXXXXX")}

xvfb_pid='' bus_pid='' relay_pid='' console_pid='' monitor_pid=''
started=$SECONDS
passed=0

stop_process() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 30); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# shellcheck disable=SC2317  # runs from the trap
cleanup() {
    stop_process "$monitor_pid"
    stop_process "$console_pid"
    stop_process "$relay_pid"
    stop_process "$bus_pid"
    stop_process "$xvfb_pid"
    wait 2>/dev/null || true
    if [ "$passed" -eq 1 ] && [ -z "${E2E_KEEP:-}" ]; then
        rm -rf "$work"
    else
        echo "logs kept in $work"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL ($platform): $* (after $((SECONDS - started)) s)"
    echo "--- relay log"
    tail -n 20 "$work/relay.log" 2>/dev/null || true
    local log
    for log in "$work"/console*.log; do
        echo "--- $(basename "$log")"
        tail -n 20 "$log"
    done
    exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $seconds s"
        sleep 0.1
    done
}

relay_log_has() { grep -qF -- "$1" "$work/relay.log"; }
console_ended() { [ -f "$work/console.status" ]; }
console_bus() {
    gdbus call --session --dest org.tandemio.Console --object-path /org/tandemio/Console \
        --method "org.tandemio.Console1.$1" "${@:2}"
}
name_owned() {
    [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.tandemio.Console 2>/dev/null)" = "(true,)" ]
}
operator() {
    python3 - "$work/operator.sock" "$*" <<'EOF'
import socket, sys
client = socket.socket(socket.AF_UNIX)
client.settimeout(5)
client.connect(sys.argv[1])
client.sendall(sys.argv[2].encode() + b"\n")
reply = client.recv(65536)
client.settimeout(0.3)
try:
    while chunk := client.recv(65536):
        reply += chunk
except TimeoutError:
    pass
sys.stdout.write(reply.decode())
EOF
}

# Runs one more start of the console (bounded) and leaves its status in
# $second_status and its output in console-N.log.
starts=1
second_start() {
    starts=$((starts + 1))
    second_status=0
    timeout 30 "$bin_dir/tandemio-console" "$@" >"$work/console-$starts.log" 2>&1 ||
        second_status=$?
}

# --- Display, session bus, relay -------------------------------------------
if [ "$platform" = x11 ]; then
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_for 10 "X server" test -s "$work/display"
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY QT_QPA_PLATFORM=xcb
fi
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" \
    >"$work/bus.log" 2>&1 &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
wait_for 10 "session bus" test -S "$work/bus"

"$bin_dir/tandemio-relay" --config "$config" --listen 127.0.0.1:443 --no-stdin \
    --operator-socket "$work/operator.sock" >"$work/relay.out" 2>"$work/relay.log" &
relay_pid=$!
wait_for 10 "operator socket from the relay" test -S "$work/operator.sock"

unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY no_proxy NO_PROXY
mkdir -p "$work/config"
export TANDEMIO_REGISTRY="$work/registry.sqlite" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
export GSETTINGS_BACKEND=memory
export QTWEBENGINE_CHROMIUM_FLAGS="--no-proxy-server --disable-background-networking --disable-gpu"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime"
fi

# --- The first console, at its sign-in dialog --------------------------------
(
    "$bin_dir/tandemio-console" >"$work/console-1.log" 2>&1 &
    echo $! >"$work/console.pid"
    status=0
    wait $! || status=$?
    echo "$status" >"$work/console.status"
) &
wait_for 5 "console process" test -s "$work/console.pid"
console_pid=$(cat "$work/console.pid")
wait_for 20 "org.tandemio.Console on the session bus" name_owned

gdbus monitor --session --dest org.tandemio.Console >"$work/signals.log" 2>&1 &
monitor_pid=$!

if reply=$(console_bus RequestAccessCode 2>&1); then
    fail "an access code was handed out before sign-in: $reply"
fi
[[ $reply == *org.tandemio.Console1.Error.NotSignedIn* ]] ||
    fail "unexpected answer to an access-code request before sign-in: $reply"

# --- A web page's link starts the console again, which hands the URI over ------
# The desktop finds the handler of tandemio: links in the desktop entry; the
# entry's tandemio-console is a shim that records the start's exit status.
mkdir -p "$work/share/applications" "$work/shim"
cp "$packaging/tandemio-console.desktop" "$work/share/applications/"
update-desktop-database "$work/share/applications"
cat >"$work/shim/tandemio-console" <<SHIM
#!/bin/sh
status=0
"$bin_dir/tandemio-console" "\$@" >"$work/console-linked.log" 2>&1 || status=\$?
echo "\$status" >"$work/linked.status"
SHIM
chmod +x "$work/shim/tandemio-console"
XDG_DATA_DIRS="$work/share" PATH="$work/shim:$PATH" \
    gio open 'tandemio://signin?access=E2E%2DTOKEN%2D0001' >"$work/gio.log" 2>&1 ||
    fail "gio open found no handler for the link: $(cat "$work/gio.log")"
wait_for 20 "end of the start made by the link" test -s "$work/linked.status"
[ "$(cat "$work/linked.status")" -eq 0 ] ||
    fail "the start made by the link ended with status $(cat "$work/linked.status")"
wait_for 20 "sign-in with the handed-over token" relay_log_has 'signed in as "tester"'
console_ended && fail "the first console ended (status $(cat "$work/console.status"))"
echo "signed in through the link's URI, handed over by a second start, after $((SECONDS - started)) s"

signalled() { grep -q "SessionStateChanged ('100001', 'Online')" "$work/signals.log"; }
wait_for 10 "SessionStateChanged signal for the entry turning Online" signalled

# --- An access code for another program ---------------------------------------
reply=$(console_bus RequestAccessCode 2>&1) || fail "RequestAccessCode failed: $reply"
[[ $reply =~ ^\((int32 )?([0-9]+),\)$ ]] || fail "unexpected RequestAccessCode reply: $reply"
number=${BASH_REMATCH[2]}
code=$(sed -n 's/.*: session added \([0-9]*\)$/\1/p' "$work/relay.log" | tail -n 1)
[ -n "$code" ] || fail "the relay made no code for the request"
[ "$((10#$code))" -eq "$number" ] || fail "RequestAccessCode returned $number for the code $code"
echo "RequestAccessCode returned $number, the relay's new code $code"

# --- Second starts while signed in: the session stays as it is -----------------
second_start 'tandemio:signin?access=E2E-TOKEN-0001' --stray
[ "$second_status" -eq 0 ] || fail "the start with a URI ended with status $second_status"
if [ "$(wc -l <"$work/console-$starts.log")" -ne 1 ] ||
    ! grep -qF '"--stray"' "$work/console-$starts.log"; then
    fail "the second start did not note the ignored argument in one line"
fi
second_start
[ "$second_status" -eq 0 ] || fail "the start without a URI ended with status $second_status"
consoles=$(operator list | grep -c '^console' || true)
[ "$consoles" -eq 1 ] || fail "the relay sees $consoles consoles, not 1: $(operator list)"
[ "$(grep -c 'signed in as' "$work/relay.log")" -eq 1 ] || fail "the console signed in again"
console_ended && fail "the first console ended (status $(cat "$work/console.status"))"

if [ "$platform" = wayland ]; then
    [ -z "${DISPLAY:-}" ] || fail "an X display is set under Wayland"
    titles=$(grep -c 'xdg_toplevel@[0-9]*\.set_title("Tandemio Console")' "$WESTON_LOG" || true)
    [ "$titles" -ge 2 ] || fail "weston saw $titles console windows, not the sign-in dialog and the console"
    if grep -iE 'xcb|x11|display' "$work"/console-*.log; then
        fail "the console complained about X11 under Wayland"
    fi
fi

passed=1
echo "PASS ($platform): bus name, URI hand-over by a second start, signals and RequestAccessCode in $((SECONDS - started)) s"
