# Checks that an installed tree holds the program where a desktop finds it:
# sourced by install_test.sh and package_test.sh.
# shellcheck shell=bash

LAYOUT_ICON_SIZES=(16 22 24 32 48 64 128 256)

layout_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The value of KEY in the [Desktop Entry] group of a .desktop file.
desktop_value() {
    awk -F= -v key="$2" '
        /^\[/ { inside = ($0 == "[Desktop Entry]") }
        inside && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}

# WIDTH HEIGHT of a PNG file, from its header; nothing when it is no PNG.
png_size() {
    local bytes
    bytes=$(od -An -tx1 -N24 "$1" | tr -d ' \n')
    [ "${bytes:0:16}" = 89504e470d0a1a0a ] && [ "${bytes:24:8}" = 49484452 ] || return 0
    echo "$((16#${bytes:32:8})) $((16#${bytes:40:8}))"
}

# check_layout ROOT PREFIX: ROOT is what DESTDIR was, PREFIX the install prefix.
check_layout() {
    local root=$1 prefix=$2
    local base=$root$prefix share=$root$prefix/share
    [ -x "$base/bin/lanchat" ] || layout_fail "no program at $prefix/bin/lanchat"

    # The menu reads the entries in share/applications of each data folder.
    local entry=$share/applications/lanchat.desktop
    [ -f "$entry" ] || layout_fail "no menu entry at $prefix/share/applications/lanchat.desktop"
    local exec icon
    exec=$(desktop_value "$entry" Exec)
    exec=${exec%% *}
    [ -x "$base/bin/$exec" ] || layout_fail "the entry starts '$exec', which is not in $prefix/bin"
    # Menus look programs up in PATH, so the entry names the program alone.
    [[ $exec != */* ]] || layout_fail "the entry starts '$exec' by a path"
    [ "$(desktop_value "$entry" Name)" = LanChat ] || layout_fail "the entry is not named LanChat"

    # The icon: a picture of each size in the hicolor theme, where the entry's
    # Icon name finds it, and the scalable one.
    icon=$(desktop_value "$entry" Icon)
    [ -n "$icon" ] && [[ $icon != */* ]] || layout_fail "the entry's icon '$icon' is not a theme name"
    local size picture
    for size in "${LAYOUT_ICON_SIZES[@]}"; do
        picture=$share/icons/hicolor/${size}x$size/apps/$icon.png
        [ -f "$picture" ] || layout_fail "no $prefix/share/icons/hicolor/${size}x$size/apps/$icon.png"
        [ "$(png_size "$picture")" = "$size $size" ] ||
            layout_fail "$picture is not a $size x $size PNG: $(png_size "$picture")"
    done
    picture=$share/icons/hicolor/scalable/apps/$icon.svg
    [ -f "$picture" ] || layout_fail "no $prefix/share/icons/hicolor/scalable/apps/$icon.svg"
    grep -q '<svg' "$picture" || layout_fail "$picture is no SVG"

    # The AppStream metadata, named after its id, launching this entry.
    local metainfo id
    metainfo=$(find "$share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
    [ "$(echo "$metainfo" | grep -c .)" -eq 1 ] || layout_fail "not one metainfo file in $prefix/share/metainfo: $metainfo"
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
    [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || layout_fail "$metainfo is not named after its id '$id'"
    grep -q '<launchable type="desktop-id">lanchat.desktop</launchable>' "$metainfo" ||
        layout_fail "$metainfo does not launch lanchat.desktop"

    gzip -t "$share/man/man1/lanchat.1.gz" || layout_fail "no manual page at $prefix/share/man/man1/lanchat.1.gz"
    [ -f "$share/doc/lanchat/copyright" ] || layout_fail "no $prefix/share/doc/lanchat/copyright"

    [ -x "$base/bin/lanchat-server" ] || layout_fail "no server at $prefix/bin/lanchat-server"
    gzip -t "$share/man/man1/lanchat-server.1.gz" ||
        layout_fail "no manual page at $prefix/share/man/man1/lanchat-server.1.gz"
    # Each systemd unit starts a program that this install put in place: by its
    # path, or by its name alone, which systemd looks up in the usual bin
    # folders.
    local unit start
    for unit in "$base"/lib/systemd/system/*.service; do
        [ -f "$unit" ] || continue
        start=$(sed -n 's/^ExecStart=[-@:+!]*\([^ ]*\).*/\1/p' "$unit")
        [[ $start == */* ]] || start=$prefix/bin/$start
        [[ $start == "$prefix"/* ]] && [ -x "$root$start" ] ||
            layout_fail "$(basename "$unit") starts '$start', which this install did not put in place"
    done
    [ -f "$base/lib/systemd/system/lanchat-server.service" ] ||
        layout_fail "no unit at $prefix/lib/systemd/system/lanchat-server.service"
}
