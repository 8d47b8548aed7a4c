#!/usr/bin/env bash
# deriveriz-cli.exe under wine and deriveriz-cli on Linux, each on its own
# copy of the same fixture projects (contents files in the ANSI code page,
# UTF-8 and UTF-16, with Cyrillic text and a Cyrillic folder; contents files
# without a mark holding every byte 1 to 255, run with and without new
# folders; one with two-byte characters of code page 932 cut by every piece
# the file is read or decoded in): the contents files come out byte for byte
# the same, the pages land in the same places, and both print the same new
# folders (in UTF-8, one per line). Whatever the system's code page, a file
# without a mark is written back as its own bytes plus the new lines.
# Usage: cli_same_bytes.sh WINE_EMULATOR WINDOWS_CLI LINUX_CLI [LOCALE]
# LOCALE (ru_RU.UTF-8 when not given) picks wine's ANSI code page:
# ru_RU.UTF-8 gives 1251, ja_JP.UTF-8 932, ka_GE.UTF-8 UTF-8 (65001).
# Exits 77 (skipped) when the Linux program has not been built.
set -euo pipefail
emulator=$1 windows_cli=$2 linux_cli=$3 locale=${4:-ru_RU.UTF-8}
if [[ ! -x $linux_cli ]]; then
    echo "no Linux deriveriz-cli at $linux_cli (build the ci preset first)"
    exit 77
fi
# The system must have the locale: wine 8 takes the code page from the
# name alone, but what another wine does without it is not known.
if LC_ALL=$locale locale 2>&1 >/dev/null | grep -q .; then
    echo "FAIL: the locale $locale is missing (scripts/test-windows generates it)"
    exit 1
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-same-bytes.XXXXXX")
trap 'rm -rf "$root"' EXIT

