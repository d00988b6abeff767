# Shared by tools/run and tools/test: installs what is missing. The builds
# themselves are the presets in CMakePresets.json.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Parallel jobs for building and testing; set JOBS to share the machine.
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# What building and running the program needs. libicu-dev gives the Big5
# conversion ICU's converter headers; fonts-noto-cjk gives the Traditional
# Chinese captions their glyphs; libavahi-client-dev (found through pkg-config)
# announces and lists rooms through the system's Avahi daemon;
# qt6-translations-l10n gives Qt's own buttons and file dialog their
# Traditional Chinese texts; ninja-build builds the Debian package on every core
# (CMakePresets.json's package preset); libssl-dev gives OpenSSL 3 for TLS.
BUILD_PACKAGES=(g++ make ninja-build cmake pkg-config qt6-base-dev libicu-dev libgtest-dev fonts-noto-cjk libssl-dev
    libavahi-client-dev qt6-translations-l10n)
# What the tests need besides: a headless X server, a window manager and X tools
# for the test that runs the real program, imagemagick for its screenshots; the
# validators of the menu entry and the AppStream metadata, the Debian package
# tools and lintian for the package, rsvg-convert to draw the scalable icon;
# clang with its libFuzzer runtime for the fuzz targets; avahi-daemon and dbus
# for the two machines of the DNS-SD lab (tests/dnssd_lab.sh), avahi-utils to
# look into it by hand.
TEST_PACKAGES=(procps xvfb xauth x11-xkb-utils openbox xdotool x11-utils imagemagick iproute2 util-linux
    desktop-file-utils appstream dpkg-dev lintian librsvg2-bin clang libclang-rt-14-dev
    avahi-daemon avahi-utils dbus)

install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ctest_count LOG STATUS: "PASSED FAILED" of a ctest run whose output is in LOG
# and whose exit status was STATUS, from ctest's own count ("100% tests
# passed, 0 tests failed out of 37"). A run that failed without a failing test
# (it could not start) counts as one failure.
ctest_count() {
    local total=0 failures=0 broken=0
    read -r total failures < <(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$1") || true
    [ "$2" -eq 0 ] || [ "$failures" -gt 0 ] || broken=1
    echo "$((total - failures)) $((failures + broken))"
}
