#!/usr/bin/env bash
# The compile handler keeps the compiler's output in NAME.log beside the
# project by replacing that name: whatever NAME.log is (a link to a file
# elsewhere, a dangling link, a link to a folder, a hard link, a longer old
# log), what it pointed to stays byte for byte, and NAME.log ends as a
# regular file holding exactly this run's output. A stand-in for chmcmd
# makes the output known.
#
# Usage: compile_hhp_log.sh <deriveriz-compile-hhp>
set -euo pipefail

handler=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-hhp-log.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp"
# A copy that any user can run, wherever the checkout lies.
install -m 0755 "$handler" "$tmp/deriveriz-compile-hhp"
handler=$tmp/deriveriz-compile-hhp
mkdir "$tmp/bin"
cat >"$tmp/bin/chmcmd" <<'EOF'
#!/bin/sh
echo "compiling $1"
echo "a warning" >&2
echo "Writing CHM"
EOF
chmod 0755 "$tmp/bin" "$tmp/bin/chmcmd"
output=$'compiling ./rizad.hhp\na warning\nWriting CHM'
environment=(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tmp/bin:$PATH" TMPDIR="$tmp/spill")

failures=0
fail() {
    echo "FAIL [$label]: $*" >&2
    failures=$((failures + 1))
}

# What lies outside the project folder: the files a link may point at.
outside() {
    (cd "$root/outside" && find . -printf '%p %y %m %s\n' -type f -exec sha256sum {} + | sort)
}

# arrange: shell code run in the project folder before the handler.
# expect: where the log must end (project: NAME.log; spill: a file in TMPDIR).
run_case() {
    label=$1 arrange=$2 expect=${3:-project} user=${4:-}
    root=$tmp/$label
    mkdir -p "$root/project" "$root/outside/folder" "$tmp/spill"
    chmod -R 0755 "$root"
    chmod 1777 "$tmp/spill"
    printf 'victim\r\nbytes\0\xff\n' >"$root/outside/victim.txt"
    printf '[OPTIONS]\r\n' >"$root/project/rizad.hhp"
    (cd "$root/project" && eval "$arrange")
    local before
    before=$(outside)
    local status=0 out
    out=$(cd / && "${environment[@]}" ${user:+setpriv --reuid="$user" --regid="$user" --clear-groups} \
        sh -c 'umask 022; exec "$@"' sh "$handler" "$root/project/rizad.hhp" 2>&1) || status=$?
    [[ $status -eq 0 ]] || fail "the handler exited with $status: $out"
    [[ $out == "$output" ]] || fail "the handler printed '$out'"
    [[ $(outside) == "$before" ]] || fail "what lies outside changed:"$'\n'"$before"$'\n'"became"$'\n'"$(outside)"
    local log=$root/project/rizad.log
    if [[ $expect == project ]]; then
        if [[ -L $log || ! -f $log ]]; then
            fail "rizad.log is not a regular file: $(ls -ld "$log" 2>&1)"
        else
            [[ $(cat "$log") == "$output" ]] || fail "rizad.log holds '$(cat "$log")'"
            [[ $(stat -c %a "$log") == 644 ]] || fail "rizad.log has mode $(stat -c %a "$log")"
        fi
    else
        local spilled=("$tmp"/spill/deriveriz-compile.*)
        [[ -f ${spilled[0]} && $(cat "${spilled[0]}") == "$output" ]] ||
            fail "the log was not kept in the temporary folder: ${spilled[*]}"
        rm -f "${spilled[@]}"
    fi
    local left
    left=$(find "$root/project" -name '.deriveriz-log.*')
    [[ -z $left ]] || fail "temporary files left: $left"
}

run_case NoLog ':'
run_case OldLongerLog 'printf "%s\n" "an old log much longer than the new one, which must leave no tail" >rizad.log'
run_case LinkToAFile 'ln -s ../outside/victim.txt rizad.log'
run_case LinkByAbsolutePath 'ln -s "$root/outside/victim.txt" rizad.log'
run_case DanglingLink 'ln -s ../outside/created-by-the-log rizad.log'
run_case LinkToAFolder 'ln -s ../outside/folder rizad.log'
run_case HardLink 'ln ../outside/victim.txt rizad.log'
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null 2>&1; then
    # A project folder the user cannot write: the log goes to a temporary
    # file, and the link in the folder is left as it is.
    run_case FolderNotWritable 'ln -s ../outside/victim.txt rizad.log' spill 65534
    [[ -L $tmp/FolderNotWritable/project/rizad.log ]] || fail "the link in a folder the user cannot write was changed"
else
    echo "note: FolderNotWritable needs root and setpriv; not run"
fi

[[ $failures -eq 0 ]] || exit 1
echo "PASS: the compile handler replaces rizad.log and writes through nothing"
