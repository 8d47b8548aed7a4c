#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the desktop
# integration: the program, its menu entry and icon, the working folder
# that the menu entry gives the window (created in the user's data folder,
# $XDG_DATA_HOME or ~/.local/share), and, where the handler
# for help projects was built in, that it compiles a copy of the sample
# project and that the .hhp type is known to shared-mime-info.
#
# Usage: desktop_integration.sh <build-dir> <sample-project>
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

build=$1
sample=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-desktop.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
for file in bin/deriveriz bin/deriveriz-cli share/applications/deriveriz.desktop \
    share/icons/hicolor/16x16/apps/deriveriz.png; do
    [[ -e $prefix/$file ]] || fail "$file was not installed"
done
for page in deriveriz deriveriz-cli; do
    [[ -f $prefix/share/man/man1/$page.1.gz ]] || fail "the manual page of $page was not installed"
    MANWIDTH=80 man -M "$prefix/share/man" "$page" 2>/dev/null | grep -q "^ *$page - " ||
        fail "man $page does not show its page"
done
grep -qx 'Exec=deriveriz --menu' "$prefix/share/applications/deriveriz.desktop" ||
    fail "the menu entry does not start deriveriz in its menu folder"
grep -qx 'Icon=deriveriz' "$prefix/share/applications/deriveriz.desktop" || fail "the menu entry has not the icon"

# Started as the menu starts it, from the home folder: the window's working
# folder is deriveriz in the user's data folder, created with a settings
# file that remembers no folder yet, and an existing one is kept as it is.
menu_start() {  # HOME XDG_DATA_HOME(or -) -> the window's working folder
    local home=$1 data=$2 cwd= pid
    mkdir -p "$home"
    if [[ $data == - ]]; then
        (cd "$home" && exec env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen             "$prefix/bin/deriveriz" --menu) >"$tmp/menu.log" 2>&1 &
    else
        (cd "$home" && exec env HOME="$home" XDG_DATA_HOME="$data" QT_QPA_PLATFORM=offscreen             "$prefix/bin/deriveriz" --menu) >"$tmp/menu.log" 2>&1 &
    fi
    pid=$!
    for _ in $(seq 100); do
        cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || break
        [[ $cwd != "$home" ]] && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    echo "$cwd"
}
folder=$(menu_start "$tmp/user" "$tmp/user/data")
[[ $folder == "$tmp/user/data/deriveriz" ]] || { cat "$tmp/menu.log" >&2; fail "started from the menu, the window works in '$folder'"; }
[[ $(od -An -c "$folder/deriveriz.ini" | tr -d ' ') == '\r\n' ]] ||
    fail "the menu folder's settings file is not one empty line"
printf '/srv/collection\r\n' >"$folder/deriveriz.ini"
folder=$(menu_start "$tmp/user" "$tmp/user/data")
[[ $(cat "$folder/deriveriz.ini") == $'/srv/collection\r' ]] || fail "a second menu start rewrote the settings file"
folder=$(menu_start "$tmp/other" -)
[[ $folder == "$tmp/other/.local/share/deriveriz" ]] || fail "without XDG_DATA_HOME the window works in '$folder'"

handler=$prefix/bin/deriveriz-compile-hhp
if [[ ! -e $handler ]]; then
    echo "PASS: installed; no chmcmd at configure time, so no handler for .hhp projects"
    exit 0
fi
[[ -e $prefix/share/mime/packages/deriveriz-hhp.xml ]] || fail "the .hhp type was not installed"
[[ -f $prefix/share/man/man1/deriveriz-compile-hhp.1.gz ]] || fail "the handler's manual page was not installed"
grep -q '^MimeType=application/x-htmlhelp-project;$' "$prefix/share/applications/deriveriz-compile-hhp.desktop" ||
    fail "the handler's entry does not claim the .hhp type"

cp -R "$sample/project" "$tmp/"
rm -f "$tmp/project/rizad.chm"
status=0
(cd / && DERIVERIZ_COMPILE_QUIET=1 "$handler" "$tmp/project/rizad.hhp") >"$tmp/handler.out" 2>&1 || status=$?
if command -v chmcmd >/dev/null 2>&1; then
    [[ $status -eq 0 ]] || { cat "$tmp/handler.out" >&2; fail "the handler exited with $status"; }
    [[ -s $tmp/project/rizad.chm ]] || { cat "$tmp/handler.out" >&2; fail "the handler did not compile rizad.chm"; }
    grep -q 'Writing CHM' "$tmp/project/rizad.log" || fail "the compiler's log was not kept beside the project"
else
    [[ $status -eq 127 ]] || fail "without chmcmd the handler should exit with 127, not $status"
fi

# Opening the project through the desktop compiles it. The install brought
# the MIME and desktop-entry databases of the prefix up to date where their
# tools are installed.
desktop=(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_DIRS="$prefix/share:/usr/share"
    XDG_DATA_HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home" PATH="$prefix/bin:$PATH")
if command -v gio >/dev/null 2>&1 && [[ -e $prefix/share/mime/mime.cache ]]; then
    type=$("${desktop[@]}" gio info -a standard::content-type "$tmp/project/rizad.hhp" |
        sed -n 's/^ *standard::content-type: //p')
    [[ $type == application/x-htmlhelp-project ]] || fail "rizad.hhp is taken for '$type'"
    if [[ -e $prefix/share/applications/mimeinfo.cache ]] && command -v chmcmd >/dev/null 2>&1; then
        rm -f "$tmp/project/rizad.chm"
        "${desktop[@]}" DERIVERIZ_COMPILE_QUIET=1 gio open "$tmp/project/rizad.hhp" ||
            fail "gio open rizad.hhp failed"
        for _ in $(seq 300); do
            [[ -s $tmp/project/rizad.chm ]] && break
            sleep 0.1
        done
        [[ -s $tmp/project/rizad.chm ]] || fail "opening rizad.hhp did not compile it"
    fi
fi
echo "PASS: installed, and the handler compiles a help project"
