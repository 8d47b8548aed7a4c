#!/usr/bin/env bash
# The remembered folder moved between code pages: saved by the Windows
# program under code pages 1251, 932 and 65001 (ASCII and Cyrillic), each
# file is the same bytes as tests/fixtures/remembered-folder holds (which
# the Linux suite reads), and each reads back the same under every code
# page.
# Usage: remembered_folder_code_pages.sh EMULATOR TEST_EXE FIXTURES
set -euo pipefail
emulator=$1 exe=$2 fixtures=$3
here=$(dirname "$0")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-settings.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
locales=(1251:ru_RU.UTF-8 932:ja_JP.UTF-8 65001:ka_GE.UTF-8)
dos() { printf 'Z:%s' "${1//\//\\}"; }

from=
for entry in "${locales[@]}"; do
    page=${entry%%:*} locale=${entry#*:}
    mkdir -p "$tmp/$page"
    echo "== saved under code page $page"
    DERIVERIZ_SETTINGS_SAVE_TO=$(dos "$tmp/$page") bash "$here/in_locale.sh" "$locale" "$emulator" "$exe" \
        --gtest_filter='*.WritesAsciiInAnsiAndAnyOtherFolderAsUtf8WithItsMark'
    for file in ascii cyrillic; do
        cmp "$tmp/$page/$file/deriveriz.ini" "$fixtures/$file.ini"
    done
    from+="$(dos "$tmp/$page");"
done
for entry in "${locales[@]}"; do
    page=${entry%%:*} locale=${entry#*:}
    echo "== read under code page $page"
    DERIVERIZ_SETTINGS_READ_FROM=$from bash "$here/in_locale.sh" "$locale" "$emulator" "$exe" \
        --gtest_filter='*.ReadsWhatAnyCodePageWrote'
done
