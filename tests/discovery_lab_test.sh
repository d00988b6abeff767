#!/usr/bin/env bash
# Finding rooms between two machines of the DNS-SD lab (dnssd_lab.sh beside
# this file): A hosts, B looks, over real multicast DNS between two Avahi
# daemons, inside network namespaces of this run's own.
#
# usage: discovery_lab_test.sh SCENARIO LANCHAT LANCHAT_SERVER TEST_DISCOVERY LAB_WATCH
#   find       a room A announces is printed by B's `lanchat --find`; one on an
#              interface that is not a LAN card is not announced unless named
#   count      the number online follows joins and leaves
#   closed     the room is gone from B's list once A has closed it
#   conflict   three rooms of one name (two on A, one on B) get three names
#   two_links  a room seen on two links is listed once
#   no_daemon  B has no avahi-daemon: --find says why and exits 0, the server
#              runs and takes a join, the search still finds A's room
#   no_bus     the same without even a D-Bus system bus
#   probe      B's search finds A's plain listener, marked as not announced,
#              and touches no address outside the attached /24
#   model      B's model of rooms found (the dialog's) lists A's room, follows
#              its count, and drops it when A closes it
#   dialog     B's connection dialog lists A's room, a pick fills its boxes, its
#              search finds A's plain listener and can be stopped
#   host_window  A's window in host mode announces its room (nickname, count)
#              until the window closes, and says so in its transcript; A's
#              daemon stops and starts again meanwhile, and the window says
#              that too
# Exit 77 (skipped) where the lab cannot run (not root, no avahi-daemon).
set -eu
scenario=$1
export LANCHAT=$2 SERVER=$3 TEST_DISCOVERY=$4 LAB_WATCH=$5
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/dnssd_lab.sh

# Shared by both sides' commands.
common='
set -eu
fail() { echo "FAIL ($scenario): $*" >&2; exit 1; }
wait_for() {  # wait_for FILE [PATTERN]: up to 15 s for FILE (holding PATTERN)
    for _ in $(seq 300); do
        if [ -f "$1" ] && { [ $# -lt 2 ] || grep -q -- "$2" "$1"; }; then return 0; fi
        sleep 0.05
    done
    fail "waited in vain for $1 ${2:-}"
}
find_until() {  # find_until LINE WHY: up to 15 s for `lanchat --find` to print LINE
    local out deadline=$((SECONDS + 15))
    while :; do
        out=$("$LANCHAT" --find) || fail "--find exited $?"
        [ "$out" = "$1" ] && { printf "%s\n" "$out"; return 0; }
        [ "$SECONDS" -lt "$deadline" ] || fail "$2, got: $out"
        sleep 0.2
    done
}
serve() {  # serve LOG ARGS...: lanchat-server in the background, its log in LOG
    local log=$1; shift
    "$SERVER" "$@" >"$log" 2>&1 &
}
setting() {  # the interfaces setting of this side: [discovery] interfaces=...
    mkdir -p "$XDG_CONFIG_HOME/LanChat"
    printf "[discovery]\ninterfaces=%s\n" "$1" >"$XDG_CONFIG_HOME/LanChat/lanchat.conf"
}
join() {  # join FD NICK: a participant joins A'"'"'s room on descriptor FD
    eval "exec $1<>/dev/tcp/$LAB_PEER/7878"
    printf "1001\r%s\r\033" "$2" >&"$1"
}
tab=$(printf "\t")
'
export scenario common

# A: one room announced on its link (named, since a veth is not a LAN card),
# closed on request; and a plain one on 7879 that does not announce itself.
host_a='eval "$common"
serve "$LAB_DIR/plain.log" --port 7879 --no-announce
serve "$LAB_DIR/a.log" --interface "$LAB_IF" --name "Lab room"; pid=$!
wait_for "$LAB_DIR/a.log" "announced on the LAN"
touch "$LAB_DIR/ready"
while [ ! -f "$LAB_DIR/close" ]; do sleep 0.05; done
kill -TERM $pid; wait $pid || true
touch "$LAB_DIR/closed"
sleep 600'

case $scenario in
find)
    exec "$lab" '
eval "$common"
serve "$LAB_DIR/a.log" --interface "$LAB_IF" --name "Lab room"
serve "$LAB_DIR/a2.log" --port 7879 --name "Not on a veth"
wait_for "$LAB_DIR/a.log" "announced on the LAN"
wait_for "$LAB_DIR/a2.log" "not announced on the LAN: no network interface"
touch "$LAB_DIR/ready"; sleep 600' '
eval "$common"
wait_for "$LAB_DIR/ready"
out=$("$LANCHAT" --find) || fail "--find exited $?"
printf "%s\n" "$out"
[ "$out" = "10.78.1.1${tab}7878${tab}Lab room${tab}0${tab}announced" ] || fail "got: $out"
'
    ;;
count)
    exec "$lab" "$host_a" '
