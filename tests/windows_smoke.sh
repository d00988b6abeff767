#!/usr/bin/env bash
# The Windows program as shipped, under Wine on a headless X server: lanchat.exe
# from the staged folder (its own DLLs, plugins and qt.conf, nothing from the
# build) hosts a room under a Chinese nickname; the Linux lanchat joins it in
# client mode; a third participant, wire_probe, checks on the wire, byte for
# byte in Big5, the online list and one Chinese line from each window. The
# Windows window must then show the Linux line as its user reads it (copied to
# the clipboard). A screenshot of both windows is left in SHOT.
#
#   windows_smoke.sh STAGE LANCHAT WIRE_PROBE CLIPBOARD_PROBE SHOT
#
# WINEPREFIX (made by tools/windows) must be set. Exit 77 (skipped) without the
# X tools or Wine, or when no private network namespace can be had.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
source "$ROOT/tools/xsession.sh"

SKIP=77
[ $# -eq 5 ] || { echo "usage: $0 STAGE LANCHAT WIRE_PROBE CLIPBOARD_PROBE SHOT" >&2; exit 2; }
STAGE=$1
LANCHAT=$2
PROBE=$3
export XS_CLIPBOARD=$4
SHOT=$5

if tool=$(xs_missing "${XS_TOOLS[@]}" xwininfo xkbcomp timeout wine wineserver); then
    echo "SKIP: $tool is not installed" >&2
    exit "$SKIP"
fi

LIMIT=180
if [ "${LANCHAT_TIMED:-}" != 1 ]; then
    # Wine's sockets are made by its server: one started outside the private
    # network would make the room's outside it. This run starts its own inside.
    wineserver -k 2>/dev/null || true
    LANCHAT_TIMED=1 exec timeout --kill-after=10 "$LIMIT" "$BASH" "$SELF" "$@"
fi
if ! xs_private_network "$SELF" "$@"; then
    echo "SKIP: no private network namespace can be had" >&2
    exit "$SKIP"
fi

export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lanchat-test-session-bus

cleanup() {
    wineserver -k 2>/dev/null || true
    wait "$HOST" 2>/dev/null || true
    xs_cleanup
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
    echo "FAIL: $*" >&2
    # What the screen showed then, in place of the screenshot of a pass.
    [ -n "${DISPLAY:-}" ] && xs_shot "$SHOT" 2>/dev/null && echo "the screen then: $SHOT" >&2
    local log
    for log in "$XS_DIR"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; } >&2
    done
    exit 1
}

# Wine gives the keyboard focus to an X window of its own inside the
# program's window: that counts as the window having it.
xs_has_focus() {
    local focus
    focus=$(xdotool getwindowfocus) || return 1
    [ "$focus" = "$1" ] && return 0
    xwininfo -tree -id "$1" 2>/dev/null | grep -qi "^ *$(printf '0x%x' "$focus") "
}

# Wine does not take the focus when the window manager is asked to activate
# its window: a click on the window's title bar gives it, as it would a user.
xs_focus() {
    xs_has_focus "$1" && return 0
    xdotool windowactivate "$1" 2>/dev/null
    XS_WAIT=2 xs_until xs_has_focus "$1" && return 0
    local left right top bottom
    read -r left right top bottom < <(xs_frame_extents "$1")
    xdotool mousemove --window "$1" 100 "$((-top / 2))" click 1
    xs_until xs_has_focus "$1" || { echo "window $1 did not get the focus" >&2; return 1; }
}

HOST=
xs_free_port PORT || fail "no free port"
HOST_NAME='小明'
HOST_LINE='大家好，我在 Windows 上'
CLIENT_NAME=Bob
CLIENT_LINE='你好 from Linux'
NOTICE="聊天室已開啟：請連線到 127.0.0.1 PORT $PORT"

shows() {
    xs_copy "$1" "${XS_WIN_TRANSCRIPT[@]}" >"$XS_DIR/copied.txt" || return 1
    grep -qF -- "$2" "$XS_DIR/copied.txt"
}

until_shows() {
    XS_WAIT=40 xs_until shows "$1" "$2" && return 0
    fail "window $1 does not show '$2'; it shows: $(cat "$XS_DIR/copied.txt")"
}

xs_start_x 1280x800x24 || fail "no X session"
xs_keys_for "$HOST_NAME" "$HOST_LINE" "$CLIENT_LINE" || fail "cannot give the keyboard the Chinese characters"

# The shipped folder alone: no build's DLLs or plugins on any path.
env -u WINEPATH -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM LANG=zh_TW.UTF-8 \
    wine "$STAGE/lanchat.exe" >"$XS_DIR/windows-host.log" 2>&1 &
HOST=$!
XS_PIDS+=("$HOST")
# The first start of a program in a prefix takes Wine a while.
XS_WAIT=60 xs_window "$HOST" "$XS_DIALOG_TITLE" >/dev/null || fail "no dialog of lanchat.exe"
xs_start_mode "$HOST" host "$HOST_NAME" "" "$PORT" || fail "lanchat.exe did not open its room"
host_window=$(xs_window "$HOST" "$XS_WINDOW_TITLE") || fail "no chat window of lanchat.exe"
until_shows "$host_window" "$NOTICE"
xs_log "lanchat.exe hosts on 127.0.0.1:$PORT"

xs_start_program "$LANCHAT" "$XS_DIR/linux-client.log"
CLIENT=$XS_PID
xs_start_mode "$CLIENT" client "$CLIENT_NAME" 127.0.0.1 "$PORT" || fail "the Linux client did not join"
client_window=$(xs_window "$CLIENT" "$XS_WINDOW_TITLE") || fail "no window of the Linux client"
# Side by side, so that a click meant for one never lands on the other, and
# the screenshot shows both.
xdotool windowmove "$host_window" 20 100 windowmove "$client_window" 660 100
xs_settle

"$PROBE" "$PORT" probe "$HOST_NAME" "$CLIENT_NAME" "$HOST_LINE" "$CLIENT_LINE" 40000 \
    >"$XS_DIR/probe.out" 2>&1 &
probe_pid=$!
XS_PIDS+=("$probe_pid")
XS_WAIT=40 xs_until grep -q '^joined$' "$XS_DIR/probe.out" ||
    fail "the probe was not listed with both programs: $(cat "$XS_DIR/probe.out")"
xs_say "$host_window" "$HOST_LINE" say || fail "cannot type in the window of lanchat.exe"
xs_say "$client_window" "$CLIENT_LINE" || fail "cannot type in the Linux window"
probe_status=0
wait "$probe_pid" || probe_status=$?
xs_forget "$probe_pid"
cat "$XS_DIR/probe.out"
[ "$probe_status" -eq 0 ] || fail "the probe did not see the chat in Big5 (exit $probe_status)"
xs_log "the probe saw the list and both lines, byte for byte"

until_shows "$host_window" "${CLIENT_NAME}說: $CLIENT_LINE"
until_shows "$client_window" "[站長]:說: $HOST_LINE"
xs_log "each window shows the other's line"

xs_shot "$SHOT" "$host_window" "$client_window"
xs_log "screenshot: $SHOT"
echo "PASS: lanchat.exe under Wine hosted, Linux joined, Big5 both ways"
