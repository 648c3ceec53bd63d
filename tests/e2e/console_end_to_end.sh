#!/usr/bin/env bash
# The built console used as a person would use it, against the development
# relay: under an X server of its own and inside a private network namespace
# (the console always connects to 127.0.0.1 port 443), it types the
# credentials into the sign-in dialog, waits for a customer to come online by
# schedule and another by the relay's operator interface, double-clicks the
# row that just turned Online, checks the arguments the stand-in viewer
# recorded, sends the relay's forced exit, dismisses the notice with Enter and
# checks that the console ends with status 0.
#
# usage: console_end_to_end.sh BIN_DIR [RELAY_CONFIG]
# Exit status 0: passed; 1: failed; 77: skipped (no namespace, no tools).
# E2E_KEEP=1 keeps the scratch folder (logs, screenshots) after a pass too.
set -euo pipefail

readonly skip_status=77
bin_dir=$(cd "${1:?usage: $0 BIN_DIR [RELAY_CONFIG]}" && pwd)
config=$(realpath "${2:-$(dirname "$0")/e2e-relay.json}")
script=$(realpath "$0")

skip() {
    echo "SKIP: $*"
    exit "$skip_status"
}

# --- A private network namespace, so port 443 on loopback is ours ----------
if [ -z "${E2E_IN_NAMESPACE:-}" ]; then
    for tool in unshare ip Xvfb xdotool python3; do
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
    E2E_IN_NAMESPACE=1 exec "${namespace[@]}" bash "$script" "$bin_dir" "$config"
fi
ip link set lo up

