#!/usr/bin/env bash
# The menu entry and the AppStream metadata pass their validators.
#
#   metadata_test.sh desktop FILE.desktop
#   metadata_test.sh metainfo FILE.metainfo.xml
#
# Exit 77 (skipped) when the validator is not installed: desktop-file-validate
# comes with desktop-file-utils, appstreamcli with appstream.
set -euo pipefail
SKIP=77
[ $# -eq 2 ] || { echo "usage: $0 desktop|metainfo FILE" >&2; exit 2; }
kind=$1
file=$2

case $kind in
desktop) tool=desktop-file-validate package=desktop-file-utils command=(desktop-file-validate "$file") ;;
# --no-net: the validator would otherwise try the URLs it finds.
metainfo) tool=appstreamcli package=appstream command=(appstreamcli validate --no-net --explain "$file") ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac

if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian package $package)" >&2
    exit "$SKIP"
fi
[ -f "$file" ] || { echo "FAIL: no $file" >&2; exit 1; }
# desktop-file-validate exits 0 even on some complaints it prints: anything it
# says is a failure here.
output=$("${command[@]}" 2>&1) || { echo "$output"; echo "FAIL: $tool rejects $file" >&2; exit 1; }
[ -n "$output" ] && echo "$output"
if [ "$kind" = desktop ] && [ -n "$output" ]; then
    echo "FAIL: $tool has remarks on $file" >&2
    exit 1
fi
echo "PASS: $tool accepts $file"
