#!/usr/bin/env bash
# Runs a program on a virtual X server of its own (xvfb.sh), so that it meets
# what only a real X display has, such as the selection.
# Usage: on_xvfb.sh PROGRAM [ARGUMENT...]
set -euo pipefail
. "$(dirname "$0")/xvfb.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-xvfb.XXXXXX")
xvfb=
stop() {
    stop_xvfb
    rm -rf "$tmp"
}
trap stop EXIT
start_xvfb "$tmp"
"$@"
