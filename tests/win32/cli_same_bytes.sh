#!/usr/bin/env bash
# deriveriz-cli.exe under wine and deriveriz-cli on Linux, each on its own
# copy of the same fixture projects (contents files in the ANSI code page,
# UTF-8 and UTF-16, with Cyrillic text and a Cyrillic folder): the contents
# files come out byte for byte the same, the pages land in the same places,
# and both print the same new folders (in UTF-8, one per line).
# Usage: cli_same_bytes.sh WINE_EMULATOR WINDOWS_CLI LINUX_CLI
# Exits 77 (skipped) when the Linux program has not been built.
set -euo pipefail
emulator=$1 windows_cli=$2 linux_cli=$3
if [[ ! -x $linux_cli ]]; then
    echo "no Linux deriveriz-cli at $linux_cli (build the ci preset first)"
    exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-same-bytes.XXXXXX")
trap 'rm -rf "$root"' EXIT

# One fixture project: issues 1 to 18 listed, folders 1 to 22 and
# "Журнал" (new, not numbered: its entry points at rizad22's successor).
make_project() { # DIR ENCODING
    local dir=$1 encoding=$2 n
    mkdir -p "$dir"
    for n in $(seq 1 22); do mkdir -p "$dir/rizad$n/rizad$n/frame"; done
    mkdir -p "$dir/Журнал" "$dir/Images" "$dir/images" "$dir/index.files"
    {
        printf '<HTML>\r\n<HEAD>\r\n<!-- Журналы Zuvuro: содержание -->\r\n</HEAD><BODY>\r\n<UL>\r\n'
        for n in $(seq 1 18); do
            if (((n - 1) % 10 == 0)); then
                ((n > 1)) && printf '\t</UL>\r\n'
                printf '\t<LI> <OBJECT type="text/sitemap">\r\n\t\t<param name="Name" value="%d-%d">\r\n\t\t</OBJECT>\r\n\t<UL>\r\n' $n $((n + 9))
            fi
            printf '\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="%d">\r\n' $n
            printf '\t\t\t<param name="Comment" value="Выпуск №%d — «весна»">\r\n' $n
            printf '\t\t\t<param name="Local" value="rizad%d\\rizad%d\\index.htm">\r\n\t\t\t</OBJECT>\r\n' $n $n
        done
        printf '\t</UL>\r\n</UL>\r\n</BODY></HTML>\r\n'
    } >"$root/contents.utf8"
    case $encoding in
        ansi) iconv -f UTF-8 -t CP1251 "$root/contents.utf8" ;;
        utf8) printf '\xEF\xBB\xBF'; cat "$root/contents.utf8" ;;
        utf16le) printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$root/contents.utf8" ;;
        utf16be) printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE "$root/contents.utf8" ;;
    esac >"$dir/Table of Contents.hhc"
}

status=0
for encoding in ansi utf8 utf16le utf16be; do
    for side in linux windows; do
        make_project "$root/$side/$encoding/project" $encoding
        mkdir -p "$root/$side/$encoding/work"
        printf '<html><body>Шаблон страницы</body></html>\r\n' >"$root/$side/$encoding/work/main.htm"
    done
    (cd "$root/linux/$encoding/work" && "$linux_cli" ../project >../out.txt 2>../err.txt) || echo "linux exit $?" >>"$root/linux/$encoding/err.txt"
    # wine maps the Unix folder to drive Z:.
    (cd "$root/windows/$encoding/work" &&
        "$emulator" "$windows_cli" "Z:$root/windows/$encoding/project" >../out.txt 2>../err.txt) ||
        echo "windows exit $?" >>"$root/windows/$encoding/err.txt"

    # The new folders come in the order the system lists them: compared sorted.
    for side in linux windows; do
        (cd "$root/$side/$encoding/project" && find . -name main.htm | LC_ALL=C sort) >"$root/$side/$encoding/pages.txt"
        LC_ALL=C sort "$root/$side/$encoding/out.txt" >"$root/$side/$encoding/names.txt"
    done
    for file in "project/Table of Contents.hhc" names.txt pages.txt; do
        if ! cmp -s "$root/linux/$encoding/$file" "$root/windows/$encoding/$file"; then
            echo "FAIL $encoding: $file differs"
            diff <(od -c "$root/linux/$encoding/$file") <(od -c "$root/windows/$encoding/$file") | head -20 || true
            status=1
        fi
    done
    for side in linux windows; do
        if [[ -s $root/$side/$encoding/err.txt ]]; then
            echo "FAIL $encoding: $side wrote to standard error:"
            cat "$root/$side/$encoding/err.txt"
            status=1
        fi
    done
    # The run did add something: four entries (19 to 22) and "журнал"'s (23).
    if ! grep -qa 'rizad23' <(iconv -f "$( case $encoding in ansi) echo CP1251 ;; utf8) echo UTF-8 ;; utf16le) echo UTF-16 ;; utf16be) echo UTF-16 ;; esac)" \
        "$root/linux/$encoding/project/Table of Contents.hhc" 2>/dev/null); then
        echo "FAIL $encoding: no entry 23 was added"
        status=1
    fi
    echo "$encoding: $(wc -l <"$root/linux/$encoding/out.txt") new folders, $(wc -l <"$root/linux/$encoding/pages.txt") pages"
done
exit $status
