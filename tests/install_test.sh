#!/usr/bin/env bash
# `cmake --install` puts the program, its menu entry, icons, metadata and manual
# page in their places under the prefix, and the uninstall target takes all of
# it away again. Both run under a temporary DESTDIR.
#
#   install_test.sh BUILD_DIR PREFIX
#
# PREFIX is the one the build is configured for.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tests/install_layout.sh"
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR PREFIX" >&2; exit 2; }
build=$1
prefix=$2

work=$(mktemp -d /tmp/lanchat-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
export DESTDIR=$work/root

cmake --install "$build" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; layout_fail "cmake --install failed"; }
check_layout "$DESTDIR" "$prefix"
echo "installed: $(find "$DESTDIR" -type f | wc -l) files under $prefix"

cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; layout_fail "the uninstall target failed"; }
left=$(find "$DESTDIR" ! -type d)
[ -z "$left" ] || layout_fail "left behind after uninstalling: $left"
[ ! -e "$DESTDIR$prefix/share/doc/lanchat" ] || layout_fail "share/doc/lanchat is still there"
echo "PASS"