eval "$common"
wait_for "$LAB_DIR/ready"
join 3 Ann; join 4 Bob
find_until "10.78.1.1${tab}7878${tab}Lab room${tab}2${tab}announced" "two joined"
exec 4>&-
find_until "10.78.1.1${tab}7878${tab}Lab room${tab}1${tab}announced" "one left"
'
    ;;
closed)
    exec "$lab" "$host_a" '
eval "$common"
wait_for "$LAB_DIR/ready"
out=$("$LANCHAT" --find)
[ "$out" = "10.78.1.1${tab}7878${tab}Lab room${tab}0${tab}announced" ] || fail "open, got: $out"
touch "$LAB_DIR/close"; wait_for "$LAB_DIR/closed"
out=$("$LANCHAT" --find)
[ -z "$out" ] || fail "closed, still listed: $out"
echo "gone"
'
    ;;
conflict)
    exec "$lab" '
eval "$common"
serve "$LAB_DIR/a.log" --interface "$LAB_IF" --name Same
wait_for "$LAB_DIR/a.log" "announced on the LAN"
serve "$LAB_DIR/a2.log" --interface "$LAB_IF" --name Same --port 7879
wait_for "$LAB_DIR/a2.log" "announced on the LAN"
touch "$LAB_DIR/ready"; sleep 600' '
eval "$common"
wait_for "$LAB_DIR/ready"
serve "$LAB_DIR/b.log" --interface "$LAB_IF" --name Same --port 7880
wait_for "$LAB_DIR/b.log" "announced on the LAN"
cat "$LAB_DIR/a2.log" "$LAB_DIR/b.log"
grep -q "another room on the LAN has that name" "$LAB_DIR/a2.log" || fail "A'"'"'s second room was not renamed"
grep -q "another room on the LAN has that name" "$LAB_DIR/b.log" || fail "B'"'"'s room was not renamed"
out=$("$LANCHAT" --find | sort); printf "%s\n" "$out"
[ "$(printf "%s\n" "$out" | cut -f3 | sort -u | wc -l)" = 3 ] || fail "three rooms need three names"
[ "$(printf "%s\n" "$out" | cut -f2 | tr "\n" " ")" = "7878 7879 7880 " ] || fail "ports: $out"
printf "%s\n" "$out" | grep -q "^10.78.1.1${tab}7878${tab}Same${tab}" || fail "the first keeps its name"
'
    ;;
two_links)
    exec "$lab" --links 2 '
eval "$common"
serve "$LAB_DIR/a.log" --interface "$LAB_IFS" --name "Lab room"
wait_for "$LAB_DIR/a.log" "announced on the LAN"
cat "$LAB_DIR/a.log"
touch "$LAB_DIR/ready"; sleep 600' '
eval "$common"
wait_for "$LAB_DIR/ready"
out=$("$LANCHAT" --find); printf "%s\n" "$out"
[ "$(printf "%s\n" "$out" | wc -l)" = 1 ] || fail "listed more than once: $out"
printf "%s\n" "$out" | grep -Eq "^10\.78\.[12]\.1${tab}7878${tab}Lab room${tab}0${tab}announced$" || fail "got: $out"
'
    ;;
no_daemon | no_bus)
    without=avahi why="avahi-daemon) is not running"
    [ "$scenario" = no_bus ] && without=bus why="no D-Bus system bus"
    export why
    exec "$lab" --b-without $without "$host_a" '
eval "$common"
wait_for "$LAB_DIR/ready"
"$LANCHAT" --find >"$LAB_DIR/out" 2>"$LAB_DIR/err" || fail "--find exited $?"
cat "$LAB_DIR/err"
[ ! -s "$LAB_DIR/out" ] || fail "listed: $(cat "$LAB_DIR/out")"
[ "$(wc -l <"$LAB_DIR/err")" = 1 ] && grep -q "$why" "$LAB_DIR/err" || fail "no reason given"
# The room works as always, only not announced. Its link is named: with no
# interface to announce on, that would be the reason given first.
serve "$LAB_DIR/b.log" --name Here --interface "$LAB_IF"
wait_for "$LAB_DIR/b.log" "not announced on the LAN: .*$why"
exec 3<>/dev/tcp/127.0.0.1/7878
printf "1001\rAnn\r\033" >&3
IFS= read -r -d "$(printf "\033")" -t 5 reply <&3 || fail "no answer to a join"
case $reply in 6001*Ann*) echo "joined" ;; *) fail "answered: $reply" ;; esac
# The search needs no Avahi.
setting "$LAB_IF"
out=$("$LANCHAT" --find --probe 2>/dev/null); printf "%s\n" "$out"
[ "$out" = "10.78.1.1${tab}7878${tab}-${tab}-${tab}not announced" ] || fail "searched, got: $out"
'
    ;;
