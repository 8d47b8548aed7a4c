# The one copy of the sample project that scripts/run works on: a folder in
# a folder of the user's own that no one else can write into (the runtime
# folder $XDG_RUNTIME_DIR, else one made private in the temporary folder),
# made afresh at every start, so that starts leave no copies behind and
# nothing another user put in the shared temporary folder (a link, a folder
# of theirs) is ever written to or followed. Sourced; bash.

# Whether FOLDER is a folder (not a link to one) of this user's that only
# they may enter.
private_folder_ok() {
    [[ -d $1 && ! -L $1 && -O $1 ]] && [[ $(stat -c %a -- "$1") == 700 ]]
}

# Prints the private folder; fails, saying why, when there is none.
private_folder() {
    if [[ -n ${XDG_RUNTIME_DIR:-} ]] && private_folder_ok "$XDG_RUNTIME_DIR"; then
        printf '%s\n' "$XDG_RUNTIME_DIR"
        return 0
    fi
    local folder=${TMPDIR:-/tmp}/deriveriz-$(id -u)
    mkdir -m 700 -- "$folder" 2>/dev/null || true
    if ! private_folder_ok "$folder"; then
        echo "$folder is not a private folder of this user's (a link, another user's, or open to others):" \
             "remove it, or set XDG_RUNTIME_DIR to a folder of yours with mode 700" >&2
        return 1
    fi
    printf '%s\n' "$folder"
}

# Copies SAMPLE (the sample project's folder) afresh into the private
# folder and prints where the copy is.
sample_copy() {
    local private copy
    private=$(private_folder) || return 1
    copy=$private/deriveriz-sample
    rm -rf -- "$copy"
    mkdir -m 700 -- "$copy" || return 1
    cp -a -- "$1/." "$copy/" || return 1
    printf '%s\n' "$copy"
}
