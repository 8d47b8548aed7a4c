#!/usr/bin/env bash
# Builds the Debian package of a build tree with `cpack -G DEB` and checks
# it as Debian would: lintian reports no error and no warning (its own
# overrides aside), every program has its manual page and `man` shows it
# from the unpacked package, the changelog's version is the package's, and
# the package recommends what opening a help project needs.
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

recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in xdg-utils libfile-mimeinfo-perl; do
    grep -Eq "(^|, )$wanted(,|$| )" <<<"$recommends" || fail "the package does not recommend $wanted: $recommends"
done

echo "PASS: $(basename "$deb"): lintian clean, manual pages for $(ls "$root/usr/bin" | tr '\n' ' ')"
