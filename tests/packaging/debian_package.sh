#!/usr/bin/env bash
# Builds the Debian package of a build tree with `cpack -G DEB` and checks
# it as Debian would: lintian reports no error and no warning (its own
# overrides aside), every program has its manual page and `man` shows it
# from the unpacked package, the changelog's version is the package's, the
# package recommends what opening a help project needs, the icon is there
# at every size (and in the Windows icon), and appstreamcli passes the
# software-centre listing.
#
# Usage: debian_package.sh <cpack> <build-dir>
# Exit status: 0 = pass, 1 = fail, 77 = skipped (lintian not installed).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack=$1
build=$2
if ! command -v lintian >/dev/null 2>&1; then
    echo "SKIP: lintian is not installed (Debian: apt-get install lintian)"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
deb=${debs[0]}

# Every tag is shown (information included) so that a failure has its
# context; only errors and warnings fail.
status=0
lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
cat "$tmp/lintian.log"
[[ $status -eq 0 ]] || fail "lintian found errors or warnings in $(basename "$deb") (exit status $status)"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    page=$root/usr/share/man/man1/$name.1.gz
    [[ -f $page ]] || fail "$name has no manual page"
    shown=$(MANWIDTH=80 man -M "$root/usr/share/man" "$name" 2>"$tmp/man.err" | col -b) ||
        fail "man $name failed: $(cat "$tmp/man.err")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES; do
        grep -qx "$section" <<<"$shown" || fail "the manual page of $name has no $section section"
    done
    grep -q "^ *$name - " <<<"$shown" || fail "the manual page of $name does not name it"
done
[[ -f $root/usr/bin/deriveriz-cli ]] || fail "deriveriz-cli is not in the package"

version=$(dpkg-deb -f "$deb" Version)
changelog=$root/usr/share/doc/deriveriz/changelog.gz
[[ -f $changelog ]] || fail "the package has no changelog"
zcat "$changelog" >"$tmp/changelog"
logged=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[[ $logged == "$version" ]] ||
    fail "the changelog's latest version is $logged, the package's $version: add a changelog entry"

# Qt's own texts in the session's language come with the window.
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq "(^|, )qt6-translations-l10n(,|$| )" <<<"$depends" ||
    fail "the package does not depend on qt6-translations-l10n: $depends"

# The editors' guide in Russian beside the English README: UTF-8 text that
# tells where main.htm and deriveriz.ini live and names the window's texts.
doc=$root/usr/share/doc/deriveriz
[[ -f $doc/README.md ]] || fail "the package has no README"
guide=$doc/guide-ru.txt
[[ -f $guide ]] || fail "the package has no Russian guide"
iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null 2>&1 || fail "the Russian guide is not UTF-8"
for told in main.htm deriveriz.ini .local/share/deriveriz "Папка с проектом" "Новых журналов нет" "Запускать компилятор"; do
    grep -qF "$told" "$guide" || fail "the Russian guide does not mention $told"
done

recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in xdg-utils libfile-mimeinfo-perl; do
    grep -Eq "(^|, )$wanted(,|$| )" <<<"$recommends" || fail "the package does not recommend $wanted: $recommends"
done

# The icon at every size a desktop asks for, named as the menu entry names
# it: the 16 x 16 picture, the PNGs made from the drawing and the drawing
# itself; and the same sizes in the Windows icon, made by the same build.
sizes=(16 24 32 48 64 128 256)
desktop=$root/usr/share/applications/deriveriz.desktop
[[ -f $desktop ]] || fail "the package has no menu entry"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -n $icon ]] || fail "the menu entry names no icon"
for size in "${sizes[@]}"; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [[ -f $png ]] || fail "the package has no ${size}x${size} icon"
    python3 - "$png" "$size" <<'PY' || fail "hicolor/${size}x${size}/apps/$icon.png is not a PNG of ${size}x${size}"
import struct, sys
head = open(sys.argv[1], "rb").read(24)
size = int(sys.argv[2])
sys.exit(head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (size, size))
PY
done
svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
[[ -f $svg ]] || fail "the package has no scalable icon"
rsvg-convert --width=24 --height=24 "$svg" >"$tmp/24.png" || fail "the scalable icon cannot be drawn"
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/check_ico.py" --pictures "$root/usr/share/icons/hicolor/{size}x{size}/apps/$icon.png" \
    "$build/packaging/icons/deriveriz.ico" "${sizes[@]}" ||
    fail "the Windows icon does not hold the package's pictures at the sizes ${sizes[*]}"

# The listing for software centres: valid for appstreamcli (without the
# network, which a build need not have), named by its id, launched by the
# package's menu entry, in both languages, with its release the package's
# version and a screenshot that the source tree holds.
metainfo=("$root"/usr/share/metainfo/*)
[[ ${#metainfo[@]} -eq 1 && -f ${metainfo[0]} ]] || fail "the package holds ${#metainfo[@]} metainfo files"
metainfo=${metainfo[0]}
command -v appstreamcli >/dev/null 2>&1 || fail "appstreamcli is not installed (Debian: apt-get install appstream)"
appstreamcli validate --no-net --strict --pedantic --explain "$metainfo" || fail "appstreamcli does not pass $(basename "$metainfo")"
id=$(sed -n 's:^ *<id>\(.*\)</id>$:\1:p' "$metainfo")
[[ $(basename "$metainfo") == "$id.metainfo.xml" ]] || fail "$(basename "$metainfo") is not named by its id $id"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[[ $launchable == "$(basename "$desktop")" ]] || fail "the listing launches \"$launchable\", not the menu entry"
grep -q '<summary>' "$metainfo" || fail "the listing has no English summary"
grep -q '<summary xml:lang="ru">' "$metainfo" || fail "the listing has no Russian summary"
released=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d '"' -f 2)
[[ $released == "$version" ]] || fail "the listing's latest release is $released, the package's $version"
screenshot=$(sed -n 's:.*<image>https\://deriveriz\.example\.org/\(.*\)</image>.*:\1:p' "$metainfo")
[[ -n $screenshot && -f $here/../../$screenshot ]] ||
    fail "the listing's screenshot is not a picture of the source tree on the home page: ${screenshot:-none}"

echo "PASS: $(basename "$deb"): lintian clean, manual pages for $(ls "$root/usr/bin" | tr '\n' ' '), icons of ${sizes[*]} and scalable, $(basename "$metainfo") valid"
