# The opening of HTML Help projects (.hhp) with the help compiler's handler
# packaging/deriveriz-compile-hhp for the window that scripts/run starts,
# which opens the sample's rizad.hhp after a run: the MIME type, the
# handler (a copy) and its .desktop file, and the default choice for the
# type, in a folder of scripts/run's private folder, made afresh at every
# start. Only the window's environment names it (XDG_DATA_DIRS and
# XDG_CONFIG_DIRS, before the system's folders): nothing is written into
# the user's own settings (~/.config/mimeapps.list, ~/.local/share), and a
# choice the user made there comes first. Sourced; bash.

# The MIME type of HTML Help projects, as packaging/deriveriz-hhp.xml names it.
HHP_MIME_TYPE=application/x-htmlhelp-project

# Makes the association in FOLDER (replaced) for the handler and the MIME
# type of the source tree SOURCE; fails, saying why, when it cannot.
hhp_association() {  # FOLDER SOURCE
    local folder=$1 source=$2
    # xdg-open of a desktop without its own opener takes the .desktop
    # file's command up to its first space, unquoted.
    if [[ $folder =~ [^A-Za-z0-9/._+-] ]]; then
        echo "the folder $folder has characters that a desktop file's command cannot hold unquoted" >&2
        return 1
    fi
    if ! command -v update-mime-database >/dev/null 2>&1; then
        echo "update-mime-database (shared-mime-info) is not installed" >&2
        return 1
    fi
    rm -rf -- "$folder"
    mkdir -m 700 -- "$folder" &&
        mkdir -p -- "$folder/bin" "$folder/data/mime/packages" "$folder/data/applications" "$folder/config" &&
        cp -- "$source/packaging/deriveriz-compile-hhp" "$folder/bin/" &&
        cp -- "$source/packaging/deriveriz-hhp.xml" "$folder/data/mime/packages/" || return 1
    if ! update-mime-database "$folder/data/mime" >/dev/null 2>&1; then
        echo "update-mime-database failed in $folder/data/mime" >&2
        return 1
    fi
    local line
    while IFS= read -r line; do
        [[ $line == Exec=* ]] && line="Exec=$folder/bin/deriveriz-compile-hhp %f"
        printf '%s\n' "$line"
    done <"$source/packaging/deriveriz-compile-hhp.desktop" >"$folder/data/applications/deriveriz-compile-hhp.desktop" ||
        return 1
    printf '[Default Applications]\n%s=deriveriz-compile-hhp.desktop\n' "$HHP_MIME_TYPE" >"$folder/config/mimeapps.list"
}

# Gives the association in FOLDER to the programs this shell starts from
# now on.
use_hhp_association() {  # FOLDER
    export XDG_DATA_DIRS="$1/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
    export XDG_CONFIG_DIRS="$1/config:${XDG_CONFIG_DIRS:-/etc/xdg}"
}
