#!/usr/bin/env bash
# The relay ratio of lanchat-server.exe under Wine beside the Linux
# lanchat-server, in one run: the bare relay's ratio script of the load tools
# against each in turn, N participants (1,000 unless given), RUNS times each,
# inside a private network namespace holding only lo. An indication only:
# Wine's sockets go through its server process, which no Windows has.
#
#   bench/windows_ratio.sh STAGE LINUX_SERVER [N] [RUNS]
#
# STAGE is the folder tools/windows lays out (build/windows/stage/LanChat);
# LINUX_SERVER the release build's headless/lanchat-server. Set LOADTOOLS to
# the folder of ratio.sh (default ../shared/tools/loadgen beside the checkout).
set -euo pipefail
SELF=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ROOT=$(cd "$(dirname "$SELF")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 STAGE LINUX_SERVER [N] [RUNS]" >&2; exit 2; }
STAGE=$1 LINUX=$2 N=${3:-1000} RUNS=${4:-2}
LOADTOOLS=${LOADTOOLS:-$ROOT/../shared/tools/loadgen}

if [ "${LANCHAT_INSIDE:-}" != 1 ]; then
    # Wine's sockets are made by its server: it must start inside the namespace.
    wineserver -k 2>/dev/null || true
    LANCHAT_INSIDE=1 exec unshare -n "$BASH" "$SELF" "$@"
fi
ip link set lo up
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# measure LABEL PORT COMMAND...: starts the server, runs the ratio RUNS times.
measure() {
    local label=$1 port=$2
    shift 2
    "$@" --port "$port" --no-announce --quiet >"/tmp/windows-ratio-$label.log" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.2; done
    local run
    for ((run = 1; run <= RUNS; run++)); do
        printf '%s run %d: ' "$label" "$run"
        bash "$LOADTOOLS/ratio.sh" "$port" "$N" 2>/dev/null | tail -n1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

measure linux 5100 "$LINUX"
measure wine 5200 env -u WINEPATH wine "$STAGE/lanchat-server.exe"
wineserver -k 2>/dev/null || true