for program in tandemio-console tandemio-relay VelmorViewer.exe ConsoleRes.dll; do
    [ -e "$bin_dir/$program" ] || { echo "FAIL: $bin_dir/$program is not built"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/console-e2e.XXXXXX")
xvfb_pid='' relay_pid='' console_pid=''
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

cleanup() {
    stop_process "$console_pid"
    stop_process "$relay_pid"
    stop_process "$xvfb_pid"
    wait 2>/dev/null || true
    if [ "$passed" -eq 1 ] && [ -z "${E2E_KEEP:-}" ]; then
        rm -rf "$work"
    else
        echo "logs and screenshots kept in $work"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $* (after $((SECONDS - started)) s)"
    if [ -n "${DISPLAY:-}" ]; then
        import -window root "$work/failure.png" 2>/dev/null || true
    fi
    echo "--- relay log"
    tail -n 40 "$work/relay.log" 2>/dev/null || true
    echo "--- console output"
    grep -v '^  \*\|^$' "$work/console.log" 2>/dev/null | tail -n 20 || true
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

# Sends one operator command on the relay's socket and prints the reply.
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

relay_log_has() { grep -qF -- "$1" "$work/relay.log"; }
file_has_line() { [ -f "$1" ] && grep -qx -- "$2" "$1"; }
console_ended() { [ -f "$work/console.status" ]; }

# Visible top-level windows titled like the console, widest first.
console_windows() {
    local window
    for window in $(xdotool search --onlyvisible --name '^Tandemio Console$' 2>/dev/null); do
        echo "$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { split($2, size, "x"); print size[1] }') $window"
    done | sort -rn | awk '{ print $2 }'
}
# The console dialog is far wider than the sign-in dialog.
console_dialog_shown() {
    local window
    window=$(console_windows | head -n 1)
    [ -n "$window" ] || return 1
    [ "$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { split($2, size, "x"); print size[1] }')" -ge 600 ]
}

# --- X server ------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 10 "X server" test -s "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
echo "X server on $DISPLAY"

# --- Relay ---------------------------------------------------------------
"$bin_dir/tandemio-relay" --config "$config" --listen 127.0.0.1:443 --no-stdin \
    --operator-socket "$work/operator.sock" >"$work/relay.out" 2>"$work/relay.log" &
relay_pid=$!
wait_for 10 "operator socket from the relay" test -S "$work/operator.sock"

# --- Console, with scratch settings and a recording viewer ------------------
mkdir -m 700 "$work/runtime"
(
    unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY no_proxy NO_PROXY
    export TANDEMIO_REGISTRY="$work/registry.sqlite" TANDEMIO_VIEWER_RECORD="$work/viewer.txt"
    export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
    export XDG_STATE_HOME="$work/state"
    export XDG_RUNTIME_DIR="$work/runtime" GSETTINGS_BACKEND=memory QT_QPA_PLATFORM=xcb
    export QTWEBENGINE_CHROMIUM_FLAGS="--no-proxy-server --disable-background-networking --disable-gpu"
    "$bin_dir/tandemio-console" >"$work/console.log" 2>&1 &
    echo $! >"$work/console.pid"
    status=0
    wait $! || status=$?
    echo "$status" >"$work/console.status"
) &
wait_for 5 "console process" test -s "$work/console.pid"
console_pid=$(cat "$work/console.pid")

# --- Sign in by typing, as a person would -----------------------------------
console_window_shown() { [ -n "$(console_windows)" ]; }
wait_for 20 "sign-in dialog" console_window_shown
sign_in=$(console_windows | head -n 1)
xdotool windowfocus --sync "$sign_in" 2>/dev/null || true
sleep 0.3
xdotool type --delay 20 'tester'
xdotool key Tab
xdotool type --delay 20 'e2e&Pass=1'
xdotool key Return
wait_for 15 "sign-in at the relay" relay_log_has 'signed in as "tester"'
wait_for 30 "console dialog" console_dialog_shown
console_window=$(console_windows | head -n 1)
echo "signed in; console window $console_window after $((SECONDS - started)) s"

list=$(operator list)
entry_id() { awk -v code="$1" '$1 == "entry" && $4 == code { print $2 }' <<<"$list"; }
scheduled=$(entry_id 100001)
by_operator=$(entry_id 200002)
if [ -z "$scheduled" ] || [ -z "$by_operator" ]; then
    fail "the relay does not list both entries: $list"
fi

# The console sends an entry's details when it shows the entry Online.
wait_for 10 "details of the scheduled customer" relay_log_has "entry $scheduled: details"
reply=$(operator status "$by_operator" Online)
[[ $reply == ok* ]] || fail "operator status command refused: $reply"
wait_for 10 "details of the customer brought online" relay_log_has "entry $by_operator: details"
sleep 0.5

# --- Launch the viewer by double-clicking the row that just turned Online ----
# The entry the relay announced last is the top row. The offsets are those of
# the first row of the session list inside the console window (below its menu
# bar).
xdotool mousemove --window "$console_window" 57 141 click --repeat 2 --delay 80 1
wait_for 10 "viewer start recorded by the stand-in" file_has_line "$work/viewer.txt" '--'
expected=$(printf '%s\n' "$by_operator" '200002 b' --)
recorded=$(cat "$work/viewer.txt")
[ "$recorded" = "$expected" ] ||
    fail "viewer arguments differ; expected:"$'\n'"$expected"$'\n'"recorded:"$'\n'"$recorded"
wait_for 5 "viewer-started report at the relay" relay_log_has "entry $by_operator: viewer started"
echo "viewer started with the expected arguments after $((SECONDS - started)) s"

# --- Forced exit: a notice, Enter, status 0 ---------------------------------
before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)
reply=$(operator exit all)
[[ $reply == ok* ]] || fail "operator exit command refused: $reply"
new_window() {
    comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort) |
        head -n 1
}
notice_or_end() { console_ended || [ -n "$(new_window)" ]; }
wait_for 10 "notice after the forced exit" notice_or_end
if console_ended; then
    fail "the console ended (status $(cat "$work/console.status")) without showing the forced-exit notice"
fi
notice=$(new_window)
import -window "$notice" "$work/notice.png" 2>/dev/null || true
xdotool windowfocus --sync "$notice" 2>/dev/null || true
sleep 0.3
xdotool key Return
wait_for 10 "end of the console after the notice" console_ended
status=$(cat "$work/console.status")
[ "$status" -eq 0 ] || fail "the console ended with status $status after the forced exit"
console_pid=''

passed=1
echo "PASS: signed in, viewer launched, forced exit with status 0 in $((SECONDS - started)) s"
