#!/usr/bin/env bash
# The window at display scales 100, 125, 150 and 200 %: the layout tests
# of the window suite (and that of its boxes), each run started with the display's pixels per inch
# set (HKCU\Control Panel\Desktop\LogPixels, read by wine when a program
# starts). The setting goes back to what it was afterwards.
# Usage: form1_dpi.sh EMULATOR FORM_TEST_EXE
set -euo pipefail
emulator=$1 exe=$2
key='HKCU\Control Panel\Desktop'
before=$("$emulator" reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '$1 == "LogPixels" {print $3}') || true
restore() {
    if [[ -n $before ]]; then
        "$emulator" reg add "$key" /v LogPixels /t REG_DWORD /d "$((before))" /f >/dev/null 2>&1
    else
        "$emulator" reg delete "$key" /v LogPixels /f >/dev/null 2>&1 || true
    fi
}
trap restore EXIT
tests='*.ControlsAreTheFormDescription:*.ADpiChangeLaysTheWindowOutAgain:*.OuterSizeIsHeldByItsLimitsAndTheWindowIsCentred'
tests+=':*.TheWindowHasItsIconAtTheSizesOfItsDisplay:*.EveryControlIsNamedForScreenReaders:*.EnterInTheFolderFieldStartsTheRun'
tests+=':*.EveryBoxAtItsLongestFitsTheWorkArea'
for dpi in 96 120 144 192; do
    echo "== $dpi pixels per inch"
    "$emulator" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    DERIVERIZ_EXPECTED_DPI=$dpi "$emulator" "$exe" --gtest_filter="$tests"
done
