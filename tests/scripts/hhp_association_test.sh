#!/usr/bin/env bash
# The association that scripts/run gives the window it starts
# (scripts/hhp_association.sh): the sample's rizad.hhp is of the HTML Help
# project type, whose default is the compile handler in the private
# folder, which xdg-open runs and which builds rizad.chm with its log; the
# user's own settings are untouched, and a choice made there for the type
# comes first. Exit 77 (skipped) without xdg-utils and mimetype.
#
# Usage: hhp_association_test.sh <source folder>
set -uo pipefail
source=$1
. "$source/scripts/sample_copy.sh"
. "$source/scripts/hhp_association.sh"

if ! command -v xdg-mime >/dev/null 2>&1 || ! command -v xdg-open >/dev/null 2>&1 ||
    ! command -v mimetype >/dev/null 2>&1; then
    echo "SKIP: xdg-utils or mimetype (libfile-mimeinfo-perl) is not installed"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

t=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-association-test.XXXXXX")
trap 'rm -rf "$t"' EXIT
mkdir -m 700 "$t/runtime" "$t/home"
# The user's own settings, with a choice for another type, and a desktop
# that xdg-utils handles itself (no desktop's own opener).
mkdir -p "$t/home/.config" "$t/home/.local/share/applications"
printf '[Default Applications]\ntext/plain=users-editor.desktop\n' >"$t/home/.config/mimeapps.list"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CONFIG_DIRS XDG_DATA_DIRS XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
    DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export HOME=$t/home XDG_RUNTIME_DIR=$t/runtime
before=$(cd "$HOME" && find . -printf '%p %s %T@\n' | sort && cat .config/mimeapps.list)

copy=$(sample_copy "$source/examples/sample-project") || { echo "FAIL: no copy of the sample" >&2; exit 1; }
folder=$(dirname "$copy")/deriveriz-desktop
hhp_association "$folder" "$source" || fail "no association made in $folder"
(
    use_hhp_association "$folder"
    project=$copy/project/rizad.hhp
    type=$(xdg-mime query filetype "$project")
    [[ $type == "$HHP_MIME_TYPE" ]] || fail "rizad.hhp is of the type '$type', not $HHP_MIME_TYPE"
    handler=$(xdg-mime query default "$HHP_MIME_TYPE")
    [[ $handler == deriveriz-compile-hhp.desktop ]] || fail "the default for $HHP_MIME_TYPE is '$handler'"
    desktop=$folder/data/applications/$handler
    exec_line=$(grep '^Exec=' "$desktop" 2>/dev/null)
    [[ $exec_line == "Exec=$folder/bin/deriveriz-compile-hhp %f" ]] ||
        fail "the handler's command is '$exec_line', not the handler in the private folder"
    cmp -s "$folder/bin/deriveriz-compile-hhp" "$source/packaging/deriveriz-compile-hhp" && [[ -x $folder/bin/deriveriz-compile-hhp ]] ||
        fail "the private handler is not the packaged one, executable"
    # Opened on a display (none is reached: the handler runs unattended and
    # opens no log), it builds the collection and writes its log.
    if command -v chmcmd >/dev/null 2>&1; then
        DISPLAY=:deriveriz-none DERIVERIZ_COMPILE_QUIET=1 xdg-open "$project" >"$t/opened" 2>&1 ||
            fail "xdg-open of rizad.hhp failed: $(cat "$t/opened")"
        [[ -s $copy/project/rizad.chm ]] || fail "no rizad.chm after opening rizad.hhp"
        grep -q 'Writing CHM' "$copy/project/rizad.log" 2>/dev/null || fail "no compiler log beside rizad.hhp"
    else
        echo "NOTE: chmcmd (fp-utils) is not installed: rizad.hhp not opened"
    fi
    # Another user's choice for the type comes first.
    mkdir -p "$t/home2/.config" "$t/home2/.local/share/applications"
    printf '[Desktop Entry]\nType=Application\nName=Compiler\nExec=true %%f\nMimeType=%s;\n' "$HHP_MIME_TYPE" \
        >"$t/home2/.local/share/applications/users-compiler.desktop"
    printf '[Default Applications]\n%s=users-compiler.desktop\n' "$HHP_MIME_TYPE" >"$t/home2/.config/mimeapps.list"
    [[ $(HOME=$t/home2 xdg-mime query default "$HHP_MIME_TYPE") == users-compiler.desktop ]] ||
        fail "the user's own choice for $HHP_MIME_TYPE is not the one taken"
    exit "$failures"
) || failures=$((failures + $?))
after=$(cd "$HOME" && find . -printf '%p %s %T@\n' | sort && cat .config/mimeapps.list)
[[ $before == "$after" ]] || fail "the user's own settings changed: $(diff <(echo "$before") <(echo "$after"))"
# Outside the private folder nothing was written for the association.
[[ $folder == "$t/runtime/"* ]] || fail "the association is at $folder, not in the private folder"

[[ $failures -eq 0 ]] || exit 1
echo "ok"
