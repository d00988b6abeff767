#!/usr/bin/env bash
# The real program on a headless X server: one LanChat in host mode and one in
# client mode, driven with xdotool through their dialogs and chat windows. The
# host's window must open with the notice of where to join; then one line each
# way, checked on the wire by a third participant, wire_probe, byte for byte.
# Then the host leaves: the client's window must say that the connection was
# lost and bring its dialog back, with what was typed in it still there; Enter
# there joins a new host on the same port, and the chat goes on. What a window
# shows is read as a user would, by copying its transcript to the clipboard.
# Then both windows are left with 離開聊天室, and one more program's dialog is
# ended with 結束: each program must end by itself, with status 0.
#
#   real_program_test.sh LANCHAT WIRE_PROBE CLIPBOARD_PROBE
#
# Exit 77 (skipped) without Xvfb, xauth, openbox, xdotool or the X utilities, or
# when no private network namespace can be had: outside one, the host mode would
# join its own server at the machine's LAN address.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
source "$ROOT/tools/xsession.sh"

SKIP=77
[ $# -eq 3 ] || { echo "usage: $0 LANCHAT WIRE_PROBE CLIPBOARD_PROBE" >&2; exit 2; }
LANCHAT=$1
PROBE=$2
export XS_CLIPBOARD=$3

if tool=$(xs_missing "${XS_TOOLS[@]}" xwininfo xkbcomp timeout); then
    echo "SKIP: $tool is not installed" >&2
    exit "$SKIP"
fi

# The whole run takes seconds; every wait in it has its own deadline, and this
# one is for a step that blocks without one. A watchdog tells where it stood
# shortly before.
LIMIT=120
if [ "${LANCHAT_TIMED:-}" != 1 ]; then
    LANCHAT_TIMED=1 exec timeout --kill-after=10 "$LIMIT" "$BASH" "$SELF" "$@"
fi
if ! xs_private_network "$SELF" "$@"; then
    # Outside one, the host would join its own server at the machine's LAN address.
    echo "SKIP: no private network namespace can be had" >&2
    exit "$SKIP"
fi

# A sanitized build reports leaks at exit; those of system libraries are not
# the program's.
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
# A line that comes to a window in the background notifies nobody's desktop:
# the session bus is out of reach.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lanchat-test-session-bus

trap xs_cleanup EXIT
trap 'exit 143' TERM INT

show_logs() {
    local log
    for log in "$XS_DIR"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; } >&2
    done
}

fail() {
    echo "FAIL: $*" >&2
    show_logs
    exit 1
}

# watchdog SECONDS: after that long, prints every process of this run with what
# it is doing and the programs' logs; the time limit ends the run soon after.
# (A blocked foreground command would keep the TERM trap from running at all.)
watchdog() {
    local sleeper
    trap '[ -n "${sleeper:-}" ] && kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$1" </dev/null >/dev/null 2>&1 &
    sleeper=$!
    wait "$sleeper" || return 0
    {
        echo "WATCHDOG: still running after $1 s; its processes (wchan: where each waits):"
        ps -eo pid,ppid,pgid,etime,stat,wchan:24,args --forest |
            awk -v group="$(ps -o pgid= -p $$ | tr -d ' ')" 'NR == 1 || $3 == group'
    } >&2
    show_logs
}

xs_free_port PORT || fail "no free port"
CLIENT_NAME=Bob
CLIENT_LINE='你好 from Bob'
# Inside the namespace the machine has no interface but lo, and its name maps to
# 127.0.0.1: that is the address the host must tell the others.
NOTICE="聊天室已開啟：請連線到 127.0.0.1 PORT $PORT"
LOST='與SERVER端的連線已中斷'

# shows WINDOW LINE: the window's transcript holds LINE as a line of its own.
shows() {
    xs_copy "$1" "${XS_WIN_TRANSCRIPT[@]}" >"$XS_DIR/copied.txt" || return 1
    grep -qxF -- "$2" "$XS_DIR/copied.txt"
}

# until_shows WINDOW LINE: waits until the window shows LINE, or fails saying
# what it showed.
until_shows() {
    XS_WAIT=30 xs_until shows "$1" "$2" && return 0
    fail "window $1 does not show '$2' (the focus is on $(xdotool getwindowfocus 2>&1));" \
        "it shows: $(cat "$XS_DIR/copied.txt")"
}

# start_host NAME LOG: a program in host mode; sets HOST and host_window, and
# checks the notice at the top of its transcript.
start_host() {
    xs_start_program "$LANCHAT" "$XS_DIR/$2"
    HOST=$XS_PID
    xs_start_mode "$HOST" host "$1" "" "$PORT" || fail "the host $1 did not start"
    host_window=$(xs_window "$HOST" "$XS_WINDOW_TITLE") || fail "no window of the host $1"
    until_shows "$host_window" "$NOTICE"
    [ "$(head -n 1 "$XS_DIR/copied.txt")" = "$NOTICE" ] ||
        fail "the notice is not the host's first line: $(cat "$XS_DIR/copied.txt")"
    xs_log "host $1 listening on 127.0.0.1:$PORT and showing where to join"
}

