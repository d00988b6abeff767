#!/usr/bin/env bash
# Makes the pictures in docs/ from the real program on a headless X server: one
# LanChat in host mode and one in client mode, driven with xdotool as a user
# would, chatting over loopback.
#
#   tools/screenshots.sh [path/to/lanchat]
#
# Without an argument it builds build/program/ui/lanchat (the program preset)
# first. Needs xvfb, xauth, openbox, xdotool, x11-utils, imagemagick and
# fonts-noto-cjk. It runs in a network namespace of its own (as root, or through
# a user namespace where the kernel allows it), and not at all without one. It
# ends by itself within three minutes.
#
# docs/dialog.png  the connection dialog at start
# docs/window.png  a chat window
# docs/chat.png    the host's and the client's windows side by side, mid-chat
# docs/menu.png    the menu entry with its icon in an application menu (jgmenu,
#                  which reads the installed entry and icons), beside the
#                  host's window; left as it is when jgmenu is not installed
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SELF=$ROOT/tools/screenshots.sh
source "$ROOT/tools/xsession.sh"

if [ "${LANCHAT_TIMED:-}" != 1 ]; then
    LANCHAT_TIMED=1 exec timeout --kill-after=10 180 "$BASH" "$SELF" "$@"
fi

if [ "${LANCHAT_PRIVATE_NET:-}" != 1 ]; then
    BIN=${1:-$ROOT/build/program/ui/lanchat}
    if [ $# -eq 0 ]; then
        (cd "$ROOT" && cmake --preset program >/dev/null &&
            cmake --build --preset program -j "${JOBS:-$(nproc)}" >/dev/null)
    fi
    BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
    [ -x "$BIN" ] || { echo "no program at $BIN" >&2; exit 1; }
    if ! xs_private_network "$SELF" "$BIN"; then
        echo "no private network namespace can be had: the host mode would join its" >&2
        echo "server at the machine's LAN address; not running." >&2
        exit 1
    fi
else
    xs_private_network "$SELF" "$@"
    BIN=$1
fi

if tool=$(xs_missing "${XS_TOOLS[@]}" xwininfo xkbcomp import); then
    echo "missing: $tool" >&2
    exit 1
fi

trap xs_cleanup EXIT
trap 'exit 143' TERM INT

DOCS=$ROOT/docs
mkdir -p "$DOCS"
xs_free_port PORT || { echo "no free port" >&2; exit 1; }
HOST_NAME='小華'
CLIENT_NAME='小明'

HOST_LINES=('大家好，歡迎光臨！' '今晚八點開會，記得準時。')
CLIENT_LINES=('你好！我是小明。' '好的，沒問題 :-)')

xs_start_x 1280x800x24
xs_keys_for "$HOST_NAME" "$CLIENT_NAME" "${HOST_LINES[@]}" "${CLIENT_LINES[@]}"
LOGS=$XS_DIR

xs_start_program "$BIN" "$LOGS/host.log"
HOST=$XS_PID
dialog=$(xs_window "$HOST" "$XS_DIALOG_TITLE")
host_window=$(xs_window "$HOST" "$XS_WINDOW_TITLE")
xs_settle
xs_shot "$DOCS/dialog.png" "$dialog"
xs_log "docs/dialog.png"

xs_start_mode "$HOST" host "$HOST_NAME" "" "$PORT"
xs_log "host listening on 127.0.0.1:$PORT"

xs_start_program "$BIN" "$LOGS/client.log"
CLIENT=$XS_PID
xs_start_mode "$CLIENT" client "$CLIENT_NAME" 127.0.0.1 "$PORT"
client_window=$(xs_window "$CLIENT" "$XS_WINDOW_TITLE")
xs_log "client joined"

# Side by side, 12 pixels apart, in the middle of the screen.
read -r _ _ width height < <(xs_geometry "$host_window")
read -r left right top bottom < <(xs_frame_extents "$host_window")
frame_width=$((width + left + right))
frame_height=$((height + top + bottom))
x=$(((1280 - 2 * frame_width - 12) / 2))
y=$(((800 - frame_height) / 2))
xdotool windowmove "$host_window" "$x" "$y"
xdotool windowmove "$client_window" "$((x + frame_width + 12))" "$y"

for i in "${!HOST_LINES[@]}"; do
    xs_say "$host_window" "${HOST_LINES[i]}"
    xs_say "$client_window" "${CLIENT_LINES[i]}"
done
# The last line has been typed; let it make the round trip through the server.
sleep 1

xs_shot "$DOCS/chat.png" "$host_window" "$client_window"
xs_log "docs/chat.png"
xs_shot "$DOCS/window.png" "$client_window"
xs_log "docs/window.png"

# The menu entry and its icons as an install puts them, in a data folder of
# the session's own; the menu lists the machine's other entries as well.
if command -v jgmenu >/dev/null; then
    data=$XS_DIR/data
    mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps"
    cp "$ROOT/packaging/lanchat.desktop" "$data/applications/"
    cp "$ROOT/packaging/icons/lanchat.svg" "$data/icons/hicolor/scalable/apps/"
    for size in 16 22 24 32 48 64 128 256; do
        mkdir -p "$data/icons/hicolor/${size}x$size/apps"
        cp "$ROOT/packaging/icons/lanchat-$size.png" "$data/icons/hicolor/${size}x$size/apps/lanchat.png"
    done
    # The menu at the top left, its submenus opening to the right, and the
    # host's window beside them. Items are ITEM_HEIGHT tall, 3 pixels apart,
    # the first 8 pixels below the menu's top edge.
    local_apps() { XDG_DATA_DIRS=$data:/usr/share /usr/lib/jgmenu/jgmenu-apps; }
    ITEM_HEIGHT=30
    cat >"$XS_DIR/jgmenurc" <<RC
csv_cmd = apps
position_mode = fixed
menu_margin_x = 20
menu_margin_y = 20
menu_halign = left
menu_valign = top
menu_width = 150
menu_padding_top = 5
item_margin_y = 3
item_height = $ITEM_HEIGHT
icon_size = 24
icon_theme = hicolor
font = Noto Sans CJK TC 10
RC
    # The place of an entry in its menu: the categories that hold entries, in
    # the menu's order; the entries of one category as the menu lists them.
    category_index() {
        local_apps | awk -v want="$1" '
            /^\^tag\(apps-dir-/ { tag = $0; sub(/^\^tag\(apps-dir-/, "", tag); sub(/\).*/, "", tag); next }
            tag == "" && /,\^checkout\(apps-dir-/ { split($0, f, ","); order[++n] = f[1]; next }
            tag != "" && NF { full[tag] = 1 }
            END { i = 0; for (k = 1; k <= n; k++) if (order[k] in full) { if (order[k] == want) { print i; exit } i++ } }'
    }
    entry_index() {
        local_apps | awk -v tag="$1" -v want="$2" '
            $0 == "^tag(apps-dir-" tag ")" { inside = 1; i = 0; next }
            inside && /^\^tag/ { exit }
            inside && NF { if (index($0, want) == 1) { print i; exit } i++ }'
    }
    item_centre() { # WINDOW INDEX: the screen place of that item's middle
        local wx wy ww wh
        read -r wx wy ww wh < <(xs_geometry "$1")
        echo "$((wx + ww / 2)) $((wy + 8 + $2 * (ITEM_HEIGHT + 3) + ITEM_HEIGHT / 2))"
    }
    xdotool windowmove "$client_window" 700 500
    xdotool windowmove "$host_window" 400 20
    XDG_DATA_DIRS=$data:/usr/share XDG_CACHE_HOME=$XS_DIR/cache LANG=C.UTF-8 \
        jgmenu --config-file="$XS_DIR/jgmenurc" >"$LOGS/jgmenu.log" 2>&1 &
    XS_PIDS+=($!)
    xs_until xdotool search --class jgmenu >/dev/null
    sleep 1
    root_menu=$(xdotool search --class jgmenu | head -1)
    read -r item_x item_y < <(item_centre "$root_menu" "$(category_index Internet)")
    xdotool mousemove "$item_x" "$item_y"
    sleep 1
    submenu=$(xdotool search --class jgmenu | grep -vx "$root_menu" | tail -1)
    read -r entry_x entry_y < <(item_centre "$submenu" "$(entry_index Internet LanChat)")
    xdotool mousemove "$entry_x" "$entry_y"
    sleep 1
    read -r x y width height < <(xs_geometry "$host_window")
    read -r left right top bottom < <(xs_frame_extents "$host_window")
    import -window root -crop "$((x + width + right + 10))x$((y + height + bottom + 10))+0+0" \
        +repage "$DOCS/menu.png"
    xs_log "docs/menu.png"
else
    xs_log "jgmenu is not installed: docs/menu.png left as it is"
fi

for program in "$HOST" "$CLIENT"; do
    if xs_ended "$program"; then
        echo "a program ended early:" >&2
        cat "$LOGS"/*.log >&2
        exit 1
    fi
done
