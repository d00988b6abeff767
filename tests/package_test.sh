#!/usr/bin/env bash
# The Debian package: CPack builds lanchat_VERSION_ARCH.deb with its
# dependencies; unpacked into a temporary root it holds the program, its menu
# entry and icons where the menu finds them; lintian, where installed, reports
# no error.
#
#   package_test.sh BUILD_DIR VERSION PREFIX SANITIZED
#
# PREFIX is the one the build is configured for, SANITIZED 1 for a sanitized
# build. Exit 77 (skipped) in
# a sanitized build or one configured for another prefix than /usr, which no
# package is made from, and without cpack, dpkg-deb or dpkg-shlibdeps (Debian
# packages cmake, dpkg and dpkg-dev).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tests/install_layout.sh"
SKIP=77
[ $# -eq 4 ] || { echo "usage: $0 BUILD_DIR VERSION PREFIX SANITIZED" >&2; exit 2; }
build=$1
version=$2
prefix=$3
sanitized=$4

if [ "$sanitized" = 1 ]; then
    echo "SKIP: packages are made from builds without sanitizers" >&2
    exit "$SKIP"
fi
if [ "$prefix" != /usr ]; then
    echo "SKIP: this build is configured for $prefix; packages are made from builds for /usr" >&2
    exit "$SKIP"
fi
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit "$SKIP"
    fi
done

work=$(mktemp -d /tmp/lanchat-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; layout_fail "cpack failed"; }
deb=$work/out/lanchat_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || layout_fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = lanchat ] || layout_fail "the package is called $(field Package)"
[ "$(field Version)" = "$version" ] || layout_fail "the package has version $(field Version)"
depends=$(field Depends)
echo "Depends: $depends"
# The font for the Chinese captions, and what dpkg-shlibdeps found the program
# linked against.
for package in fonts-noto-cjk qt6-translations-l10n libc6 libstdc++6 libqt6core6 libqt6network6 libqt6widgets6 libicu72 libavahi-client3; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || layout_fail "the package does not depend on $package"
done
# Rooms are announced and listed through the Avahi daemon, where there is one.
[[ ", $(field Recommends)," == *", avahi-daemon"[\ ,]* ]] || layout_fail "the package does not recommend avahi-daemon"

dpkg-deb -x "$deb" "$work/root"
check_layout "$work/root" /usr
# The newest entry of the changelog and of the metadata's releases is this
# version.
changelog_top=$(gzip -dc "$work/root/usr/share/doc/lanchat/changelog.gz" | head -n 1)
[[ $changelog_top == "lanchat ($version) "* ]] ||
    layout_fail "the changelog starts with '$changelog_top', not version $version"
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/"*.metainfo.xml ||
    layout_fail "the metadata has no release $version"
# What it puts under /etc is marked as configuration, which dpkg keeps when
# the user has changed it.
dpkg-deb --control "$deb" "$work/control"
if [ -d "$work/root/etc" ]; then
    while IFS= read -r file; do
        grep -qxF "$file" "$work/control/conffiles" 2>/dev/null || layout_fail "$file is not marked as a conffile"
    done < <(cd "$work/root" && find etc ! -type d | sed 's|^|/|')
fi
# Nothing outside /usr and /etc: the package leaves /var, /opt and /usr/local
# alone.
outside=$(cd "$work/root" && find . -mindepth 1 -maxdepth 1 ! -name usr ! -name etc)
[ -z "$outside" ] || layout_fail "the package puts files outside /usr and /etc: $outside"
[ ! -e "$work/root/usr/local" ] || layout_fail "the package puts files in /usr/local"

if command -v lintian >/dev/null; then
    # lintian warns when run as root, and that is all it says on stderr here.
    status=0
    lintian --fail-on error --info "$deb" 2>"$work/lintian.err" || status=$?
    grep -v 'root privileges' "$work/lintian.err" >&2 || true
    [ "$status" -eq 0 ] || layout_fail "lintian reports errors (exit $status)"
    echo "lintian: no errors"
else
    echo "lintian is not installed: the package was not checked by it"
fi
echo "PASS: $(basename "$deb")"