# One fixture project: issues 1 to 18 listed, folders 1 to 22 (four new)
# and the shared folders. The refused case has rizad20 missing, and
# "Журнал", "Images" and rizad021 among the new folders, which are no
# issues: the message names them alike on both.
make_project() { # DIR ENCODING
    local dir=$1 encoding=$2 n
    mkdir -p "$dir"
    for n in $(seq 1 22); do mkdir -p "$dir/rizad$n/rizad$n/frame" && : >"$dir/rizad$n/rizad$n/index.htm"; done
    mkdir -p "$dir/images" "$dir/index.files"
    if [[ $encoding == refused ]]; then
        rm -r "$dir/rizad20"
        mkdir -p "$dir/Журнал" "$dir/Images" "$dir/rizad021"
        encoding=ansi
    fi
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

# Every byte but NUL, CR and LF in lines without a mark, in a comment, a
# Comment value, a Name value and lines of their own, ended by CR LF, LF or
# CR; issues 1 to 5 listed, folders 1 to 5 (no new folder) or 1 to 7.
make_every_byte() { # DIR FOLDERS
    local dir=$1 folders=$2 n b bytes=
    mkdir -p "$dir"
    for n in $(seq 1 "$folders"); do mkdir -p "$dir/rizad$n/rizad$n/frame" && : >"$dir/rizad$n/rizad$n/index.htm"; done
    for b in $(seq 1 255); do
        ((b == 10 || b == 13 || b == 34)) || bytes+=$(printf '\\x%02x' "$b")
    done
    {
        printf '<HTML>\r\n<!-- '; printf "$bytes"; printf ' -->\n<UL>\r'
        printf '\t<LI> <OBJECT type="text/sitemap">\r\n\t\t<param name="Name" value="1-10">\r\n\t\t</OBJECT>\r\n\t<UL>\r\n'
        for n in 1 2 3 4 5; do
            printf '\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="%d">\r\n' $n
            printf '\t\t\t<param name="Comment" value="'; printf "$bytes"; printf '">\n'
            printf '\t\t\t<param name="Local" value="rizad%d\\rizad%d\\index.htm">\r\n\t\t\t</OBJECT>\r\n' $n $n
        done
        for b in $(seq 1 255); do
            ((b == 10 || b == 13)) || printf "\\x$(printf %02x "$b")"'\r\n'
        done
        # The last entry ends where the group's list closes.
        printf '\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="'; printf "$bytes"; printf '">\r\n\t\t\t</OBJECT>\r\n'
        printf '\t</UL>\r\n</UL>\r\n</BODY></HTML>'
    } >"$dir/Table of Contents.hhc"
}

# Code page 932: two-byte characters (日 is 93 FA) cut by every piece a file
# is read in (64 KiB on Windows, 256 KiB on Linux) or decoded in (32 KiB,
# the first from the fourth byte on), in comments and in Comment values;
# folders 1 to 4, issues 1 to 3 listed.
make_wide() { # DIR
    local dir=$1 file=$1/"Table of Contents.hhc" n cut size gap
    mkdir -p "$dir"
    for n in 1 2 3 4; do mkdir -p "$dir/rizad$n/rizad$n/frame" && : >"$dir/rizad$n/rizad$n/index.htm"; done
    printf '<HTML>\r\n<UL>\r\n\t<LI> <OBJECT type="text/sitemap">\r\n\t\t<param name="Name" value="1-10">\r\n\t\t</OBJECT>\r\n\t<UL>\r\n' >"$file"
    for cut in 32768 65536 98304 131072 196608 262144; do
        # The line's first two-byte character holds the bytes cut-1 and cut,
        # its second cut+2 and cut+3.
        size=$(stat -c %s "$file")
        gap=$((cut - 1 - 5 - size))
        { printf '<!--'; printf "%$((gap - 9))s" '' | tr ' ' x; printf -- '-->\r\n'
          printf '<!-- \x93\xFAa\x93\xFA\x96\x7B\x8C\xEA -->\r\n'; } >>"$file"
    done
    for n in 1 2 3; do
        printf '\t\t<LI> <OBJECT type="text/sitemap">\r\n\t\t\t<param name="Name" value="%d">\r\n' $n
        printf '\t\t\t<param name="Comment" value="\x93\xFA\x96\x7B\x8C\xEA %d">\r\n' $n
        printf '\t\t\t<param name="Local" value="rizad%d\\rizad%d\\index.htm">\r\n\t\t\t</OBJECT>\r\n' $n $n
    done >>"$file"
    printf '\t</UL>\r\n</UL>\r\n</BODY></HTML>\r\n' >>"$file"
}

# A lead byte of code pages 932 and UTF-8 (0xEB) right before a "<" or a
# "-" that the line's markers are made of; one new folder, the next issue
# (rizad31 after the entry 30 behind the lead byte, rizad1 elsewhere). The
# markers are found in the bytes, whatever the byte before them.
make_malformed() { # DIR CASE
    local dir=$1 next=rizad1
    [[ $2 == malformed-name ]] && next=rizad31
    mkdir -p "$dir/$next/$next/frame" && : >"$dir/$next/$next/index.htm"
    case $2 in
        malformed-name) printf '<UL>\r\n<param name="Name" value="5">\r\n\xEB<param name="Name" value="30">\r\n</OBJECT>\r\n\t</UL>\r\n</UL>\r\n' ;;
        malformed-close) printf '<UL>\r\n\t</UL>\r\n\xEB</UL>\r\n' ;;
        malformed-hyphen) printf '<UL>\r\n<param name="Name" value="5"> \xEB-\r\n</OBJECT>\r\n\t</UL>\r\n</UL>\r\n' ;;
    esac >"$dir/Table of Contents.hhc"
}

