#!/usr/bin/env bash
# The copy of the sample project that scripts/run works on
# (scripts/sample_copy.sh): in the user's runtime folder when it is private,
# else in a folder made private in the temporary folder; one copy, replaced
# at every start; never through a link or into a folder that another user
# planted there, nor into one that others may write.
#
# Usage: sample_copy_test.sh <source folder>
set -uo pipefail
source=$1
. "$source/scripts/sample_copy.sh"
sample=$source/examples/sample-project

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

t=$(mktemp -d "${TMPDIR:-/tmp}/deriveriz-copy-test.XXXXXX")
trap 'chattr -i "$t" 2>/dev/null; rm -rf "$t"' EXIT
mkdir -m 1777 "$t/shared"
mkdir -m 700 "$t/runtime"
uid=$(id -u)

# The runtime folder, private: the copy goes there, whole, and a second
# start replaces it (what the first start left is gone).
copy=$(XDG_RUNTIME_DIR=$t/runtime TMPDIR=$t/shared sample_copy "$sample") || fail "no copy in a private runtime folder"
[[ $copy == "$t/runtime/deriveriz-sample" ]] || fail "the copy is at $copy, not in the runtime folder"
diff -r "$sample" "$copy" >/dev/null || fail "the copy differs from the sample"
touch "$copy/left over"
copy=$(XDG_RUNTIME_DIR=$t/runtime TMPDIR=$t/shared sample_copy "$sample") || fail "the second start made no copy"
[[ ! -e $copy/left\ over ]] || fail "the second start kept what the first left"
[[ -z $(ls -A "$t/shared") ]] || fail "the shared temporary folder was written: $(ls -A "$t/shared")"

# No runtime folder, or one that others may enter: a private folder in the
# temporary folder, made 700.
for runtime in "" "$t/open"; do
    [[ -n $runtime ]] && mkdir -m 755 "$runtime"
    copy=$(XDG_RUNTIME_DIR=$runtime TMPDIR=$t/shared sample_copy "$sample") || fail "no copy with runtime '$runtime'"
    [[ $copy == "$t/shared/deriveriz-$uid/deriveriz-sample" ]] || fail "runtime '$runtime': the copy is at $copy"
    [[ $(stat -c %a "$t/shared/deriveriz-$uid") == 700 ]] || fail "the folder made in the temporary folder is not private"
    [[ -d $copy/project ]] || fail "runtime '$runtime': the copy has no project"
done
[[ -z $(ls -A "$t/open") ]] || fail "a runtime folder open to others was written"
rm -rf "$t/shared/deriveriz-$uid"

# What another user can put in the shared temporary folder first: a link
# to a folder of theirs (or anywhere), their own folder, or a folder open to
# all. Each is refused with a message, and nothing is written anywhere.
# The link's target is private and the user's own (their home folder, say):
# only the link gives it away.
mkdir -m 700 "$t/victim"
refused() {  # WHAT
    local err
    if err=$(XDG_RUNTIME_DIR= TMPDIR=$t/shared sample_copy "$sample" 2>&1 >/dev/null); then
        fail "$1: a copy was made"
    fi
    [[ $err == *"is not a private folder"* ]] || fail "$1: not told why: '$err'"
    [[ -z $(ls -A "$t/victim") ]] || fail "$1: written through: $(ls -A "$t/victim")"
}
ln -s "$t/victim" "$t/shared/deriveriz-$uid"
refused "a planted link"
rm "$t/shared/deriveriz-$uid"
mkdir -m 777 "$t/shared/deriveriz-$uid"
refused "a folder open to all"
[[ -z $(ls -A "$t/shared/deriveriz-$uid") ]] || fail "a folder open to all was written"
rm -rf "$t/shared/deriveriz-$uid"
if [[ $uid -eq 0 ]] && id nobody >/dev/null 2>&1; then
    mkdir -m 700 "$t/shared/deriveriz-$uid"
    chown nobody "$t/shared/deriveriz-$uid"
    refused "another user's folder"
    [[ -z $(ls -A "$t/shared/deriveriz-$uid") ]] || fail "another user's folder was written"
fi

[[ $failures -eq 0 ]] || exit 1
echo "PASS: the sample is copied into a private folder only"
