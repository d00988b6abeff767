#!/usr/bin/env bash
# Draws the menu icons, packaging/icons/lanchat-SIZE.png, from the scalable
# packaging/icons/lanchat.svg. The pictures are committed, so that building
# needs no SVG renderer; run this after changing the SVG. Needs rsvg-convert
# (Debian librsvg2-bin).
set -euo pipefail
ICONS=$(cd "$(dirname "${BASH_SOURCE[0]}")/../packaging/icons" && pwd)
command -v rsvg-convert >/dev/null || { echo "missing: rsvg-convert (librsvg2-bin)" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$ICONS/lanchat.svg" --output "$ICONS/lanchat-$size.png"
done
