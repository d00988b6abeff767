#!/usr/bin/env bash
# lanchat-server.exe under Wine, as its user meets it: it opens its room and
# says where to join; `lanchat-server.exe ctl` reaches it through its named
# pipe (the lock, then the list that says so); Ctrl+C stops it in order, and
# it ends with status 0 after saying so. In a private network namespace
# holding only lo.
#
#   windows_server.sh STAGE
#
# WINEPREFIX (made by tools/windows) must be set. Exit 77 (skipped) without
# Wine, or when no private network namespace can be had.
set -euo pipefail
SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
source "$(dirname "$SELF")/../tools/xsession.sh"
[ $# -eq 1 ] || { echo "usage: $0 STAGE" >&2; exit 2; }
STAGE=$1
command -v wine >/dev/null || { echo "SKIP: wine is not installed" >&2; exit 77; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${LANCHAT_INSIDE:-}" != 1 ]; then
    # Wine's sockets are made by its server: it must start inside the namespace.
    wineserver -k 2>/dev/null || true
    LANCHAT_INSIDE=1 exec unshare -n "$BASH" "$SELF" "$@" ||
        { echo "SKIP: no private network namespace can be had" >&2; exit 77; }
fi
ip link set lo up

log=$(mktemp)
trap 'wineserver -k 2>/dev/null || true; rm -f "$log"' EXIT
fail() {
    echo "FAIL: $*" >&2
    cat "$log" >&2
    exit 1
}

server=$STAGE/lanchat-server.exe
wine "$server" --port 7878 --no-announce >"$log" 2>&1 &
pid=$!
XS_WAIT=60 xs_until grep -q 'control socket at' "$log" || fail "the room did not open"
grep -q 'listening on port 7878 on every interface; join at 127.0.0.1, port 7878' "$log" ||
    fail "the start line does not say where to join"

said=$(wine "$server" ctl lock | tr -d '\r')
[ "$said" = "locked the room: joins are refused" ] || fail "ctl lock said '$said'"
said=$(wine "$server" ctl list | tr -d '\r')
[ "$said" = "0 participants; the room is locked" ] || fail "ctl list said '$said'"
XS_WAIT=10 xs_until grep -q 'room locked: joins are refused' "$log" || fail "the log does not tell of the lock"

# Wine hands SIGINT to the console program as Ctrl+C.
pkill -INT -f 'lanchat-server.exe --port 7878' || fail "no lanchat-server.exe to stop"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "it ended with status $status"
grep -q 'stopping on Ctrl+C: no new connections; closing 0 connections' "$log" ||
    fail "the stop is not told"
[ "$(tail -n1 "$log" | tr -d '\r' | cut -d' ' -f3-)" = "stopped" ] || fail "its last line is not 'stopped'"
echo "PASS: lanchat-server.exe opened its room, took ctl's orders through its pipe, and stopped on Ctrl+C"
