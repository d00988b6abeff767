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
# In host mode the host's own participant, in its window, is in the room too:
# after each phase the paste scenario says whether it is still there ("host
# window: still in the room") or was cut from it ("host window: CUT"), by its
# nickname in the online list the bench's participants got last.
#
# The whole run is inside a private network namespace holding only lo (as
# root, or through a user namespace); the dark scenario adds a second namespace
# joined to it by a veth link, and needs root.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
source "$ROOT/tools/xsession.sh"
BENCH_NAME=peer_bench
source "$ROOT/bench/bench_common.sh"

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
    *) bench_usage ;;
    esac
done

if [ "${LANCHAT_PRIVATE_NET:-}" != 1 ] && [ ! -x "$BUILD/bench/bench_peers" ]; then
    bench_build_release
fi
export BUILD SERVERS SCENARIOS SECONDS_EACH
xs_private_network "$SELF" "$@" || die "cannot make a private network namespace (unshare -n -m)"

bench_workdir
PORT=17878
HOST_NAME=Host

for kind in $SERVERS; do
    for scenario in $SCENARIOS; do
        seconds=$SECONDS_EACH
        [ "$scenario" = reconnect ] && [ "$seconds" -lt 75 ] && seconds=75
        start_server "$kind"
        echo "== $kind: $scenario" >&2
        host=
        [ "$kind" != host ] || host=$HOST_NAME
        "$BUILD/bench/bench_peers" "$scenario" "$PORT" "$seconds" ${host:+"$host"} | sed "s/^/$kind  /" || true
        if [ -s "$WORK/headless.err" ]; then
            echo "$kind  on lanchat-server's standard error:" && cat "$WORK/headless.err"
            : >"$WORK/headless.err"
        fi
        stop_server
    done
done
