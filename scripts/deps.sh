# Installs the Debian packages that are missing (sourced by scripts/run and
# scripts/test). Usage: ensure_packages PACKAGE...
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and testing needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libicu-dev libgtest-dev googletest)
TEST_PACKAGES=(fp-utils)
