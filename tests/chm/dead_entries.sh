#!/usr/bin/env bash
# End-to-end test: the entries that deriveriz-cli tells as leading to no page
# are exactly those whose page the compiled help lacks. On a copy of
# examples/sample-project, issue 5's folder is deleted, issue 7's start page
# removed, issue 9's folder spelled Rizad9 (which the help compiler, looking
# names up as spelled, does not find), and an entry whose page is there is
# given an anchor; then the run adds issues 19 and 20, --check lists what
# leads nowhere, chmcmd compiles the project and chmls lists the pages of
# the compiled file.
#
# Usage: dead_entries.sh <path-to-deriveriz-cli> <path-to-sample-project>
#
# Exit status: 0 = pass, 1 = fail, 77 = skipped (chmcmd/chmls not installed).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in chmcmd chmls; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool not found in PATH (Debian/Ubuntu: apt-get install fp-utils)" >&2
        exit 77
    fi
done

cli=$(realpath "$1")
sample=$(realpath "$2")
export LC_ALL=C

tmp=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-chm-dead.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp -R "$sample/project" "$sample/work" "$tmp/"
proj=$tmp/project
hhc="$proj/Table of Contents.hhc"
rm -f "$proj/rizad.chm"

rm -rf "$proj/rizad5"
rm -f "$proj/rizad7/rizad7/index.htm"
mv "$proj/rizad9" "$proj/Rizad9"
sed -i 's|value="rizad3\\rizad3\\index.htm"|value="rizad3\\rizad3\\index.htm#top"|' "$hhc"
grep -qF 'index.htm#top' "$hhc" || fail "the anchor was not put into the contents file"

(cd "$tmp/work" && "$cli" "$proj") >"$tmp/run.out" 2>"$tmp/run.err" || fail "the run failed: $(cat "$tmp/run.err")"
grep -q 'warning: 3 entries of the contents lead to no page: issue 5 ' "$tmp/run.err" \
    || fail "the run did not tell the three entries: $(cat "$tmp/run.err")"

status=0
"$cli" --check "$proj" >"$tmp/check.out" 2>"$tmp/check.err" || status=$?
[[ $status -eq 3 ]] || fail "--check exited with $status, not 3: $(cat "$tmp/check.err")"
# What --check tells, as the compiled file names pages: "/" and the Local
# value with "/" for "\", without its anchor.
cut -f2 "$tmp/check.out" | sed 's|\\|/|g; s|#.*||; s|^|/|' | sort -u >"$tmp/told.txt"

(cd "$proj" && chmcmd rizad.hhp) >"$tmp/chmcmd.log" 2>&1 || fail "chmcmd failed: $(head -n 20 "$tmp/chmcmd.log")"
[[ -s $proj/rizad.chm ]] || fail "chmcmd did not produce rizad.chm: $(head -n 20 "$tmp/chmcmd.log")"
chmls -p -n list "$proj/rizad.chm" >"$tmp/list.txt" 2>"$tmp/chmls.err" || fail "chmls list failed"

# Every entry's page (the Local values, as above), and those the compiled
# file lacks.
grep -o '<param name="Local" value="[^"]*"' "$hhc" | sed 's|.*value="||; s|"$||; s|\\|/|g; s|#.*||; s|^|/|' \
    | sort -u >"$tmp/pages.txt"
sort -u "$tmp/list.txt" | comm -23 "$tmp/pages.txt" - >"$tmp/lacking.txt"
if ! cmp -s "$tmp/told.txt" "$tmp/lacking.txt"; then
    echo "told by --check:" >&2; cat "$tmp/told.txt" >&2
    echo "lacking from rizad.chm:" >&2; cat "$tmp/lacking.txt" >&2
    fail "the pages told missing are not those the compiled help lacks"
fi
[[ $(wc -l <"$tmp/told.txt") -eq 3 ]] || fail "not three pages told: $(cat "$tmp/told.txt")"
echo "PASS: the three pages told missing are exactly those rizad.chm lacks"
