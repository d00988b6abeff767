#!/usr/bin/env bash
# A LAN of two machines inside this one, for the tests of finding rooms: two
# network namespaces A and B joined by veth pairs, each with its own D-Bus
# system bus and its own avahi-daemon, so that announcing in one and browsing
# in the other goes over real multicast DNS and nothing leaves the machine.
# Needs root, avahi-daemon, dbus and iproute2; exits 77 (skipped) without them.
#
# usage: dnssd_lab.sh [--links N] [--b-without avahi|bus] 'COMMAND IN A' 'COMMAND IN B'
#
#   Link k (0-based) is 10.78.(k+1).0/24: A is .1, B is .2. Both commands run at
#   once, each in its namespace, with:
#     LAB_IFS   its interfaces, comma-separated (LAB_IF: the first)
#     LAB_ADDR  its address on the first link; LAB_PEER the other's
#     LAB_DIR   a folder both see, for the two sides to wait on each other
#     XDG_CONFIG_HOME  a folder of its own (the program's settings)
#     DBUS_SYSTEM_BUS_ADDRESS  its own bus
#     avahi_stop, avahi_start  shell functions that stop its avahi-daemon
#              (waiting until it is gone) and start it again (waiting until it
#              is up), for a daemon that goes away while a room is open
#   The lab waits for B's command, then stops A's and everything it started,
#   and exits with B's status.
#   --b-without avahi: B has a bus but no avahi-daemon; bus: neither.
#
# Interface names are unique per run, so that several labs run at once.
set -eu
links=1
without=
while [ $# -gt 2 ]; do
    case $1 in
    --links) links=$2; shift 2 ;;
    --b-without) without=$2; shift 2 ;;
    *) echo "dnssd_lab.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -eq 2 ] || { echo "usage: dnssd_lab.sh [--links N] [--b-without avahi|bus] 'A' 'B'" >&2; exit 2; }
if [ "$(id -u)" != 0 ]; then echo "dnssd_lab.sh: skipped: needs root"; exit 77; fi
for tool in avahi-daemon dbus-daemon ip unshare nsenter; do
    command -v $tool >/dev/null || { echo "dnssd_lab.sh: skipped: needs $tool"; exit 77; }
done
unshare -n true 2>/dev/null || { echo "dnssd_lab.sh: skipped: no network namespaces here"; exit 77; }

LAB_DIR=$(mktemp -d /tmp/dnssd-lab.XXXXXX)
chmod 755 "$LAB_DIR"
tag=$(printf '%04x' $((RANDOM % 65536)))
export LAB_DIR without

node() {  # node a|b IFACES COMMAND, inside the node's namespaces
    local name=$1 ifs=$2 cmd=$3 d=$LAB_DIR/node-$1
    mkdir -p "$d/run" "$d/config"
    # sysfs as this namespace sees it, so that the interfaces' kinds are its own.
    mount -t sysfs sysfs /sys 2>/dev/null || true
    export XDG_CONFIG_HOME=$d/config LAB_IFS=$ifs LAB_IF=${ifs%%,*}
    if [ "$name" = b ] && [ "$without" = bus ]; then
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/no-bus
    else
        cat >"$d/bus.conf" <<C
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$d/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/></policy>
<includedir>/usr/share/dbus-1/system.d</includedir></busconfig>
C
        dbus-daemon --config-file="$d/bus.conf" --fork --print-pid >"$d/bus.pid"
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$d/bus
    fi
    export LAB_NODE=$d
    if [ "$name" = a ] || [ -z "$without" ]; then
        mkdir -p /run/avahi-daemon && mount --bind "$d/run" /run/avahi-daemon
        printf '[server]\nhost-name=lab-%s\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%s\nratelimit-burst=1000\n[publish]\npublish-workstation=no\n[wide-area]\nenable-wide-area=no\n' \
            "$name" "$ifs" >"$d/avahi.conf"
        avahi_start
    fi
    local rc=0
    bash -c "$cmd" || rc=$?
    [ -f "$d/avahi.pid" ] && kill "$(cat "$d/avahi.pid")" 2>/dev/null
    [ -f "$d/bus.pid" ] && kill "$(cat "$d/bus.pid")" 2>/dev/null
    return $rc
}
avahi_start() {  # the node's avahi-daemon, in the background, up before it returns
    local d=$LAB_NODE up
    up=$(grep -c "Server startup complete" "$d/avahi.log" 2>/dev/null || true)
    avahi-daemon -f "$d/avahi.conf" --no-chroot --no-drop-root --no-rlimits --debug >>"$d/avahi.log" 2>&1 &
    echo $! >"$d/avahi.pid"
    for _ in $(seq 100); do
        [ "$(grep -c "Server startup complete" "$d/avahi.log" 2>/dev/null)" -gt "${up:-0}" ] && break
        sleep 0.05
    done
}
avahi_stop() {  # stops the node's avahi-daemon, and returns once it is gone
    local pid
    pid=$(cat "$LAB_NODE/avahi.pid")
    kill "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    rm -f "$LAB_NODE/avahi.pid"
}
export -f node avahi_start avahi_stop

