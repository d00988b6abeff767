# A headless X session for running the real program: Xvfb with a cookie, openbox
# for title bars and focus, and xdotool helpers that press the program's controls
# at their places. Sourced by tools/screenshots.sh, tests/real_program_test.sh,
# tests/under_x.sh, bench/room_bench.sh and bench/peer_bench.sh (before
# bench/bench_common.sh, which uses it).
#
# Every process started here is recorded and ended by xs_cleanup (by its pid);
# every wait has a deadline.
# shellcheck shell=bash

XS_PIDS=()
XS_DIR=

xs_log() { echo "[$(date +%T)] $*" >&2; }

# Waits until `$@` succeeds, at most $XS_WAIT seconds (default 15), polling.
xs_until() {
    local deadline=$((SECONDS + ${XS_WAIT:-15}))
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# --- The private network -----------------------------------------------------
#
# The programs talk over loopback only. The whole session runs in a network
# namespace of its own holding nothing but lo, so nothing can leave the machine
# whatever the programs do: the host mode takes the address of a network
# interface that is up and not loopback when there is one, and inside the
# namespace there is none. A mount namespace comes with it, so that the
# machine's name can be made to resolve to 127.0.0.1 inside it when it does not
# already. Root gets the namespaces directly; another user through a user
# namespace where the kernel allows it.
#
# xs_private_network SCRIPT ARGS...: re-executes SCRIPT inside the namespaces
# and does not return, or returns 0 when already inside and set up, or 1 when no
# namespace can be had (the caller must then not run the programs).
xs_private_network() {
    local script=$1
    shift
    if [ "${LANCHAT_PRIVATE_NET:-}" = 1 ]; then
        xs_setup_inside_namespace
        return
    fi
    local namespaces=(-n -m)
    [ "$(id -u)" -eq 0 ] || namespaces=(-r -n -m)
    if unshare "${namespaces[@]}" true 2>/dev/null; then
        LANCHAT_PRIVATE_NET=1 exec unshare "${namespaces[@]}" "$BASH" "$script" "$@"
    fi
    return 1
}

xs_setup_inside_namespace() {
    ip link set lo up || { echo "cannot bring up lo in the namespace" >&2; exit 1; }
    local name
    name=$(hostname)
    # Also where it maps to another 127.x address (Debian's 127.0.1.1): the host's
    # own entry in the online list then reads 127.0.0.1 like everyone else's.
    if [ "$(xs_name_address "$name")" != 127.0.0.1 ]; then
        # Private to this mount namespace: the machine's files are untouched.
        local hosts
        hosts=$(mktemp)
        { echo "127.0.0.1 $name"; grep -vw -- "$name" /etc/hosts || true; } >"$hosts"
        mount --bind "$hosts" /etc/hosts || { echo "cannot map $name to 127.0.0.1" >&2; exit 1; }
        [ "$(xs_name_address "$name")" = 127.0.0.1 ] ||
            { echo "$name still does not resolve to 127.0.0.1" >&2; exit 1; }
    fi
}

# The name's first address.
xs_name_address() {
    getent hosts "$1" | awk 'NR == 1 { print $1 }'
}

# Sets the variable named by $1 to a port on 127.0.0.1 that nothing answers on:
# 7878 in a namespace of our own, else one below the kernel's range for the
# local ends of outgoing connections, locked in the same files as the C++
# suites' ports so that no test running beside this script picks it too. The
# lock is held by this shell until it exits. Call it without $( ), which would
# run it in a subshell and drop the lock at once.
xs_free_port() {
    local -n xs_port_var=$1
    if [ "${LANCHAT_PRIVATE_NET:-}" = 1 ]; then
        xs_port_var=7878
        return
    fi
    local low high dir port lock
    read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
    [ "$low" -gt 9100 ] || low=32768
    dir=${TMPDIR:-/tmp}/lanchat-test-ports-$(id -u)
    mkdir -p -m 700 "$dir" || return 1
    for _ in $(seq 200); do
        port=$((low - 8001 + RANDOM % 8000))
        exec {lock}>"$dir/$port" || continue
        if flock -n "$lock" && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            xs_port_var=$port
            return
        fi
        exec {lock}>&-
    done
    return 1
}

# --- The X session -------------------------------------------------------------

# What xs_start_x runs; the scripts add what else they use.
# shellcheck disable=SC2034 # for the scripts that source this
XS_TOOLS=(Xvfb xauth mcookie xdotool xprop xwininfo openbox)

# xs_missing TOOL...: prints the first of the tools that is not installed;
# fails when every one is.
xs_missing() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool"; return 0; }
    done
    return 1
}

