#!/usr/bin/env bash
# What Orca, the desktop's screen reader, says while the Qt window is worked
# by its keys (orca_form1.py): under a virtual X server with a window
# manager (which makes the window active, so that it takes the keys), in a
# D-Bus session of its own with the accessibility bus started, on a copy of
# the sample project, started from the folder that holds main.htm.
#
# Usage: orca_test.sh <deriveriz> <sample-project>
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
for tool in openbox dbus-run-session dbus-send /usr/bin/orca "$launcher"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh, TEST_PACKAGES)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing (scripts/deps.sh, TEST_PACKAGES)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-orca.XXXXXX")
xvfb= wm=
stop() {
    [[ -n $wm ]] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    stop_xvfb
    rm -rf "$tmp"
}
trap stop EXIT

cp -a "$sample/." "$tmp/"
mark=
LC_ALL=C grep -q '[^ -~]' <<<"$tmp" && mark=$'\xEF\xBB\xBF'
printf '%s%s\r\n' "$mark" "$tmp/project" >"$tmp/work/deriveriz.ini"
# Orca keeps its settings in the home folder: a fresh one, so that the
# test hears what Orca says out of the box.
mkdir -m 700 "$tmp/runtime" "$tmp/home"
# The window opens the project file with xdg-open, found in PATH: this one
# finds no program for it, as xdg-open says on a desktop without one, so that
# the box that tells it follows the run wherever the test runs.
mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 3\n' >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
export PATH=$tmp/bin:$PATH

start_xvfb "$tmp" || exit 1

export XDG_RUNTIME_DIR=$tmp/runtime HOME=$tmp/home GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=0 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Orca's own words (key names, roles) in English, the window's in Russian.
export LANG=C.UTF-8 LANGUAGE=en
unset QT_SCALE_FACTOR LC_ALL
openbox >"$tmp/openbox.log" 2>&1 &
wm=$!

dbus-run-session -- bash -c '
    set -u
    launcher=$1 script=$2 deriveriz=$3 tmp=$4
    "$launcher" --launch-immediately >"$tmp/launcher.log" 2>&1 &
    bus=$!
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
        sleep 0.1
    done
    status=0
    /usr/bin/python3 "$script" "$deriveriz" "$tmp" || status=$?
    kill "$bus" 2>/dev/null
    exit "$status"
' orca "$launcher" "$here/orca_form1.py" "$deriveriz" "$tmp"