# chat HOST_NAME HOST_LINE CLIENT_LINE: a probe joins, one line is said in each
# window, and the probe must see the online list and both lines.
chat() {
    "$PROBE" "$PORT" probe "$1" "$CLIENT_NAME" "$2" "$3" 30000 >"$XS_DIR/probe.out" 2>&1 &
    local probe_pid=$! probe_status=0
    XS_PIDS+=("$probe_pid")
    # Its join is answered by a list of all three, so both programs have joined.
    XS_WAIT=30 xs_until grep -q '^joined$' "$XS_DIR/probe.out" ||
        fail "the probe was not listed with both programs: $(cat "$XS_DIR/probe.out")"
    xs_log "probe listed with $1 and $CLIENT_NAME"
    xs_say "$host_window" "$2" say || fail "cannot type in the host's window"
    xs_say "$client_window" "$3" || fail "cannot type in the client's window"
    wait "$probe_pid" || probe_status=$?
    xs_forget "$probe_pid"
    cat "$XS_DIR/probe.out"
    [ "$probe_status" -eq 0 ] || fail "the probe did not see the chat (exit $probe_status)"
    xs_log "probe saw both lines"
}

# expect_clean_end PID WHAT: the program ends by itself, with status 0.
expect_clean_end() {
    local pid=$1 what=$2 status=0
    xs_until xs_ended "$pid" || fail "program $pid did not end $what"
    wait "$pid" || status=$?
    xs_forget "$pid"
    [ "$status" -eq 0 ] || fail "program $pid ended with $status $what"
}

# windows PID: how many windows of that program titled as the chat window are up.
# The window's title may carry a count of unread lines: one that arrives while
# the box is up, and so the window is not the active one, is counted.
windows() {
    xs_windows "$1" "$XS_WINDOW_TITLE" | wc -l
}

asks_to_save() { [ "$(windows "$1")" -ge 2 ]; }

# leave PID: 離開聊天室 in that program's window asks whether to save the chat
# lines first (a box titled as the window); N (不儲存) ends it.
leave() {
    local window
    window=$(xs_window "$1" "$XS_WINDOW_TITLE") || fail "program $1 lost its window"
    xs_focus "$window" || fail "cannot reach the window of program $1"
    xs_click "$window" "${XS_WIN_LEAVE[@]}"
    xs_until asks_to_save "$1" || fail "program $1 did not ask to save its chat"
    xdotool key n
    expect_clean_end "$1" "on 離開聊天室"
}

# box_besides PID IDS: a window of that program titled as the chat window is up
# that is none of IDS (a box that came after those).
box_besides() {
    local id
    for id in $(xs_windows "$1" "$XS_WINDOW_TITLE"); do
        case " $2 " in *" $id "*) ;; *) return 0 ;; esac
    done
    return 1
}

# leave_room PID: 離開聊天室 in a host's window while others are in its room
# asks first whether to close the room, Y (關閉聊天室), then whether to save
# the chat lines, N (不儲存).
leave_room() {
    local window before
    window=$(xs_window "$1" "$XS_WINDOW_TITLE") || fail "program $1 lost its window"
    xs_focus "$window" || fail "cannot reach the window of program $1"
    xs_click "$window" "${XS_WIN_LEAVE[@]}"
    xs_until asks_to_save "$1" || fail "program $1 did not ask whether to close its room"
    before=$(xs_windows "$1" "$XS_WINDOW_TITLE" | tr '\n' ' ')
    xdotool key y
    xs_until box_besides "$1" "$before" || fail "program $1 did not ask to save its chat"
    xdotool key n
    expect_clean_end "$1" "on 離開聊天室"
}

xs_start_x 1280x800x24 || fail "no X session"
watchdog $((LIMIT - 15)) &
XS_PIDS+=($!)
xs_keys_for "$CLIENT_LINE" || fail "cannot set up the keyboard"
start_host Host host.log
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

chat Host 'hello from the host' "$CLIENT_LINE"

# The host goes away, closing its room: the client says so and waits for the
# room to open again, without a box; Ctrl+R brings its dialog back beside
# its window.
leave_room "$HOST"
xs_log "the host left"
until_shows "$client_window" "[站長]：聊天室已關閉"
xs_focus "$client_window" || fail "cannot reach the client's window"
xdotool key ctrl+r
dialog=$(xs_window "$CLIENT" "$XS_DIALOG_TITLE") || fail "the client's dialog did not come back"
xs_log "the client's dialog is back"

# A new host on the same port; Enter in the client's dialog, which kept the
# nickname, address and port, joins it.
start_host Host2 host2.log
xs_focus "$dialog" || fail "cannot reach the client's dialog"
xdotool key Return
xs_until xs_window_gone "$CLIENT" "$XS_DIALOG_TITLE" || fail "the client's dialog stayed up"
until_shows "$client_window" "$LOST"
grep -qF "$CLIENT_NAME說: $CLIENT_LINE" "$XS_DIR/copied.txt" ||
    fail "the client's transcript lost the first chat: $(cat "$XS_DIR/copied.txt")"
xs_log "the client reconnected with its transcript kept"

chat Host2 'hello again' 'back, said Bob'

# 離開聊天室 ends each program: the client first, then the host.
leave "$CLIENT"
leave "$HOST"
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