# xs_start_x WIDTHxHEIGHTxDEPTH: starts Xvfb on a display nobody uses and openbox
# on it; exports DISPLAY and XAUTHORITY.
xs_start_x() {
    local screen=${1:-1280x800x24}
    XS_DIR=$(mktemp -d /tmp/lanchat-x.XXXXXX)
    mkdir -m 700 "$XS_DIR/runtime"
    export XDG_RUNTIME_DIR=$XS_DIR/runtime
    # What the programs remember (the last connection, the font size) stays in
    # the session: the user's own settings are neither read nor changed.
    mkdir -m 700 "$XS_DIR/config"
    export XDG_CONFIG_HOME=$XS_DIR/config
    local cookie
    cookie=$(mcookie)
    # The server takes every cookie in its file, whatever display it names; the
    # display number is known only once Xvfb has picked one.
    : >"$XS_DIR/server.auth"
    : >"$XS_DIR/client.auth"
    xauth -q -f "$XS_DIR/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
    Xvfb -displayfd 3 -auth "$XS_DIR/server.auth" -nolisten tcp -screen 0 "$screen" \
        3>"$XS_DIR/display" >"$XS_DIR/xvfb.log" 2>&1 &
    XS_PIDS+=($!)
    if ! xs_until test -s "$XS_DIR/display"; then
        echo "Xvfb did not start:" >&2
        cat "$XS_DIR/xvfb.log" >&2
        return 1
    fi
    DISPLAY=:$(tr -d '[:space:]' <"$XS_DIR/display")
    export DISPLAY
    export XAUTHORITY=$XS_DIR/client.auth
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"
    xs_until xdotool getdisplaygeometry >/dev/null || { echo "cannot reach $DISPLAY" >&2; return 1; }

    openbox --sm-disable >"$XS_DIR/openbox.log" 2>&1 &
    XS_PIDS+=($!)
    xs_until xs_wm_running || { echo "openbox did not start" >&2; return 1; }
    xs_log "X on $DISPLAY ($screen) with openbox"
}

