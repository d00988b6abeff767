#!/bin/sh
# systemd_unit_test.sh UNIT EXECUTABLE: the unit must pass systemd's own check,
# with its ExecStart pointed at EXECUTABLE (the program is not installed in a
# build tree), and be hardened to an exposure of 2 or less. Exit 77 (skipped)
# without systemd-analyze.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 UNIT EXECUTABLE" >&2; exit 2; }
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze" >&2; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
grep -q '^ExecStart=lanchat-server --port ' "$1" || { echo "FAIL: no ExecStart" >&2; exit 1; }
sed "s|^ExecStart=[^ ]*|ExecStart=$2|" "$1" >"$dir/lanchat-server.service"
out=$(systemd-analyze verify "$dir/lanchat-server.service" 2>&1) || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then
    echo "FAIL: systemd-analyze has remarks:" >&2
    echo "$out" >&2
    exit 1
fi
# Hardened: systemd's own exposure score, 0 (safe) to 10, at most 2 (the
# threshold counts tenths).
security=$(systemd-analyze security --offline=yes --threshold=20 "$dir/lanchat-server.service" 2>&1) || {
    echo "FAIL: exposure above 2:" >&2
    echo "$security" | tail -n 30 >&2
    exit 1
}
