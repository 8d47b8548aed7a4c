#!/usr/bin/env bash
# deriveriz-cli.exe started by wine's cmd from batch files, with the project
# folder typed as people type it in cmd: quoted, with a space, and with a
# trailing backslash. The C runtime reads "C:\my project\" as C:\my project"
# (the backslash escaping the quote) and glues what follows onto it; the
# program takes the trailing quote as the backslash that was typed.
# Each case: the exit status, the new folders and the report of a dry run,
# and whether the contents file was written. The batch files are in the
# console code page of a Russian system (866), as cmd reads them there.
# Usage: cli_quoted_folder.sh WINE_EMULATOR WINDOWS_CLI SAMPLE_PROJECT
set -euo pipefail
emulator=$1 windows_cli=$2 sample=$3
export LC_ALL=ru_RU.UTF-8

root=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-quoted.XXXXXX")
trap 'rm -rf "$root"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }

cli=$(win "$windows_cli")
# The program where Windows programs live: in a folder with a space.
mkdir -p "$root/Program Files/deriveriz"
cp "$windows_cli" "$root/Program Files/deriveriz/deriveriz-cli.exe"
installed=$(win "$root/Program Files/deriveriz/deriveriz-cli.exe")
# The same program typed with a quoted part in the middle of its path, as
# cmd takes it: C:\"My Tools"\deriveriz-cli.exe.
mkdir -p "$root/My Tools"
cp "$windows_cli" "$root/My Tools/deriveriz-cli.exe"
middle="$(win "$root")\\\"My Tools\"\\deriveriz-cli.exe"
mkdir -p "$root/work"
printf '<html><body>template</body></html>\r\n' >"$root/work/main.htm"

# The sample project lists issues 1 to 18; rizad19 and rizad20 are new.
fresh_project() { # DIR
    rm -rf "$1"
    mkdir -p "$(dirname "$1")"
    cp -r "$sample" "$1"
}
report='rizad19
rizad20
would add entry 19 (rizad19\rizad19\index.htm)
would add entry 20 (rizad20\rizad20\index.htm)'
added='rizad19
rizad20'

status=0
# NAME | FOLDER (under $root) | command line in the batch file ({cli},
# {installed} and {middle} the program, {p} the folder's Windows path, {tab}
# a tab) | expected output | written?
while IFS='|' read -r name folder line expected written; do
    [[ -z $name ]] && continue
    project="$root/$folder"
    fresh_project "$project"
    before=$(md5sum <"$project/Table of Contents.hhc")
    p=$(win "$project")
    line=${line//\{cli\}/$cli}
    line=${line//\{installed\}/$installed}
    line=${line//\{middle\}/$middle}
    line=${line//\{tab\}/$'\t'}
    line=${line//\{p\}/$p}
    # A second batch file passes its first argument on as it came (%1).
    printf '@"%s" --dry-run %%1\r\n' "$cli" >"$root/work/pass.bat"
    printf '@echo off\r\n%s > out.txt 2>&1\r\n>exit.txt echo %%errorlevel%%\r\n' "$line" |
        iconv -f UTF-8 -t CP866 >"$root/work/case.bat"
    rm -f "$root/work/out.txt" "$root/work/exit.txt"
    (cd "$root/work" && "$emulator" cmd /c "$(win "$root/work/case.bat")" </dev/null >/dev/null 2>&1) || true
    out=$(tr -d '\r' <"$root/work/out.txt" 2>/dev/null || echo "(no output)")
    code=$(tr -d '\r\n ' <"$root/work/exit.txt" 2>/dev/null || echo "(none)")
    case $expected in
        report) want=$report ;;
        added) want=$added ;;
    esac
    after=$(md5sum <"$project/Table of Contents.hhc")
    problems=()
    [[ $code == 0 ]] || problems+=("exit status $code")
    # The new folders come in the order the system lists them: compared sorted.
    [[ $(sort <<<"$out") == "$(sort <<<"$want")" ]] || problems+=("output differs")
    if [[ $written == yes ]]; then
        [[ $before != "$after" ]] || problems+=("the contents file was not written")
        [[ -f $project/rizad20/rizad20/frame/main.htm ]] || problems+=("no page was copied")
    else
        [[ $before == "$after" ]] || problems+=("a dry run wrote the contents file")
    fi
    if ((${#problems[@]})); then
        echo "FAIL $name: ${problems[*]}"
        echo "  batch line: $line"
        sed 's/^/  | /' <<<"$out"
        status=1
    else
        echo "ok   $name"
    fi
done <<'CASES'
quoted, trailing backslash|my project|"{cli}" --dry-run "{p}\"|report|no
quoted, trailing backslash, option after it|my project|"{cli}" "{p}\" --dry-run|report|no
quoted, trailing backslash, a real run|my project|"{cli}" "{p}\"|added|yes
from Program Files, quoted, trailing backslash|my project|"{installed}" --dry-run "{p}\"|report|no
Cyrillic folder, quoted, trailing backslash|Мой проект|"{cli}" --dry-run "{p}\"|report|no
through cmd /c|my project|cmd /c {cli} --dry-run "{p}\"|report|no
through another batch file's %1|my project|call pass.bat "{p}\"|report|no
quoted, trailing doubled backslash|my project|"{cli}" --dry-run "{p}\\"|report|no
quoted, no trailing backslash|my project|"{cli}" --dry-run "{p}"|report|no
unquoted, trailing backslash|plain|"{cli}" --dry-run {p}\|report|no
quoted, two trailing backslashes typed|my project|"{cli}" --dry-run "{p}\\\"|report|no
arguments separated by tabs|my project|"{cli}"{tab}--dry-run{tab}"{p}"|report|no
a tab after a quoted trailing backslash|my project|"{cli}"{tab}"{p}\"{tab}--dry-run|report|no
program path quoted in the middle|my project|{middle} --dry-run "{p}\"|report|no
program path quoted in the middle, tab after it|my project|{middle}{tab}--dry-run{tab}"{p}"|report|no
CASES
exit $status
