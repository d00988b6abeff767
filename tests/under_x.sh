#!/usr/bin/env bash
# Runs a test program on a headless X server with a window manager (Xvfb and
# openbox) on Qt's xcb platform, for what only a real window system shows: an
# urgency hint a task bar reads, activation by the window manager.
#
#   under_x.sh PROGRAM [ARGS...]
#
# Exit 77 (skipped) when Xvfb, xauth, openbox, xprop, xdotool or mcookie is missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/tools/xsession.sh"

if tool=$(xs_missing "${XS_TOOLS[@]}" timeout); then
    echo "SKIP: $tool is not installed" >&2
    exit 77
fi

trap xs_cleanup EXIT
trap 'exit 143' TERM INT
xs_start_x 1280x800x24
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
QT_QPA_PLATFORM=xcb timeout --kill-after=10 240 "$@"
