#!/usr/bin/env bash
# The chat room under load, beside the bare epoll relay, in one run on loopback.
#
#   bench/room_bench.sh [-s SERVERS] [-n SIZES] [-r REPEAT] [-b BUILD_DIR]
#
#   -s  which servers, comma-separated (default: host,headless, those that are built):
#         host      the real program in host mode, its window on a headless X server
#                   (Xvfb + openbox), the dialog driven with xdotool; the host's own
#                   window is in the room and shows every line
#         headless  the lanchat-server executable
#         library   the server library in a small driver with no window (bench_room_server)
#   -n  participant counts (default "100 1000 10000")
#   -r  runs of each (default 1); the bare relay runs again before every run
#   -b  a build folder with the programs (default build/release, built when missing)
#
# ROOM_BENCH_PERF=PREFIX records a profile of the server (perf, from Debian's
# linux-perf) during each saturating run into PREFIX.KIND.N.
#
# For each count N: the load generator (../shared/tools/loadgen, built here with
# g++ -O2) connects N clients at once and waits until each has an online list of
# N; then N/10 of them send 100-byte lines as fast as the server answers (at
# most 100 lines in flight in all) for 4 s; then a fresh N join again and the
# same senders send 20 lines/s in all for 5 s, for the latency, once the first
# room has left the server. The bare relay (reference_relay) takes the same two
# loads just before, on another port.
#
# Printed: the ratio of deliveries/s to the bare relay's, the join storm and
# the p99 latency under full load beside the relay's, the server's peak
# resident memory, then deliveries/s, p50/p99 at 20 lines/s (the relay's p99
# beside), lines lost and participants cut (connections the server closed,
# failed joins, connect errors). For host mode also how long the window took
# to answer a key typed into its input box during the join storm and the full
# load (bench/typing_probe.cpp: a key every 50 ms, p99 and worst), and whether
# every key reached the box. The summary lines of every load-generator run go
# to standard error.
#
# Everything runs in a private network namespace holding only lo where one can
# be had (as root, or through a user namespace), so no byte leaves loopback.
# Otherwise the servers are reached on 127.0.0.1 only, and host mode does not
# run: the host would join its own server at the machine's LAN address.
set -euo pipefail

SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
source "$ROOT/tools/xsession.sh"
BENCH_NAME=room_bench
source "$ROOT/bench/bench_common.sh"

SERVERS=
SIZES="100 1000 10000"
REPEAT=1
BUILD=$ROOT/build/release
while getopts "s:n:r:b:h" option; do
    case $option in
    s) SERVERS=${OPTARG//,/ } ;;
    n) SIZES=$OPTARG ;;
    r) REPEAT=$OPTARG ;;
    b) BUILD=$(cd "$OPTARG" && pwd) ;;
    *) bench_usage ;;
    esac
done

# The load generator and the bare relay: in the shared folder beside the
# repository (CI puts a copy of it there), or beside the main checkout when
# this is a git worktree.
find_loadgen() {
    local candidate common
    for candidate in "${LOADGEN_DIR:-}" "$ROOT/../shared/tools/loadgen"; do
        [ -n "$candidate" ] && [ -f "$candidate/loadgen.cpp" ] && { (cd "$candidate" && pwd); return; }
    done
    if common=$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
        candidate=$(dirname "$common")/../shared/tools/loadgen
        [ -f "$candidate/loadgen.cpp" ] && { (cd "$candidate" && pwd); return; }
    fi
    return 1
}

