#!/usr/bin/env bash
# End-to-end test: run deriveriz-cli on a copy of examples/sample-project,
# then compile the result with chmcmd and inspect the compiled contents
# with chmls.
#
# Usage: compile_sample.sh <path-to-deriveriz-cli> <path-to-sample-project>
#
# Exit status: 0 = pass, 1 = fail, 77 = skipped (chmcmd/chmls not installed).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Show up to 40 lines of a captured log on stderr (context for a failure).
show() {
    local title=$1 file=$2
    if [[ -s $file ]]; then
        echo "---- $title ----" >&2
        head -n 40 "$file" >&2
        echo "----" >&2
    fi
}

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <path-to-deriveriz-cli> <path-to-sample-project>" >&2
    exit 2
fi

for tool in chmcmd chmls; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found in PATH (Debian/Ubuntu: apt-get install fp-utils)" >&2
        exit 77
    fi
done

cli=$1
sample=$2
[[ -f $cli && -x $cli ]] || fail "CLI '$cli' does not exist or is not executable"
[[ -f $sample/project/rizad.hhp ]] || fail "'$sample/project/rizad.hhp' not found; is '$sample' the sample project?"
[[ -f $sample/work/main.htm ]] || fail "'$sample/work/main.htm' not found; is '$sample' the sample project?"
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
sample=$(cd "$sample" && pwd)

# The .hhc, the extracted TOC and the pages are Windows-1251 bytes; compare
# them as bytes, never as text in the current locale.
export LC_ALL=C

tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-chm.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cp -R "$sample/project" "$sample/work" "$tmp/"
proj=$tmp/project
work=$tmp/work
rm -f "$proj/rizad.chm"
hhc="$proj/Table of Contents.hhc"

# Title entry of the sample, "О журнале", as Windows-1251 bytes.
title=$(printf '\xce \xe6\xf3\xf0\xed\xe0\xeb\xe5')

# ---------------------------------------------------------------- run the CLI
status=0
(cd "$work" && "$cli" "$proj") >"$tmp/cli.out" 2>"$tmp/cli.err" || status=$?
if [[ $status -ne 0 ]]; then
    show "cli stdout" "$tmp/cli.out"
    show "cli stderr" "$tmp/cli.err"
    fail "deriveriz-cli exited with status $status (expected 0)"
fi
printf 'rizad19\nrizad20\n' >"$tmp/cli.expected"
if ! sort "$tmp/cli.out" | cmp -s - "$tmp/cli.expected"; then
    show "cli stdout" "$tmp/cli.out"
    show "cli stderr" "$tmp/cli.err"
    fail "deriveriz-cli stdout is not exactly the two lines 'rizad19' and 'rizad20'"
fi

for n in 19 20; do
    page=$proj/rizad$n/rizad$n/frame/main.htm
    [[ -f $page ]] || fail "rizad$n/rizad$n/frame/main.htm was not created"
    cmp -s "$page" "$work/main.htm" || fail "rizad$n/rizad$n/frame/main.htm differs from work/main.htm"
done

[[ -s $hhc ]] || fail "Table of Contents.hhc is missing or empty after running deriveriz-cli"
# The .hhc must stay Windows-1251 with CR LF line breaks and no byte-order mark.
[[ $(head -c 3 "$hhc" | od -An -tx1 | tr -d ' \n') != efbbbf ]] \
    || fail "Table of Contents.hhc now starts with a UTF-8 byte-order mark"
lf=$(tr -cd '\n' <"$hhc" | wc -c)
crlf=$(grep -c $'\r$' "$hhc" || true)
[[ $lf -gt 0 && $lf -eq $crlf ]] \
    || fail "Table of Contents.hhc line breaks are not all CR LF ($lf LF, $crlf CR LF)"
grep -qF "value=\"$title\"" "$hhc" \
    || fail "Windows-1251 title entry is missing from Table of Contents.hhc (encoding changed?)"

