#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from the built tree,
# checked by lintian and by the desktop-entry and AppStream validators, then
# unpacked into a temporary root (never installed). The unpacked console is
# started through bin/tandemio-console under an X server and a session bus of
# its own, from a program folder that is read-only and holds a pending
# replacement of the resource library that it cannot apply: the sign-in
# dialog must appear, Escape must end the console with status 0, and every
# file of the package must be unchanged afterwards.
#
# usage: package_test.sh BUILD_DIR VERSION
# Exit status 0: passed; 1: failed; 77: skipped (a tool is missing).
# PACKAGE_KEEP=1 keeps the scratch folder after a pass too.
set -euo pipefail

readonly skip_status=77
script=$(realpath "$0")

skip() {
    echo "SKIP: $*"
    exit "$skip_status"
}

fail() {
    echo "FAIL: $*"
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

# --- Inside a private mount namespace: the unpacked console -----------------
run_unpacked() {
    local work=$1
    local root=$work/root
    local program_dir=$root/usr/lib/tandemio-console
    xvfb_pid='' session_pid=''
    # shellcheck disable=SC2317  # runs from the trap
    stop_all() {
        local pid
        for pid in $session_pid $xvfb_pid; do
            kill "$pid" 2>/dev/null || continue
            for _ in $(seq 1 30); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL "$pid" 2>/dev/null || true
        done
        wait 2>/dev/null || true
    }
    trap stop_all EXIT

    # A replacement library waiting beside the old one; the folder is then
    # made read-only, so start-up can neither delete the old one nor rename
    # the new one into place.
    printf 'not a library\n' >"$program_dir/ConsoleRes.dll_"
    mount --bind "$program_dir" "$program_dir"
    mount -o remount,bind,ro "$program_dir"
    if touch "$program_dir/probe" 2>/dev/null; then
        fail "the program folder could not be made read-only"
    fi

    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_for 10 "X server" test -s "$work/display"
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY

    mkdir -m 700 "$work/runtime"
    (
        unset TANDEMIO_REGISTRY http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
        export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
        export XDG_RUNTIME_DIR="$work/runtime" GSETTINGS_BACKEND=memory QT_QPA_PLATFORM=xcb
        cd "$work"
        status=0
        dbus-run-session -- "$root/usr/bin/tandemio-console" >"$work/console.log" 2>&1 || status=$?
        echo "$status" >"$work/console.status"
    ) &
    session_pid=$!

    # shellcheck disable=SC2317  # called through wait_for
    sign_in_shown() { xdotool search --onlyvisible --name '^Tandemio Console$' >/dev/null 2>&1; }
    wait_for 30 "sign-in dialog from the unpacked console" sign_in_shown
    local window pid
    window=$(xdotool search --onlyvisible --name '^Tandemio Console$' | head -n 1)
    pid=$(xdotool getwindowpid "$window")
    [ "$(readlink "/proc/$pid/exe")" = "$program_dir/tandemio-console" ] ||
        fail "the console runs $(readlink "/proc/$pid/exe"), not the unpacked one"
    [ "$(readlink "/proc/$pid/cwd")" = "$program_dir" ] ||
        fail "the console's current folder is $(readlink "/proc/$pid/cwd"), not its program folder"
    echo "sign-in dialog shown by the unpacked console (pid $pid)"

    xdotool windowfocus --sync "$window" 2>/dev/null || true
    sleep 0.3
    xdotool key Escape
    wait_for 15 "end of the console after Escape" test -s "$work/console.status"
    session_pid=''
    [ "$(cat "$work/console.status")" -eq 0 ] ||
        fail "the console ended with status $(cat "$work/console.status"): $(cat "$work/console.log")"

    [ -f "$program_dir/ConsoleRes.dll_" ] || fail "the pending replacement went"
    (cd "$root" && md5sum --check --quiet "$work/control/md5sums") ||
        fail "files of the package changed while the console ran"
    [ -f "$work/config/tandemio/registry.sqlite" ] ||
        fail "the console kept its settings somewhere other than the user's folder"
}

if [ "${1:-}" = "--run-unpacked" ]; then
    run_unpacked "$2"
    exit 0
fi

# --- Outside: make, check and unpack the package ------------------------------
build_dir=$(cd "${1:?usage: $0 BUILD_DIR VERSION}" && pwd)
version=${2:?usage: $0 BUILD_DIR VERSION}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli Xvfb xdotool \
    dbus-run-session unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/console-package.XXXXXX")
passed=0
# shellcheck disable=SC2317  # runs from the trap
cleanup() {
    if [ "$passed" -eq 1 ] && [ -z "${PACKAGE_KEEP:-}" ]; then
        rm -rf "$work"
    else
        echo "scratch folder kept in $work"
    fi
}
trap cleanup EXIT
started=$SECONDS

cpack -G DEB -B "$work/package" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
deb=$work/package/tandemio-console_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made $(ls "$work/package"), not $(basename "$deb")"
echo "package built in $((SECONDS - started)) s"

# Dependencies come from the shared libraries the programs use, plus the web
# view's helper process, which is only started at run time.
depends=$(dpkg-deb --field "$deb" Depends)
for package in libc6 libqt6widgets6 libqt6webenginewidgets6 libqt6webenginecore6-bin libsqlite3-0 \
    libcurl4 libpacparser1; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
        fail "Depends lacks $package: $depends"
done

lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(grep -v '^running with root' "$work/lintian.log")"

dpkg-deb --extract "$deb" "$work/root"
dpkg-deb --control "$deb" "$work/control"
root=$work/root
expected=(
    usr/lib/tandemio-console/tandemio-console usr/lib/tandemio-console/ConsoleRes.dll
    usr/lib/tandemio-console/pacworker usr/lib/tandemio-console/VelmorViewer.exe
    usr/share/applications/tandemio-console.desktop
    usr/share/metainfo/org.tandemio.Console.metainfo.xml
    usr/share/man/man1/tandemio-console.1.gz usr/share/doc/tandemio-console/copyright
    usr/share/icons/hicolor/scalable/apps/tandemio-console.svg
)
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done
[ "$(readlink "$root/usr/bin/tandemio-console")" = ../lib/tandemio-console/tandemio-console ] ||
    fail "/usr/bin/tandemio-console is not a relative link to the program folder"
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/tandemio-console.png
    [[ "$(file --brief "$icon")" == "PNG image data, $size x $size,"* ]] ||
        fail "the ${size}px icon is $(file --brief "$icon" 2>&1)"
done

desktop=$root/usr/share/applications/tandemio-console.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'MimeType=x-scheme-handler/tandemio;' "$desktop" ||
    fail "the desktop entry does not handle tandemio: URIs"
grep -qx 'Exec=tandemio-console %u' "$desktop" ||
    fail "the desktop entry does not pass the URI to the console"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tandemio.Console.metainfo.xml" ||
    fail "appstreamcli refuses the metainfo"
echo "package checked in $((SECONDS - started)) s"

if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --mount)
else
    namespace=(unshare --user --map-root-user --mount)
fi
"${namespace[@]}" true 2>/dev/null ||
    skip "cannot make a private mount namespace here (${namespace[*]} failed)"
"${namespace[@]}" bash "$script" --run-unpacked "$work"

passed=1
echo "PASS: package built, validated and run unpacked in $((SECONDS - started)) s"