if [ "${ROOM_BENCH_INSIDE:-}" != 1 ]; then
    LOADGEN_SRC=$(find_loadgen) || die "no load generator: expected ../shared/tools/loadgen beside the repository ($ROOT/../shared/tools/loadgen), or set LOADGEN_DIR"
    export LOADGEN_SRC

    # The programs under test, from a release build.
    if [ ! -x "$BUILD/bench/bench_room_server" ] || [ ! -d "$BUILD/ui" ]; then
        bench_build_release
    fi
    LOADGEN_BIN=$BUILD/bench/loadgen-bin
    mkdir -p "$LOADGEN_BIN"
    for tool in loadgen reference_relay; do
        if [ ! "$LOADGEN_BIN/$tool" -nt "$LOADGEN_SRC/$tool.cpp" ]; then
            g++ -O2 -std=c++17 -pthread -o "$LOADGEN_BIN/$tool" "$LOADGEN_SRC/$tool.cpp" ||
                die "cannot build $LOADGEN_SRC/$tool.cpp"
        fi
    done
    # The typing probe of host mode, when Xlib's headers are there (libx11-dev).
    if [ ! "$LOADGEN_BIN/typing_probe" -nt "$ROOT/bench/typing_probe.cpp" ]; then
        g++ -O2 -std=c++17 -o "$LOADGEN_BIN/typing_probe" "$ROOT/bench/typing_probe.cpp" -lX11 -ldl 2>/dev/null ||
            echo "room_bench: no typing probe (it needs libx11-dev); host mode runs without it" >&2
    fi
    export LOADGEN_BIN BUILD SERVERS SIZES REPEAT
    export ROOM_BENCH_INSIDE=1
fi

if ! xs_private_network "$SELF" "$@"; then
    if [ "$(id -u)" -eq 0 ]; then
        die "cannot make a private network namespace (unshare -n -m)"
    fi
    echo "room_bench: no network namespace; every server is reached on 127.0.0.1 only" >&2
    NO_NAMESPACE=1
fi

# Executables of the servers, by kind; a kind that is not built is left out.
server_program() {
    local path=
    case $1 in
    host) path=$BUILD/ui/lanchat ;;
    headless) path=$BUILD/headless/lanchat-server ;;
    library) path=$BUILD/bench/bench_room_server ;;
    esac
    [ -x "$path" ] && echo "$path"
}

host_possible() {
    local tool
    if tool=$(xs_missing "${XS_TOOLS[@]}" xwininfo); then
        echo "room_bench: host mode needs $tool" >&2
        return 1
    fi
    # The host joins its own server at the address of a network interface that
    # is up and not loopback, when there is one: outside a namespace that holds
    # only lo, that would be the machine's LAN address.
    if [ "${NO_NAMESPACE:-}" = 1 ]; then
        echo "room_bench: host mode needs a private network namespace" >&2
        return 1
    fi
}

if [ -z "$SERVERS" ]; then
    for kind in host headless; do
        server_program "$kind" >/dev/null && SERVERS+=" $kind"
    done
fi
for kind in $SERVERS; do
    server_program "$kind" >/dev/null || die "no $kind server in $BUILD"
    [ "$kind" != host ] || host_possible || die "cannot run host mode here"
done

# Every participant is a descriptor, in the server and in the load generator;
# the latency run's ten thousand join while the first ten thousand may still be
# closing. Root may raise the hard limit too.
ulimit -Hn 65536 2>/dev/null || true
# Ten thousand connecting at once outrun the default accept backlog of 4096
# (net.core.somaxconn, which caps what a server asks for): the connections
# past it would retry after a second. The namespace has a setting of its own.
if [ "${NO_NAMESPACE:-}" != 1 ]; then
    sysctl -qw net.core.somaxconn=65535 2>/dev/null || echo "room_bench: net.core.somaxconn stays $(cat /proc/sys/net/core/somaxconn)" >&2
fi
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
bench_workdir

BARE_PORT=17001
PORT=17878
HOST_NAME=Host

# val SUMMARY KEY: one value from a load generator's summary line.
val() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
# count SUMMARY KEY: a count from it; a run that printed none counts as 0.
count() {
    local value
    value=$(val "$1" "$2")
    [[ $value =~ ^[0-9]+$ ]] && echo "$value" || echo 0
}

# loadgen LABEL PORT PID N saturate|latency
loadgen() {
    local label=$1 port=$2 pid=$3 n=$4 load=$5
    local senders=$((n / 10))
    [ $senders -lt 1 ] && senders=1
    local args=(--mode chatroom -p "$port" -n "$n" -s "$senders" -m 100000000 -d 60 --label "$label")
    [ -n "$pid" ] && args+=(--server-pid "$pid")
    if [ "$load" = saturate ]; then
        local window=$((100 / senders))
        [ $window -lt 1 ] && window=1
        args+=(-w "$window" --send-seconds 4)
    else
        args+=(-w 1000 -r "$(awk -v s="$senders" 'BEGIN { printf "%g", 20 / s }')" --send-seconds 5)
    fi
    local line
    line=$("$LOADGEN_BIN/loadgen" "${args[@]}" 2>>"$WORK/loadgen.err") || true
    [ -n "$line" ] || line="label=$label status=no-summary"
    echo "$line" >&2
    echo "$line"
}

