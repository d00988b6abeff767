#!/bin/sh
# private_network.sh COMMAND [ARGS...]: runs COMMAND in a network namespace of
# its own that has nothing but a loopback interface, when one can be had (as
# root); otherwise runs it as it is. A server that listens on every interface
# is then reachable on 127.0.0.1 only, and no look-up of the machine's name can
# leave the machine.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