# ------------------------------------------------------------------- compile
(cd "$proj" && chmcmd rizad.hhp) >"$tmp/chmcmd.log" 2>&1 || {
    status=$?
    show "chmcmd output" "$tmp/chmcmd.log"
    fail "chmcmd rizad.hhp exited with status $status"
}
# chmcmd exits 0 even when it cannot read the project or the TOC; look at
# what it printed too.
if grep -qiE "^(error|can't find)" "$tmp/chmcmd.log"; then
    show "chmcmd output" "$tmp/chmcmd.log"
    fail "chmcmd reported an error: $(grep -iE "^(error|can't find)" "$tmp/chmcmd.log" | head -n 1)"
fi
[[ -s $proj/rizad.chm ]] || { show "chmcmd output" "$tmp/chmcmd.log"; fail "chmcmd did not produce rizad.chm"; }

# The new issues' pages must be inside the compiled file.
chmls -p -n list "$proj/rizad.chm" >"$tmp/list.txt" 2>"$tmp/chmls.err" \
    || { show "chmls output" "$tmp/chmls.err"; fail "chmls list rizad.chm failed"; }
for n in 19 20; do
    for f in index.htm frame/main.htm; do
        grep -qxF "/rizad$n/rizad$n/$f" "$tmp/list.txt" \
            || fail "rizad.chm does not contain /rizad$n/rizad$n/$f"
    done
done

# ------------------------------------------------------- check compiled TOC
# "chmls extracttoc <chm> <file>" writes the contents tree as a sitemap file
# (LF line breaks, space indentation, names in the .hhc's own bytes).
chmls extracttoc "$proj/rizad.chm" "$tmp/toc.txt" >"$tmp/chmls.out" 2>"$tmp/chmls.err" \
    || { show "chmls output" "$tmp/chmls.err"; fail "chmls extracttoc rizad.chm failed"; }
[[ -s $tmp/toc.txt ]] || fail "chmls extracttoc wrote no contents"

# Flatten the sitemap to one line per entry: depth|Name|Local
awk '
    {
        line = $0; sub(/\r$/, "", line)
        up = toupper(line)
        if (up ~ /<OBJECT[^>]*TYPE="TEXT\/SITEMAP"/) { inobj = 1; name = ""; local = "" }
        if (inobj && match(line, /[Nn][Aa][Mm][Ee]="[Nn]ame"[ \t]+[Vv][Aa][Ll][Uu][Ee]="[^"]*"/)) {
            v = substr(line, RSTART, RLENGTH); sub(/^[^=]*="[^"]*"[ \t]+[^=]*="/, "", v); sub(/"$/, "", v); name = v
        }
        if (inobj && match(line, /[Nn][Aa][Mm][Ee]="[Ll]ocal"[ \t]+[Vv][Aa][Ll][Uu][Ee]="[^"]*"/)) {
            v = substr(line, RSTART, RLENGTH); sub(/^[^=]*="[^"]*"[ \t]+[^=]*="/, "", v); sub(/"$/, "", v); local = v
        }
        if (inobj && up ~ /<\/OBJECT>/) { print depth "|" name "|" local; inobj = 0 }
        n = gsub(/<UL>/, "", up); depth += n
        n = gsub(/<\/UL>/, "", up); depth -= n
    }
' "$tmp/toc.txt" >"$tmp/outline.txt"

[[ -s $tmp/outline.txt ]] || { show "extracted TOC" "$tmp/toc.txt"; fail "no entries found in the extracted TOC"; }

grep -qxF "1|$title|about.htm" "$tmp/outline.txt" \
    || { show "extracted TOC" "$tmp/toc.txt"; fail "the Cyrillic title entry (about.htm) is missing from the compiled TOC"; }
grep -qxF "1|1-10|" "$tmp/outline.txt" \
    || { show "extracted TOC" "$tmp/toc.txt"; fail "group 1-10 is missing from the compiled TOC"; }
grep -qxF "1|11-20|" "$tmp/outline.txt" \
    || { show "extracted TOC" "$tmp/toc.txt"; fail "group 11-20 is missing from the compiled TOC"; }
if grep -q '^[0-9]*|21-30|' "$tmp/outline.txt"; then
    fail "a group 21-30 was created"
fi
for n in 19 20; do
    c=$(grep -c "^[0-9]*|$n|" "$tmp/outline.txt" || true)
    [[ $c -eq 1 ]] || fail "entry $n appears $c times in the compiled TOC (expected once)"
done

# Entries of group 1-10 and of group 11-20: the depth-2 items after the
# group's own item, up to the next top-level item.
group() {
    awk -F'|' -v g="$1" '
        $1 == 1 { ingroup = ($2 == g); next }
        ingroup && $1 == 2 { printf "%s|%s\n", $2, $3 }
    ' "$tmp/outline.txt"
}
expected_group() {
    local n
    for ((n = $1; n <= $2; n++)); do
        printf '%s|rizad%s\\rizad%s\\index.htm\n' "$n" "$n" "$n"
    done
}
if ! group 1-10 | cmp -s - <(expected_group 1 10); then
    show "extracted TOC outline (depth|name|local)" "$tmp/outline.txt"
    fail "group 1-10 in the compiled TOC is not entries 1..10 any more"
fi
if ! group 11-20 | cmp -s - <(expected_group 11 20); then
    show "extracted TOC outline (depth|name|local)" "$tmp/outline.txt"
    fail "group 11-20 in the compiled TOC is not entries 11..20 in order (19 and 20 should have been appended to it)"
fi

echo "PASS: deriveriz-cli added rizad19 and rizad20 under 11-20; chmcmd compiled the result"