# xs_keys_for TEXT...: gives every character of the texts that the keyboard map
# lacks a key of its own, before any program starts. Otherwise xdotool maps such
# a character to a spare key just for the moment of its press, and a program
# that looks the key up a little later finds nothing there and drops it.
xs_keys_for() {
    local LC_ALL=C.UTF-8
    local text c i symbols=() seen=" "
    for text in "$@"; do
        for ((i = 0; i < ${#text}; i++)); do
            c=${text:i:1}
            [[ $c == [[:ascii:]] || $seen == *" $c "* ]] && continue
            seen+="$c "
            symbols+=("$(printf 'U%04X' "'$c")")
        done
    done
    [ ${#symbols[@]} -eq 0 ] && return 0
    xkbcomp -w 0 -xkb "$DISPLAY" "$XS_DIR/keymap.xkb" || return 1
    # Keys that no typing here needs: the extra I-numbered ones (not aliases,
    # which may stand for any key).
    local keys
    mapfile -t keys < <(awk '/^xkb_keycodes/, /^};/' "$XS_DIR/keymap.xkb" |
        sed -nE 's/^[[:space:]]*(<I[0-9]+>)[[:space:]]*=.*/\1/p' | sort -u)
    if [ ${#keys[@]} -lt ${#symbols[@]} ]; then
        echo "not enough spare keys for ${#symbols[@]} characters" >&2
        return 1
    fi
    local lines=""
    for ((i = 0; i < ${#symbols[@]}; i++)); do
        lines+="    override key ${keys[i]} { type = \"ONE_LEVEL\", symbols[Group1] = [ ${symbols[i]} ] };\\n"
    done
    awk -v lines="$lines" '
        /^xkb_symbols/ { inside = 1 }
        inside && /^};/ { printf "%s", lines; inside = 0 }
        { print }' "$XS_DIR/keymap.xkb" >"$XS_DIR/keymap-typed.xkb"
    xkbcomp -w 0 "$XS_DIR/keymap-typed.xkb" "$DISPLAY" || return 1
}

xs_wm_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

# True when a process started here has ended (gone, or a zombie not yet waited
# for, which kill -0 would still find).
xs_ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    [[ ${stat##*) } == Z* ]]
}

# Drops a process that has been waited for from the list xs_cleanup ends.
xs_forget() {
    local kept=() pid
    for pid in "${XS_PIDS[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    XS_PIDS=("${kept[@]}")
}

# Ends everything started here, newest first, by pid.
xs_cleanup() {
    local i pid
    for ((i = ${#XS_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${XS_PIDS[i]}
        kill "$pid" 2>/dev/null || continue
        XS_WAIT=3 xs_until xs_ended "$pid" || kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    XS_PIDS=()
    [ -n "$XS_DIR" ] && rm -rf "$XS_DIR"
    XS_DIR=
}

# --- The program -------------------------------------------------------------

# xs_start_program BINARY LOG: starts one LanChat on the X session; sets XS_PID.
xs_start_program() {
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=${XS_SCALE:-1} LANG=C.UTF-8 "$1" >"$2" 2>&1 &
    XS_PID=$!
    XS_PIDS+=("$XS_PID")
}

# xs_window PID TITLE: the id of the visible window of that process with that
# title, once there is one; a count of unread lines before it, "(3) TITLE",
# is the same window.
xs_window() {
    xs_until xs_find_window "$1" "$2" >/dev/null || { echo "no window '$2' of process $1" >&2; return 1; }
    xs_find_window "$1" "$2"
}

xs_find_window() {
    local ids
    ids=$(xs_windows "$1" "$2")
    [ -n "$ids" ] && echo "${ids%%$'\n'*}"
}

# xs_windows PID TITLE: the ids of all visible windows of that process with
# that title (or "(3) TITLE"), one a line.
xs_windows() {
    local id name
    # Compared here rather than by xdotool's pattern, which does not take
    # multibyte text reliably.
    for id in $(xdotool search --all --onlyvisible --pid "$1" --name . 2>/dev/null); do
        name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
        if [ "$name" = "$2" ] || [[ $name =~ ^\([0-9]+\)\ (.*)$ && ${BASH_REMATCH[1]} = "$2" ]]; then
            echo "$id"
        fi
    done
}

xs_window_gone() {
    ! xs_find_window "$1" "$2" >/dev/null
}

# Places below are in the program's own pixels; with QT_SCALE_FACTOR=N the
# screen's are N times as many (XS_SCALE=N).
# The window manager gives a window the focus and raises it in two steps: a
# click at once may still land on a window lying over it. So the click waits
# until the window is the one under the pointer.
xs_click() { # WINDOW X Y, inside the window
    local scale=${XS_SCALE:-1}
    xdotool mousemove --window "$1" "$(($2 * scale))" "$(($3 * scale))" || return 1
    xs_until xs_under_pointer "$1" || { echo "window $1 is not under the pointer" >&2; return 1; }
    xdotool click 1
}

# The window, or the frame the window manager put around it, is under the pointer.
xs_under_pointer() {
    local under frame
    under=$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')
    [ -n "$under" ] || return 1
    [ "$under" = "$1" ] && return 0
    frame=$(xwininfo -tree -id "$1" | sed -n 's/^ *Parent window id: \(0x[0-9a-fA-F]*\).*/\1/p')
    [ -n "$frame" ] && [ "$((frame))" = "$under" ]
}

xs_has_focus() { [ "$(xdotool getwindowfocus)" = "$1" ]; }

# xs_fill WINDOW X Y TEXT: clicks into a box, selects what it holds and types TEXT
# over it.
xs_fill() {
    xs_focus "$1" || return 1
    xs_click "$1" "$2" "$3" || return 1
    xdotool key --clearmodifiers ctrl+a BackSpace || return 1
    if [ -n "$4" ]; then
        xdotool type --delay 30 -- "$4" || return 1
    fi
    xs_settle
}

# Raises a window and waits until it has the keyboard focus: keys go wherever
# the focus is, and a click must not land on another window lying over it.
xs_focus() {
    xs_has_focus "$1" && return 0
    xdotool windowactivate "$1" 2>/dev/null
    xs_until xs_has_focus "$1" || { echo "window $1 did not get the focus" >&2; return 1; }
}

# A pause after typing, before the next click: keys and clicks reach the program
# by different paths, and a click taken before the last keys would send them to
# the next box.
xs_settle() { sleep "${XS_SETTLE:-0.3}"; }

# The dialog's controls (248 x 120, no frame), at the centres of their places.
# shellcheck disable=SC2034 # for the scripts that source this
readonly XS_DLG_CLIENT=(15 26) XS_DLG_SERVER=(100 26)
readonly XS_DLG_NAME=(98 52) XS_DLG_IPADDR=(98 76) XS_DLG_PORT=(72 100)
# shellcheck disable=SC2034
readonly XS_DLG_BUTTON1=(206 32) XS_DLG_BUTTON2=(206 89)
# The chat window's input row (567 x 385).
# shellcheck disable=SC2034
readonly XS_WIN_TALK=(204 363) XS_WIN_SAY=(445 363) XS_WIN_LEAVE=(521 363)
# shellcheck disable=SC2034
readonly XS_WIN_TRANSCRIPT=(190 170)

# shellcheck disable=SC2034
readonly XS_DIALOG_TITLE='連線設定' XS_WINDOW_TITLE='聊天室'

# xs_start_mode PID host|client NAME ADDRESS PORT: fills the dialog of that
# process and presses 聽候 / 連線, then waits for the dialog to end.
xs_start_mode() {
    local pid=$1 mode=$2 name=$3 address=$4 port=$5 dialog
    dialog=$(xs_window "$pid" "$XS_DIALOG_TITLE") || return 1
    xs_focus "$dialog" || return 1
    if [ "$mode" = host ]; then
        xs_click "$dialog" "${XS_DLG_SERVER[@]}" || return 1
    else
        xs_click "$dialog" "${XS_DLG_CLIENT[@]}" || return 1
        xs_fill "$dialog" "${XS_DLG_IPADDR[@]}" "$address" || return 1
    fi
    xs_fill "$dialog" "${XS_DLG_NAME[@]}" "$name" || return 1
    xs_fill "$dialog" "${XS_DLG_PORT[@]}" "$port" || return 1
    xs_click "$dialog" "${XS_DLG_BUTTON1[@]}" || return 1
    xs_until xs_window_gone "$pid" "$XS_DIALOG_TITLE" ||
        { echo "the dialog of process $pid stayed up" >&2; return 1; }
}

# xs_copy WINDOW X Y: clicks into the text at X,Y inside the window, selects all
# of it and copies it, as a user would; prints what the clipboard then holds.
# XS_CLIPBOARD names the program that prints the clipboard; it prints nothing
# while the clipboard is empty, for every try of the poll writes to the output.
xs_copy() {
    xs_focus "$1" || return 1
    xs_click "$1" "$2" "$3" || return 1
    xdotool key --clearmodifiers ctrl+a ctrl+c || return 1
    # The keys are handled when the program gets to them: on a busy machine
    # that can take a while.
    XS_WAIT=5 xs_until env QT_QPA_PLATFORM=xcb "$XS_CLIPBOARD"
}

# xs_say WINDOW TEXT [say]: types a line into the chat window and presses Enter,
# or with "say" the SAY button.
xs_say() {
    xs_fill "$1" "${XS_WIN_TALK[@]}" "$2" || return 1
    if [ "${3:-}" = say ]; then
        xs_click "$1" "${XS_WIN_SAY[@]}"
    else
        xdotool key Return
    fi
}

# xs_shot FILE [WINDOW...]: the screen, cut to the given windows with their
# frames (the whole screen without any).
xs_shot() {
    local file=$1
    shift
    if [ $# -eq 0 ]; then
        import -window root "$file"
        return
    fi
    local x0=100000 y0=100000 x1=0 y1=0 id x y w h l r t b
    for id in "$@"; do
        read -r x y w h < <(xs_geometry "$id")
        read -r l r t b < <(xs_frame_extents "$id")
        ((x - l < x0)) && x0=$((x - l))
        ((y - t < y0)) && y0=$((y - t))
        ((x + w + r > x1)) && x1=$((x + w + r))
        ((y + h + b > y1)) && y1=$((y + h + b))
    done
    import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$file"
}

# X Y WIDTH HEIGHT of a window's inside, on the screen. (xwininfo: xdotool's
# getwindowgeometry counts the frame of a reparented window twice.)
xs_geometry() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { x = $NF }
        /Absolute upper-left Y:/ { y = $NF }
        /^ *Width:/ { w = $NF }
        /^ *Height:/ { h = $NF }
        END { print x, y, w, h }'
}

# LEFT RIGHT TOP BOTTOM of the frame openbox draws around it (0s without one).
xs_frame_extents() {
    local extents
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
    [ -n "$extents" ] && echo "$extents" || echo "0 0 0 0"
}
