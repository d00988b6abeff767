#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it silently: it installs the
# programs under Program Files with a Start-menu entry for every user and an
# entry among the installed programs; the installed lanchat-server.exe runs;
# the uninstaller then removes what was installed and nothing else (a file of
# the user's in that folder stays, and so does the folder).
#
#   windows_install.sh SETUP VERSION
#
# WINEPREFIX (made by tools/windows) must be set. Exit 77 (skipped) without Wine.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SETUP VERSION" >&2; exit 2; }
SETUP=$1
VERSION=$2
command -v wine >/dev/null || { echo "SKIP: wine is not installed" >&2; exit 77; }
export WINEDEBUG=-all

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/LanChat"
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/LanChat 區域網路聊天室.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LanChat'

# A run before this one may have left its install.
[ -x "$folder/uninstall.exe" ] && { wine "$folder/uninstall.exe" /S "_?=C:\\Program Files\\LanChat" || true; }
rm -rf "$folder"

wine "$SETUP" /S
wineserver -w
for file in lanchat.exe lanchat-server.exe Qt6Core.dll platforms/qwindows.dll tls/qschannelbackend.dll \
    translations/qtbase_zh_TW.qm qt.conf README.txt uninstall.exe; do
    [ -f "$folder/$file" ] || fail "not installed: $file"
done
[ -f "$link" ] || fail "no Start-menu entry at $link"
wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$VERSION" ||
    fail "no entry among the installed programs"
shown=$(wine "$folder/lanchat-server.exe" --version | tr -d '\r')
[ "$shown" = "lanchat-server $VERSION" ] || fail "the installed lanchat-server.exe says '$shown'"
echo "installed: $(find "$folder" -type f | wc -l) files, the Start-menu entry, the uninstall entry"

echo "mine" >"$folder/notes.txt"
# _? runs the uninstaller in place, so that this waits for it.
wine "$folder/uninstall.exe" /S "_?=C:\\Program Files\\LanChat"
wineserver -w
# In place, the uninstaller cannot delete itself: what it leaves is exactly it.
rm -f "$folder/uninstall.exe"
left=$(cd "$folder" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$left" = "notes.txt " ] || fail "after uninstalling, the folder holds: $left"
[ ! -e "$link" ] || fail "the Start-menu entry is still there"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
rm -rf "$folder"
echo "PASS: installed, ran, and uninstalled what it installed (a file of the user's stays)"
