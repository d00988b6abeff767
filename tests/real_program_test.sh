#!/usr/bin/env bash
# The real program on a headless X server: one LanChat in host mode and one in
# client mode, driven with xdotool through their dialogs and chat windows; one
# line each way. What the server actually sends is checked by a third
# participant, wire_probe, byte for byte. Then both windows are left with
# 離開聊天室, and one more program's dialog is ended with 結束: each program must
# end by itself, with status 0.
#
#   real_program_test.sh LANCHAT WIRE_PROBE
#
# Exit 77 (skipped) without Xvfb, xauth, openbox, xdotool or the X utilities, or
# when no private network namespace can be had: outside one, the host mode would
# join its own server at the machine's LAN address.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
source "$ROOT/tools/xsession.sh"

SKIP=77
[ $# -eq 2 ] || { echo "usage: $0 LANCHAT WIRE_PROBE" >&2; exit 2; }
LANCHAT=$1
PROBE=$2

for tool in Xvfb xauth openbox xdotool xwininfo xprop xkbcomp mcookie timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit "$SKIP"
    fi
done

if [ "${LANCHAT_TIMED:-}" != 1 ]; then
    LANCHAT_TIMED=1 exec timeout --kill-after=10 120 "$BASH" "$SELF" "$@"
fi
if ! xs_private_network "$SELF" "$@"; then
    # Outside one, the host would join its own server at the machine's LAN address.
    echo "SKIP: no private network namespace can be had" >&2
    exit "$SKIP"
fi

# A sanitized build reports leaks at exit; those of system libraries are not
# the program's.
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"

trap xs_cleanup EXIT
trap 'exit 143' TERM INT

fail() {
    echo "FAIL: $*" >&2
    for log in "$XS_DIR"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; } >&2
    done
    exit 1
}

PORT=$(xs_free_port) || fail "no free port"
HOST_NAME=Host
CLIENT_NAME=Bob
HOST_LINE='hello from the host'
CLIENT_LINE='你好 from Bob'

xs_start_x 1280x800x24 || fail "no X session"
xs_keys_for "$CLIENT_LINE" || fail "cannot set up the keyboard"
xs_start_program "$LANCHAT" "$XS_DIR/host.log"
HOST=$XS_PID
xs_start_mode "$HOST" host "$HOST_NAME" "" "$PORT" || fail "the host did not start"
host_window=$(xs_window "$HOST" "$XS_WINDOW_TITLE") || fail "no host window"
xs_log "host listening on 127.0.0.1:$PORT"
# Task bars match a window to its menu entry by the window's class.
entry_class=$(sed -n 's/^StartupWMClass=//p' "$ROOT/packaging/lanchat.desktop")
window_class=$(xprop -id "$host_window" WM_CLASS | sed -n 's/^WM_CLASS([A-Z_]*) = ".*", "\(.*\)"$/\1/p')
[ -n "$entry_class" ] && [ "$window_class" = "$entry_class" ] ||
    fail "the window's class '$window_class' is not the menu entry's '$entry_class'"

xs_start_program "$LANCHAT" "$XS_DIR/client.log"
CLIENT=$XS_PID
xs_start_mode "$CLIENT" client "$CLIENT_NAME" 127.0.0.1 "$PORT" || fail "the client did not connect"
client_window=$(xs_window "$CLIENT" "$XS_WINDOW_TITLE") || fail "no client window"
xs_log "client connected"

"$PROBE" "$PORT" probe "$HOST_NAME" "$CLIENT_NAME" "$HOST_LINE" "$CLIENT_LINE" 30000 \
    >"$XS_DIR/probe.out" 2>&1 &
PROBE_PID=$!
XS_PIDS+=("$PROBE_PID")
# Its join is answered by a list of all three, so both programs have joined.
XS_WAIT=30 xs_until grep -q '^joined$' "$XS_DIR/probe.out" ||
    fail "the probe was not listed with both programs: $(cat "$XS_DIR/probe.out")"
xs_log "probe listed with both programs"

xs_say "$host_window" "$HOST_LINE" say || fail "cannot type in the host's window"
xs_say "$client_window" "$CLIENT_LINE" || fail "cannot type in the client's window"

probe_status=0
wait "$PROBE_PID" || probe_status=$?
xs_forget "$PROBE_PID"
cat "$XS_DIR/probe.out"
[ "$probe_status" -eq 0 ] || fail "the probe did not see the chat (exit $probe_status)"
xs_log "probe saw both lines"

# expect_clean_end PID WHAT: the program ends by itself, with status 0.
expect_clean_end() {
    local pid=$1 what=$2 status=0
    xs_until xs_ended "$pid" || fail "program $pid did not end $what"
    wait "$pid" || status=$?
    xs_forget "$pid"
    [ "$status" -eq 0 ] || fail "program $pid ended with $status $what"
}

# 離開聊天室 ends each program: the client first, then the host.
for pid in "$CLIENT" "$HOST"; do
    window=$(xs_window "$pid" "$XS_WINDOW_TITLE") || fail "program $pid lost its window"
    xs_focus "$window" || fail "cannot reach the window of program $pid"
    xs_click "$window" "${XS_WIN_LEAVE[@]}"
    expect_clean_end "$pid" "on 離開聊天室"
done
xs_log "both programs ended"

# 結束 in the dialog ends a program that never connected.
xs_start_program "$LANCHAT" "$XS_DIR/another.log"
ANOTHER=$XS_PID
dialog=$(xs_window "$ANOTHER" "$XS_DIALOG_TITLE") || fail "no dialog"
xs_focus "$dialog" || fail "cannot reach the dialog"
xs_click "$dialog" "${XS_DLG_BUTTON2[@]}"
expect_clean_end "$ANOTHER" "on 結束"
xs_log "結束 ended another program"
echo "PASS"
