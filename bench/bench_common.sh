# shellcheck shell=bash
# Pieces the benchmark scripts share: their usage text, their scratch folder,
# the release build they run, and starting and stopping a server on loopback.
# Sourced after tools/xsession.sh, by a script that sets SELF, BENCH_NAME (its
# name in messages), ROOT and BUILD, calls bench_workdir for WORK, and keeps the
# running server's process id in SERVER_PID.

die() {
    echo "$BENCH_NAME: $*" >&2
    exit 1
}

# bench_usage: prints the script's head comment, which is its usage, and
# exits 2.
bench_usage() {
    sed -n '2,/^set -euo/p' "$SELF" | sed '$d; s/^# \{0,1\}//'
    exit 2
}

# bench_workdir: sets WORK to a scratch folder of its own; when the script
# ends, or is stopped, the server is stopped, the X session ended and the
# folder removed.
bench_workdir() {
    WORK=$(mktemp -d "/tmp/$BENCH_NAME.XXXXXX")
    SERVER_PID=
    trap bench_cleanup EXIT
    trap 'exit 143' TERM INT
}
bench_cleanup() {
    stop_server
    xs_cleanup
    rm -rf "$WORK"
}

# bench_build_release: builds the release preset into $BUILD, which must be
# the default folder (a folder given by hand is used as it stands).
bench_build_release() {
    [ "$BUILD" = "$ROOT/build/release" ] || die "$BUILD holds no release build"
    echo "$BENCH_NAME: building the release preset" >&2
    (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(($(nproc) < 6 ? $(nproc) : 6))") >&2
}

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# start_host PROGRAM NAME PORT: the real program in host mode under the
# name NAME, its window on a headless X server started on first use; sets
# SERVER_PID.
start_host() {
    [ -n "$XS_DIR" ] || xs_start_x 1280x800x24 >&2 || die "no X session"
    xs_start_program "$1" "$WORK/host.log"
    SERVER_PID=$XS_PID
    xs_start_mode "$SERVER_PID" host "$2" "" "$3" || die "the host did not start: $(cat "$WORK/host.log")"
}

# wait_listening KIND PORT: until the server just started answers on PORT.
wait_listening() {
    XS_WAIT=30 xs_until accepts "$2" || die "the $1 server does not listen on $2"
}

# start_server KIND: on $PORT, a host (the real program's window, named
# $HOST_NAME or Host) or a headless server (its standard output in
# $WORK/headless.log, its standard error in $WORK/headless.err); returns once
# it listens, with SERVER_PID set.
start_server() {
    case $1 in
    host)
        start_host "$BUILD/ui/lanchat" "${HOST_NAME:-Host}" "$PORT"
        ;;
    headless)
        "$BUILD/headless/lanchat-server" --port "$PORT" --quiet >"$WORK/headless.log" 2>"$WORK/headless.err" &
        SERVER_PID=$!
        ;;
    *)
        die "no server of kind $1"
        ;;
    esac
    wait_listening "$1" "$PORT"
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
