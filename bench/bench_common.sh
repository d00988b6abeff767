# shellcheck shell=bash
# Pieces the benchmark scripts share: the release build they run, and
# starting and stopping a server on loopback. Sourced after tools/xsession.sh,
# by a script that sets BENCH_NAME (its name in messages), ROOT, BUILD and WORK,
# and keeps the running server's process id in SERVER_PID.

die() {
    echo "$BENCH_NAME: $*" >&2
    exit 1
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

stop_server() {
    [ -n "$SERVER_PID" ] || return 0
    local pid=$SERVER_PID
    SERVER_PID=
    kill "$pid" 2>/dev/null || true
    XS_WAIT=5 xs_until xs_ended "$pid" || kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    xs_forget "$pid"
}
