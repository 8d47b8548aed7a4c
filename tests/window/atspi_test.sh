#!/usr/bin/env bash
# The Qt window read and worked through the desktop's accessibility bus, as
# a screen reader does (atspi_form1.py): under a virtual X server, in a
# D-Bus session of its own with the accessibility bus started, on a copy of
# the sample project, started from the folder that holds main.htm.
#
# Usage: atspi_test.sh <deriveriz> <sample-project>
# Run as root, it needs chattr (e2fsprogs) for a file that root may not write.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

deriveriz=$(realpath "$1")
sample=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb.sh"
launcher=/usr/libexec/at-spi-bus-launcher
for tool in dbus-run-session dbus-send "$launcher"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh, TEST_PACKAGES)"
done
# pyatspi is a package of the system's python3, not of another python on PATH.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing (scripts/deps.sh, TEST_PACKAGES)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-atspi.XXXXXX")
xvfb=
stop() {
    stop_xvfb
    chattr -i "$tmp/project/Table of Contents.hhc" 2>/dev/null
    rm -rf "$tmp"
}
trap stop EXIT

cp -a "$sample/." "$tmp/"
mark=
LC_ALL=C grep -q '[^ -~]' <<<"$tmp" && mark=$'\xEF\xBB\xBF'
printf '%s%s\r\n' "$mark" "$tmp/project" >"$tmp/work/deriveriz.ini"
mkdir -m 700 "$tmp/runtime"

start_xvfb "$tmp" || exit 1

export XDG_RUNTIME_DIR=$tmp/runtime GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=0 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_SCALE_FACTOR

dbus-run-session -- bash -c '
    set -u
    launcher=$1 deriveriz=$2 script=$3 tmp=$4
    "$launcher" --launch-immediately >"$tmp/launcher.log" 2>&1 &
    bus=$!
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
        sleep 0.1
    done
    (cd "$tmp/work" && exec "$deriveriz") >"$tmp/window.log" 2>&1 &
    window=$!
    status=0
    /usr/bin/python3 "$script" "$tmp/project" || status=$?
    # Выход closes the window; one that stays open has failed anyway.
    for _ in $(seq 100); do
        kill -0 "$window" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$window" 2>/dev/null; then
        kill "$window"
        echo "FAIL: the window did not close on Выход" >&2
        status=1
    fi
    kill "$bus" 2>/dev/null
    if [[ $status -ne 0 ]]; then
        cat "$tmp/window.log" "$tmp/launcher.log" >&2
    fi
    exit "$status"
' atspi "$launcher" "$deriveriz" "$here/atspi_form1.py" "$tmp"

# What the window did, on the disk: the entries added, the pages copied.
grep -q 'rizad20\\rizad20\\index.htm' "$tmp/project/Table of Contents.hhc" || fail "the contents file was not updated"
[[ -f $tmp/project/rizad20/rizad20/frame/main.htm ]] || fail "the template page was not copied"
