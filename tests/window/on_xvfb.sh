#!/usr/bin/env bash
# Runs a program on a virtual X server of its own (xvfb.sh), so that it meets
# what only a real X display has, such as the selection. With
# DERIVERIZ_XVFB_SCREEN (WIDTHxHEIGHT) the screen is that size; with
# DERIVERIZ_XVFB_WM=1 a window manager (openbox) frames the windows.
# Usage: on_xvfb.sh PROGRAM [ARGUMENT...]
set -euo pipefail
. "$(dirname "$0")/xvfb.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-xvfb.XXXXXX")
xvfb= wm=
stop() {
    [[ -n $wm ]] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    stop_xvfb
    rm -rf "$tmp"
}
trap stop EXIT
start_xvfb "$tmp" "${DERIVERIZ_XVFB_SCREEN:-}"
if [[ ${DERIVERIZ_XVFB_WM:-} == 1 ]]; then
    command -v openbox >/dev/null || { echo "FAIL: openbox is missing (scripts/deps.sh, TEST_PACKAGES)" >&2; exit 1; }
    openbox >"$tmp/openbox.log" 2>&1 &
    wm=$!
fi
"$@"
