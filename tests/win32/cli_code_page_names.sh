#!/usr/bin/env bash
# deriveriz-cli.exe under wine on a system whose ANSI code page holds
# Japanese (ja_JP.UTF-8 gives 932, ka_GE.UTF-8 gives UTF-8): Name values of
# a contents file without a mark are compared as the code page decodes each
# line, also where the read or the decoding cuts the file in the middle of a
# character. Folders rizad日本 and rizad語 are listed (their values' first
# characters cut by the 64 KiB piece Windows reads and by the first 32 KiB
# decoded), rizad本日 is not: it alone is new, and as it is not issue 2
# the run is refused, naming it as the code page decodes it, with every
# byte of the file kept.
# Usage: cli_code_page_names.sh WINE_EMULATOR WINDOWS_CLI LOCALE
set -euo pipefail
emulator=$1 windows_cli=$2 locale=$3
# The system must have the locale: wine 8 takes the code page from the
# name alone, but what another wine does without it is not known.
if LC_ALL=$locale locale 2>&1 >/dev/null | grep -q .; then
    echo "FAIL: the locale $locale is missing (scripts/test-windows generates it)"
    exit 1
fi
case $locale in
    ja_JP*) charset=CP932 ;;
    *) charset=UTF-8 ;;
esac

root=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-code-page.XXXXXX")
trap 'rm -rf "$root"' EXIT
project=$root/project file=$root/project/"Table of Contents.hhc"
mkdir -p "$root/work" "$project/rizad1/rizad1/frame" "$project/rizad日本/rizad日本/frame" \
    "$project/rizad本日/rizad本日/frame" "$project/rizad語/rizad語/frame"
printf '<html><body>page</body></html>\r\n' >"$root/work/main.htm"

entry() { # NAME: an entry whose Name value is NAME, in the code page
    printf '\t\t<LI> <OBJECT type="text/sitemap">\r\n'
    printf '\t\t\t<param name="Name" value="%s">\r\n' "$1" | iconv -f UTF-8 -t $charset
    printf '\t\t\t<param name="Local" value="rizad%s\\rizad%s\\index.htm">\r\n\t\t\t</OBJECT>\r\n' "$1" "$1" |
        iconv -f UTF-8 -t $charset
}
# Pads the file with a comment line so that the next line starts at byte
# AT.
pad_to() { # AT
    local gap=$(($1 - $(stat -c %s "$file")))
    { printf '<!--'; printf "%$((gap - 9))s" '' | tr ' ' x; printf -- '-->\r\n'; } >>"$file"
}
# The value's first character starts this many bytes into its entry.
into=$(($(printf '\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="' | wc -c)))
printf '<HTML>\r\n<UL>\r\n\t<LI> <OBJECT type="text/sitemap">\r\n\t\t<param name="Name" value="1-10">\r\n\t\t</OBJECT>\r\n\t<UL>\r\n' >"$file"
entry 1 >>"$file"
pad_to $((3 + 32768 - 1 - into))
entry 語 >>"$file"
pad_to $((65536 - 1 - into))
entry 日本 >>"$file"
printf '\t</UL>\r\n</UL>\r\n</BODY></HTML>\r\n' >>"$file"
cp "$file" "$root/original"

status=0
code=0
(cd "$root/work" && LC_ALL=$locale "$emulator" "$windows_cli" "Z:$project" >"$root/out.txt" 2>"$root/err.txt") ||
    code=$?
[[ $code == 1 ]] || { echo "FAIL: exit $code, not 1"; status=1; }
if [[ $(cat "$root/out.txt") != rizad本日 ]]; then
    echo "FAIL: the new folders printed are not rizad本日 alone:"
    cat "$root/out.txt"
    status=1
fi
# The folder is no issue (its name, as the code page decodes it, holds no
# number): refused, and named as it is called.
refusal='deriveriz-cli: The new folders are not the next issues after issue 1: "rizad本日" is not an issue folder: move it out of the project folder'
if [[ $(cat "$root/err.txt") != "$refusal" ]]; then
    echo "FAIL: standard error:"
    cat "$root/err.txt"
    status=1
fi
cmp -s "$file" "$root/original" || { echo "FAIL: the contents file changed"; status=1; }
echo "$locale ($charset): $(wc -l <"$root/out.txt") new folder"
exit $status
