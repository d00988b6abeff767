#!/usr/bin/env bash
# What one bad peer costs the honest participants of a real room, each
# scenario with the same room without the bad peer first, in the same run.
#
#   bench/peer_bench.sh [-s SERVERS] [-c SCENARIOS] [-t SECONDS] [-b BUILD_DIR]
#
#   -s  which servers, comma-separated (default: headless,host)
#         headless  the lanchat-server executable
#         host      the real program in host mode, its window on a headless X
#                   server (Xvfb + openbox, the dialog driven with xdotool)
#   -c  which scenarios of bench_peers, comma-separated (default: slow, lag,
#       reconnect, paste, dark)
#   -t  seconds of each phase (default 15; reconnect runs 75, so that the bad
#       peer is cut and joins again at least once)
#   -b  a build folder with the programs (default build/release, built when missing)
#
# The whole run is inside a private network namespace holding only lo (as
# root, or through a user namespace); the dark scenario adds a second namespace
# joined to it by a veth link, and needs root.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
source "$ROOT/tools/xsession.sh"

die() {
    echo "peer_bench: $*" >&2
    exit 1
}

SERVERS="headless host"
SCENARIOS="slow lag reconnect paste dark"
SECONDS_EACH=15
BUILD=$ROOT/build/release
while getopts "s:c:t:b:h" option; do
    case $option in
    s) SERVERS=${OPTARG//,/ } ;;
    c) SCENARIOS=${OPTARG//,/ } ;;
    t) SECONDS_EACH=$OPTARG ;;
    b) BUILD=$(cd "$OPTARG" && pwd) ;;
    *)
        sed -n '2,/^set -euo/p' "$SELF" | sed '$d; s/^# \{0,1\}//'
        exit 2
        ;;
    esac
done

if [ "${LANCHAT_PRIVATE_NET:-}" != 1 ] && [ ! -x "$BUILD/bench/bench_peers" ]; then
    [ "$BUILD" = "$ROOT/build/release" ] || die "$BUILD holds no release build"
    echo "peer_bench: building the release preset" >&2
    (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(($(nproc) < 6 ? $(nproc) : 6))") >&2
fi
export BUILD SERVERS SCENARIOS SECONDS_EACH
xs_private_network "$SELF" "$@" || die "cannot make a private network namespace (unshare -n -m)"

WORK=$(mktemp -d /tmp/peer-bench.XXXXXX)
SERVER_PID=
PORT=17878
cleanup() {
    stop_server
    xs_cleanup
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_server() {
    case $1 in
    host)
        [ -n "$XS_DIR" ] || xs_start_x 1280x800x24 >&2 || die "no X session"
        xs_start_program "$BUILD/ui/lanchat" "$WORK/host.log"
        SERVER_PID=$XS_PID
        xs_start_mode "$SERVER_PID" host Host "" "$PORT" || die "the host did not start: $(cat "$WORK/host.log")"
        ;;
    headless)
        "$BUILD/headless/lanchat-server" --port "$PORT" --quiet >"$WORK/headless.log" 2>"$WORK/headless.err" &
        SERVER_PID=$!
        ;;
    esac
    XS_WAIT=30 xs_until accepts "$PORT" || die "the $1 server does not listen on $PORT"
}

stop_server() {
    [ -n "$SERVER_PID" ] || return 0
    local pid=$SERVER_PID
    SERVER_PID=
    kill "$pid" 2>/dev/null || true
    XS_WAIT=5 xs_until xs_ended "$pid" || kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    xs_forget "$pid"
}

for kind in $SERVERS; do
    for scenario in $SCENARIOS; do
        seconds=$SECONDS_EACH
        [ "$scenario" = reconnect ] && [ "$seconds" -lt 75 ] && seconds=75
        start_server "$kind"
        echo "== $kind: $scenario" >&2
        "$BUILD/bench/bench_peers" "$scenario" "$PORT" "$seconds" | sed "s/^/$kind  /" || true
        if [ -s "$WORK/headless.err" ]; then
            echo "$kind  on lanchat-server's standard error:" && cat "$WORK/headless.err"
            : >"$WORK/headless.err"
        fi
        stop_server
    done
done