probe)
    exec "$lab" '
"$LAB_WATCH" "$LAB_IF" 7878 "$LAB_DIR/touched" >"$LAB_DIR/watch.log" 2>&1 &
for _ in $(seq 100); do grep -q watching "$LAB_DIR/watch.log" 2>/dev/null && break; sleep 0.05; done
touch "$LAB_DIR/ready"; sleep 600' '
eval "$common"
wait_for "$LAB_DIR/ready"
# A larger subnet on the same link, and a way out through A: neither is for
# the search.
ip addr add 10.99.0.2/16 dev "$LAB_IF"
ip route add default via 10.78.1.1
# Not named, a veth is not searched.
"$LANCHAT" --find --probe >"$LAB_DIR/out" 2>"$LAB_DIR/err" || fail "--find exited $?"
grep -q "no attached subnet" "$LAB_DIR/err" || fail "no word of why nothing was searched"
grep -qx "lanchat: not searched: $LAB_IF (a virtual link); --interface $LAB_IF searches it" "$LAB_DIR/err" ||
    fail "the link left out is not named: $(cat "$LAB_DIR/err")"
[ ! -s "$LAB_DIR/out" ] || fail "found: $(cat "$LAB_DIR/out")"
# A marker sent after the search has ended: once the witness has seen it,
# whatever the search sent has been seen before it.
(exec 3<>"/dev/tcp/$LAB_PEER/7878") || fail "no listener on $LAB_PEER:7878"
wait_for "$LAB_DIR/touched" "^$LAB_PEER\$"
[ "$(cat "$LAB_DIR/touched")" = "$LAB_PEER" ] || fail "touched: $(head "$LAB_DIR/touched")"
setting "$LAB_IF"
out=$("$LANCHAT" --find --probe 2>/dev/null); printf "%s\n" "$out"
[ "$out" = "10.78.1.1${tab}7878${tab}-${tab}-${tab}not announced" ] || fail "got: $out"
# The witness may still be writing what the last attempts sent.
for _ in $(seq 300); do [ "$(wc -l <"$LAB_DIR/touched")" -ge 253 ] && break; sleep 0.05; done
outside=$(grep -v "^10\.78\.1\.[0-9]*$" "$LAB_DIR/touched" || true)
[ -z "$outside" ] || fail "touched outside the subnet: $(echo $outside | head -c 300)"
n=$(wc -l <"$LAB_DIR/touched")
echo "addresses touched, all in 10.78.1.0/24: $n"
[ "$n" -ge 253 ] || fail "only $n of the 253 addresses tried"
! grep -qx "10.78.1.0\|10.78.1.255" "$LAB_DIR/touched" || fail "tried the network or broadcast address"
# The link searched (the setting names it), its larger subnet is named as left out.
"$LANCHAT" --find --probe >/dev/null 2>"$LAB_DIR/err" || fail "--find exited $?"
grep -qx "lanchat: not searched: $LAB_IF'"'"'s 10.99.0.0/16 (65,536 addresses, more than 1,024)" "$LAB_DIR/err" ||
    fail "the /16 is not named: $(cat "$LAB_DIR/err")"
'
    ;;
model)
    exec "$lab" "$host_a" '
eval "$common"
wait_for "$LAB_DIR/ready"
"$TEST_DISCOVERY" --gtest_filter="LabBrowse.*"
'
    ;;
dialog)
    exec "$lab" "$host_a" '
eval "$common"
wait_for "$LAB_DIR/ready"
"$TEST_DISCOVERY" --gtest_filter="LabDialog.*"
'
    ;;
host_window)
    exec "$lab" '
eval "$common"
# The daemon goes away while the room is open, and comes back, when the
# window asks.
( wait_for "$LAB_DIR/avahi-stop"; avahi_stop; touch "$LAB_DIR/avahi-stopped"
  while [ ! -f "$LAB_DIR/avahi-start" ]; do sleep 0.05; done
  avahi_start; touch "$LAB_DIR/avahi-started" ) &
"$TEST_DISCOVERY" --gtest_filter="LabHost.*" >"$LAB_DIR/a.log" 2>&1; sleep 600' '
eval "$common"
wait_for "$LAB_DIR/ready"
out=$("$LANCHAT" --find); printf "%s
" "$out"
[ "$out" = "10.78.1.1${tab}7878${tab}小明${tab}1${tab}announced" ] || { cat "$LAB_DIR/a.log"; fail "got: $out"; }
touch "$LAB_DIR/close"; wait_for "$LAB_DIR/closed"
out=$("$LANCHAT" --find)
[ -z "$out" ] || fail "closed, still listed: $out"
( wait_for "$LAB_DIR/a.log" "PASSED.*1 test" ) || { cat "$LAB_DIR/a.log"; fail "the host side failed"; }
'
    ;;
*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