peak_rss_mib() {
    awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo "?"
}
current_rss_mib() {
    awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo "?"
}

open_fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
# room_gone PID IDLE: the server holds no more descriptors than when it was idle
# (give or take a few of its own).
room_gone() { [ "$(open_fds "$1")" -le $(($2 + 8)) ]; }

# start_room_server KIND: as start_server, and also the library's bare room
# (bench_room_server, its output in $WORK/library.log).
start_room_server() {
    if [ "$1" != library ]; then
        start_server "$1"
        return
    fi
    "$(server_program library)" "$PORT" >"$WORK/library.log" 2>&1 &
    SERVER_PID=$!
    wait_listening library "$PORT"
}

# True when a fresh participant's first online list names the host's own
# window: the host's connection lived through the load.
host_still_in() {
    command -v python3 >/dev/null || return 2
    python3 - "$PORT" "$HOST_NAME" <<'EOF'
import socket, sys
port, name = int(sys.argv[1]), sys.argv[2].encode()
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(b"1001\rprobe\r\x1b")
data = b""
while True:
    for frame in data.split(b"\x1b")[:-1]:
        if frame.strip().startswith(b"6001\r"):
            sys.exit(0 if b'"' + name + b"  \xa8\xd3\xa6\xdb:" in frame else 1)
    chunk = s.recv(65536)
    if not chunk:
        sys.exit(1)
    data += chunk
EOF
}

# start_typing: the typing probe on the host's window, in the background,
# until stop_typing; sets TYPING_PID (empty when there is no probe).
TYPING_PID=
TYPING_WINDOW=
start_typing() {
    TYPING_PID=
    [ -x "$LOADGEN_BIN/typing_probe" ] || return 0
    TYPING_WINDOW=$(xs_window "$SERVER_PID" "$XS_WINDOW_TITLE") || return 0
    xs_focus "$TYPING_WINDOW" || return 0
    # The keys land in the input box: it has the keyboard once the chat is open.
    "$LOADGEN_BIN/typing_probe" "$TYPING_WINDOW" 3600 50 >"$WORK/typing.out" 2>>"$WORK/typing.err" &
    TYPING_PID=$!
}
# stop_typing: sets TYPING to "p99/worst" ms of the keys, with "+" when every
# key typed is in the input box and "!" when some is not, or "-" without a probe.
TYPING=-
stop_typing() {
    TYPING=-
    [ -n "$TYPING_PID" ] || return 0
    kill -TERM "$TYPING_PID" 2>/dev/null || true
    wait "$TYPING_PID" 2>/dev/null || true
    TYPING_PID=
    local line keys typed mark="!"
    line=$(cat "$WORK/typing.out")
    echo "typing: $line" >&2
    cat "$WORK/typing.err" >&2
    keys=$(val "$line" keys)
    # What the box holds, as a user would copy it; then emptied again.
    if [ -x "$BUILD/tests/clipboard_probe" ]; then
        typed=$(XS_CLIPBOARD=$BUILD/tests/clipboard_probe xs_copy "$TYPING_WINDOW" "${XS_WIN_TALK[@]}" 2>/dev/null) || typed=
        xdotool key --clearmodifiers BackSpace
        [ -n "$keys" ] && [ "$typed" = "$(printf "%${keys}s" "" | tr ' ' x)" ] && mark="+"
    else
        mark="?"
    fi
    TYPING=$(awk -v p99="$(val "$line" p99_ms)" -v max="$(val "$line" max_ms)" -v mark="$mark" \
        'BEGIN { printf "%.0f/%.0f%s", p99, max, mark }')
}