status=0
for encoding in ansi utf8 utf16le utf16be refused every-byte every-byte-new wide malformed-name malformed-close malformed-hyphen; do
    for side in linux windows; do
        case $encoding in
            every-byte) make_every_byte "$root/$side/$encoding/project" 5 ;;
            every-byte-new) make_every_byte "$root/$side/$encoding/project" 7 ;;
            wide) make_wide "$root/$side/$encoding/project" ;;
            malformed-*) make_malformed "$root/$side/$encoding/project" $encoding ;;
            *) make_project "$root/$side/$encoding/project" $encoding ;;
        esac
        [[ $side == windows ]] || cp "$root/$side/$encoding/project/Table of Contents.hhc" "$root/$encoding.original"
        mkdir -p "$root/$side/$encoding/work"
        printf '<html><body>Шаблон страницы</body></html>\r\n' >"$root/$side/$encoding/work/main.htm"
    done
    (cd "$root/linux/$encoding/work" && "$linux_cli" ../project >../out.txt 2>../err.txt) || echo "exit $?" >>"$root/linux/$encoding/err.txt"
    # wine maps the Unix folder to drive Z:.
    (cd "$root/windows/$encoding/work" &&
        LC_ALL=$locale "$emulator" "$windows_cli" "Z:$root/windows/$encoding/project" >../out.txt 2>../err.txt) ||
        echo "exit $?" >>"$root/windows/$encoding/err.txt"

    # The new folders come in the order the system lists them: compared sorted.
    for side in linux windows; do
        (cd "$root/$side/$encoding/project" && find . -name main.htm | LC_ALL=C sort) >"$root/$side/$encoding/pages.txt"
        LC_ALL=C sort "$root/$side/$encoding/out.txt" >"$root/$side/$encoding/names.txt"
    done
    for file in "project/Table of Contents.hhc" names.txt pages.txt err.txt; do
        if ! cmp -s "$root/linux/$encoding/$file" "$root/windows/$encoding/$file"; then
            echo "FAIL $encoding: $file differs"
            diff <(od -c "$root/linux/$encoding/$file") <(od -c "$root/windows/$encoding/$file") | head -20 || true
            status=1
        fi
    done
    # Nothing may be said but the refusal, which changes nothing.
    if [[ $encoding == refused ]]; then
        refusal='deriveriz-cli: The new folders are not the next issues after issue 18: rizad20 is missing ("rizad21" was found): copy issue 20 into the project folder; "rizad21" and "rizad021" are one issue, rizad21: keep "rizad21" and move "rizad021" out of the project folder; "Images" is not an issue folder: move it out of the project folder; "Журнал" is not an issue folder: move it out of the project folder'
        for side in linux windows; do
            if [[ $(cat "$root/$side/$encoding/err.txt") != "$refusal"$'\n'"exit 1" ]]; then
                echo "FAIL $encoding: $side did not refuse as expected:"
                cat "$root/$side/$encoding/err.txt"
                status=1
            fi
            cmp -s "$root/$side/$encoding/project/Table of Contents.hhc" "$root/$encoding.original" ||
                { echo "FAIL $encoding: $side changed the contents file"; status=1; }
        done
    else
        for side in linux windows; do
            if [[ -s $root/$side/$encoding/err.txt ]]; then
                echo "FAIL $encoding: $side wrote to standard error:"
                cat "$root/$side/$encoding/err.txt"
                status=1
            fi
        done
    fi
    # The run did add something: four entries, 19 to 22.
    case $encoding in every-byte*|wide|malformed-*|refused) ;; *) if ! grep -qa 'rizad22' <(iconv -f "$( case $encoding in ansi) echo CP1251 ;; utf8) echo UTF-8 ;; utf16le) echo UTF-16 ;; utf16be) echo UTF-16 ;; esac)" \
        "$root/linux/$encoding/project/Table of Contents.hhc" 2>/dev/null); then
        echo "FAIL $encoding: no entry 22 was added"
        status=1
    fi ;; esac
    # Written back as its own bytes, each line ended by CR LF: the whole
    # file without new folders, and with them up to the end of the last
    # issue's entry.
    case $encoding in
        every-byte*|wide)
            perl -0777 -pe 's/\r\n|\r|\n/\r\n/g; $_ .= "\r\n" unless /\n\z/' "$root/$encoding.original" >"$root/$encoding.crlf"
            keep=$(stat -c %s "$root/$encoding.crlf")
            [[ $encoding == every-byte ]] || keep=$((keep - 30))
            cmp -s -n $keep "$root/linux/$encoding/project/Table of Contents.hhc" "$root/$encoding.crlf" ||
                { echo "FAIL $encoding: the old lines changed"; status=1; }
            added=$(($(grep -ac 'name="Local"' "$root/linux/$encoding/project/Table of Contents.hhc") -
                $(grep -ac 'name="Local"' "$root/$encoding.original")))
            new=$(wc -l <"$root/linux/$encoding/out.txt")
            if ((added != new)) || { [[ $encoding != every-byte ]] && ((new == 0)); }; then
                echo "FAIL $encoding: $added entries added for $new new folders"
                status=1
            fi ;;
    esac
    echo "$locale $encoding: $(wc -l <"$root/linux/$encoding/out.txt") new folders, $(wc -l <"$root/linux/$encoding/pages.txt") pages"
done
exit $status
