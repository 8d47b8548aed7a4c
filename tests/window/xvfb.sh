# Starts a virtual X server of its own for a window test (Xvfb, which picks
# a free display and names it once it takes connections), and points
# DISPLAY at it. Sourced; bash. start_xvfb FOLDER [WIDTHxHEIGHT]: FOLDER is the test's own
# (the display's name and Xvfb's log go there), the screen 1024x768 unless
# given; sets `xvfb` to its process,
# which the caller ends (stop_xvfb). Fails, with Xvfb's log, when it does not
# start within 10 seconds.
start_xvfb() {
    local folder=$1 screen=${2:-1024x768}
    command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is missing (scripts/deps.sh, TEST_PACKAGES)" >&2; return 1; }
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.log" &
    xvfb=$!
    for _ in $(seq 100); do
        [[ -s $folder/display ]] && break
        sleep 0.1
    done
    if [[ ! -s $folder/display ]]; then
        cat "$folder/xvfb.log" >&2
        echo "FAIL: Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=:$(cat "$folder/display")
    unset WAYLAND_DISPLAY
}

stop_xvfb() {
    if [[ -n ${xvfb:-} ]]; then
        kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    fi
    xvfb=
}
