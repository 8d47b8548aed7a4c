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

# What building and testing needs; librsvg2-bin (rsvg-convert) and python3
# make the icons of the large sizes and the Windows icon.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libicu-dev libgtest-dev googletest qt6-base-dev librsvg2-bin python3)
# The window's controls are sized for text of Arial's widths; Qt's own texts
# (the fields' menus, the boxes' buttons) in the session's language.
WINDOW_PACKAGES=(fonts-liberation2 qt6-translations-l10n)
# What opens and compiles the sample's rizad.hhp after the window's first
# run (scripts/run): xdg-open, the MIME type of .hhp files (shared-mime-info's
# database, read by mimetype of libfile-mimeinfo-perl where the desktop has
# no opener of its own) and the help compiler chmcmd of fp-utils.
OPEN_PACKAGES=(xdg-utils shared-mime-info libfile-mimeinfo-perl fp-utils)
# scripts/screenshot: the window under a virtual X server.
SCREENSHOT_PACKAGES=(xvfb xauth imagemagick)
# fp-utils: the help compiler chmcmd; acl: setfacl, for the test that a save
# keeps ACL entries; lintian: the Debian package's check (it brings dpkg-dev,
# whose dpkg-shlibdeps finds the package's dependencies, and man-db);
# appstream: appstreamcli, which validates the software-centre listing;
# xvfb, dbus-daemon, at-spi2-core and python3-pyatspi: the window read
# through the accessibility bus, as screen readers read it; orca, the
# screen reader itself, and openbox, a window manager that makes the window
# active so that it takes the keys: what Orca says while the window is
# worked by the keyboard;
# qt6-translations-l10n: the window's Qt texts in a Russian session;
# e2fsprogs: chattr, a contents file that even root may not write;
# libfiu-dev and fiu-utils: the save sweep, which fails a save's system
# calls one by one (libfiu and its POSIX preload library); OPEN_PACKAGES:
# the association of .hhp files that scripts/run makes, opened.
TEST_PACKAGES=(fp-utils acl lintian appstream xvfb dbus-daemon at-spi2-core python3-pyatspi orca openbox
    qt6-translations-l10n e2fsprogs libfiu-dev fiu-utils "${OPEN_PACKAGES[@]}")
# The sanitizer build and the fuzz targets (clang's libFuzzer runtime; llvm
# brings llvm-symbolizer for readable reports).
FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)
# scripts/test-windows: the 64-bit Windows cross build (static), its tests
# under 64-bit wine (never wine32 or the i386 architecture) with a virtual
# X screen and a window manager, wine's own fonts (Tahoma, and Marlett for
# the frame's buttons) and the Russian locale for code page 1251.
WINDOWS_PACKAGES=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xauth openbox locales imagemagick)
