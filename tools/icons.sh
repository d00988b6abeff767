#!/usr/bin/env bash
# Draws the menu icons, packaging/icons/lanchat-SIZE.png, from the scalable
# packaging/icons/lanchat.svg, and the Windows icon. The pictures are committed, so that building
# needs no SVG renderer; run this after changing the SVG. Needs rsvg-convert
# (Debian librsvg2-bin).
set -euo pipefail
ICONS=$(cd "$(dirname "${BASH_SOURCE[0]}")/../packaging/icons" && pwd)
command -v rsvg-convert >/dev/null || { echo "missing: rsvg-convert (librsvg2-bin)" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$ICONS/lanchat.svg" --output "$ICONS/lanchat-$size.png"
done
# The Windows icon (the programs' own and the installer's), from the same pictures.
if command -v convert >/dev/null; then
    convert "$ICONS"/lanchat-{16,24,32,48,64,128,256}.png "$ICONS/../windows/lanchat.ico"
else
    echo "not drawn: packaging/windows/lanchat.ico (needs convert, Debian imagemagick)" >&2
fi