RESULTS=()
run_one() {
    local kind=$1 n=$2 relay bare bare_lat ours ours_lat rss host=""
    "$LOADGEN_BIN/reference_relay" relay --mode chatroom -p "$BARE_PORT" --max-seconds 300 >/dev/null 2>&1 &
    relay=$!
    XS_WAIT=10 xs_until accepts "$BARE_PORT" || die "the bare relay does not listen"
    bare=$(loadgen bare "$BARE_PORT" "$relay" "$n" saturate)
    bare_lat=$(loadgen bare-lat "$BARE_PORT" "$relay" "$n" latency)
    kill "$relay"
    wait "$relay" 2>/dev/null || true

    start_room_server "$kind"
    local idle_rss idle_fds perf=""
    idle_rss=$(current_rss_mib "$SERVER_PID")
    idle_fds=$(open_fds "$SERVER_PID")
    [ "$kind" != host ] || start_typing
    if [ -n "${ROOM_BENCH_PERF:-}" ]; then
        perf record -F 999 -g -p "$SERVER_PID" -o "$ROOM_BENCH_PERF.$kind.$n" >/dev/null 2>&1 &
        perf=$!
    fi
    ours=$(loadgen "$kind" "$PORT" "$SERVER_PID" "$n" saturate)
    if [ -n "$perf" ]; then
        kill -INT "$perf"
        wait "$perf" 2>/dev/null || true
    fi
    stop_typing
    # The latency run's room joins once the first one has left the server
    # (every connection closed), so that the peak memory is one room's.
    XS_WAIT=15 xs_until room_gone "$SERVER_PID" "$idle_fds" ||
        echo "room_bench: the $kind server still holds $(open_fds "$SERVER_PID") descriptors" >&2
    ours_lat=$(loadgen "$kind-lat" "$PORT" "$SERVER_PID" "$n" latency)
    rss=$(peak_rss_mib "$SERVER_PID")
    if [ "$kind" = host ]; then
        if host_still_in; then host=" host-in"; else host=" HOST-CUT"; fi
    fi
    stop_server

    local cut=0 lost=0 summary key
    for summary in "$ours" "$ours_lat"; do
        for key in closed failed conn_err; do
            cut=$((cut + $(count "$summary" "$key")))
        done
        lost=$((lost + $(count "$summary" lost)))
    done
    RESULTS+=("$(awk -v kind="$kind" -v n="$n" \
        -v joined="$(val "$ours" joined)" -v join_s="$(val "$ours" join_s)" \
        -v dps="$(val "$ours" dps)" -v bdps="$(val "$bare" dps)" -v bjoin="$(val "$bare" join_s)" \
        -v fp99="$(val "$ours" p99_us)" -v bfp99="$(val "$bare" p99_us)" \
        -v p50="$(val "$ours_lat" p50_us)" -v p99="$(val "$ours_lat" p99_us)" \
        -v bp99="$(val "$bare_lat" p99_us)" -v cpu="$(val "$ours" srv_cpu_run_pct)" -v typing="$TYPING" \
        -v lost="$lost" -v cut="$cut" -v rss="$rss" -v idle="$idle_rss" -v status="$(val "$ours" status)/$(val "$ours_lat" status)$host" '
        BEGIN {
            printf "%-9s %6d %6s %6.3f %6.3f %6.3f %7.0f %7.0f %4s %4s %6.2f %6.2f %6.2f %6.2f %6.2f %4s %4s %4s %8s %s\n",
                kind, n, joined, (bdps > 0 ? dps / bdps : 0), join_s, bjoin, fp99 / 1000, bfp99 / 1000,
                idle, rss, dps / 1e6, bdps / 1e6, p50 / 1000, p99 / 1000, bp99 / 1000, lost, cut, cpu,
                typing, status
        }')")
}

echo "room_bench: load generator from $LOADGEN_SRC; servers:$SERVERS; sizes: $SIZES" >&2
for n in $SIZES; do
    for kind in $SERVERS; do
        for ((r = 0; r < REPEAT; r++)); do
            run_one "$kind" "$n"
        done
    done
done

# ratio: deliveries/s over the bare relay's; join_s, bare_j: the join storm;
# p99f, bare99f: p99 under full load (ms); MiB0, MiB: memory before, at peak;
# Mdps, bareM: million deliveries/s; p50_ms, p99_ms, bare99: at 20 lines/s;
# keys: the host window's answer to typing, p99/worst ms.
printf '\n%-9s %6s %6s %6s %6s %6s %7s %7s %4s %4s %6s %6s %6s %6s %6s %4s %4s %4s %8s %s\n' \
    server N joined ratio join_s bare_j p99f bare99f MiB0 MiB Mdps bareM p50_ms p99_ms bare99 \
    lost cut cpu% keys status
printf '%s\n' "${RESULTS[@]}"
