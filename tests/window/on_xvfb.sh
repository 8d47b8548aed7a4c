#!/usr/bin/env bash
# Runs a program on a virtual X server of its own (Xvfb, which picks a free
# display), so that it meets what only a real X display has, such as the
# selection. Usage: on_xvfb.sh PROGRAM [ARGUMENT...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is missing (scripts/deps.sh, TEST_PACKAGES)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-xvfb.XXXXXX")
xvfb=
stop() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap stop EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [[ -s $tmp/display ]] && break
    sleep 0.1
done
[[ -s $tmp/display ]] || { cat "$tmp/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$tmp/display")
unset WAYLAND_DISPLAY
"$@"