unshare -n -m --propagation private sleep 600 & A=$!
unshare -n -m --propagation private sleep 600 & B=$!
runA=
# Every process still in one of the lab's network namespaces: what either
# side's command left running in the background (a server, a daemon, a bus).
lab_pids() {
    local ns target pid own
    own=$(readlink /proc/$$/ns/net)
    for ns in $A $B; do
        target=$(readlink "/proc/$ns/ns/net" 2>/dev/null) || continue
        # Not unshared yet (or gone and its number reused): never this one's own.
        [ "$target" != "$own" ] || continue
        for pid in /proc/[0-9]*; do
            if [ "$(readlink "$pid/ns/net" 2>/dev/null)" = "$target" ]; then echo "${pid#/proc/}"; fi
        done
    done
    for pid in "$LAB_DIR"/node-*/bus.pid; do if [ -f "$pid" ]; then cat "$pid"; fi; done
}
stop_all() {
    set +e
    [ -n "$runA" ] && kill -- -"$runA" 2>/dev/null
    local left pid
    left=$(lab_pids | sort -u)
    [ -n "$left" ] && kill $left 2>/dev/null
    # A server's orderly stop takes at most its 2 s close; then nothing stays.
    for _ in $(seq 60); do
        left=$(for pid in $left; do if [ -d "/proc/$pid" ]; then echo "$pid"; fi; done)
        [ -z "$left" ] && break
        sleep 0.05
    done
    [ -n "$left" ] && kill -9 $left 2>/dev/null
    kill $A $B 2>/dev/null
    rm -rf "$LAB_DIR"
}
trap stop_all EXIT
# Both namespaces exist before anything is moved into them.
own_net=$(readlink /proc/$$/ns/net)
for _ in $(seq 100); do
    [ "$(readlink /proc/$A/ns/net 2>/dev/null)" != "$own_net" ] &&
        [ "$(readlink /proc/$B/ns/net 2>/dev/null)" != "$own_net" ] && break
    sleep 0.05
done
ifs_a= ifs_b=
for k in $(seq 0 $((links - 1))); do
    a=lc${tag}a$k b=lc${tag}b$k net=10.78.$((k + 1))
    # Another lab running at the same moment may have drawn the same tag.
    until ip link add $a type veth peer name $b 2>/dev/null; do
        [ $k = 0 ] || { echo "dnssd_lab.sh: cannot make $a" >&2; exit 1; }
        tag=$(printf '%04x' $((RANDOM % 65536)))
        a=lc${tag}a$k b=lc${tag}b$k
    done
    ip link set $a netns $A
    ip link set $b netns $B
    nsenter -t $A -n sh -c "ip addr add $net.1/24 dev $a && ip link set $a up"
    nsenter -t $B -n sh -c "ip addr add $net.2/24 dev $b && ip link set $b up"
    ifs_a=${ifs_a:+$ifs_a,}$a ifs_b=${ifs_b:+$ifs_b,}$b
done
nsenter -t $A -n ip link set lo up
nsenter -t $B -n ip link set lo up
# Carrier on both ends before anyone looks.
sleep 0.3
LAB_ADDR=10.78.1.1 LAB_PEER=10.78.1.2 setsid nsenter -t $A -n -m bash -c 'node a "$0" "$1"' "$ifs_a" "$1" </dev/null &
runA=$!
rc=0
LAB_ADDR=10.78.1.2 LAB_PEER=10.78.1.1 nsenter -t $B -n -m bash -c 'node b "$0" "$1"' "$ifs_b" "$2" </dev/null || rc=$?
exit $rc
