#!/usr/bin/env bash
# Pairing by address where multicast is blocked: two hosts in network namespaces joined by a
# veth pair with multicast off and no multicast route, so that discovery finds nothing.
# One drovana-peer accepts every request, the other asks by address. Then the port: the
# accepting instance gets the same port after a restart, and another one when that port
# is taken.
set -euo pipefail
PEER="$1"
source "$(dirname "$0")/two_hosts.sh"
two_hosts q 10.213.10 off

port_of() { grep -oP '^port\t\K\d+' "$1" | head -1; }

mkdir -p "$WORK/a" "$WORK/b"
HOME="$WORK/a" ip netns exec "$NS_A" "$PEER" --online --name HostA --accept >"$WORK/a1.out" 2>"$WORK/a1.err" &
PIDS+=($!)
wait_for "$WORK/a1.out" '^online\t10\.213\.10\.1$' 10
wait_for "$WORK/a1.out" '^port\t\d+$' 10
PORT=$(port_of "$WORK/a1.out")

HOME="$WORK/b" ip netns exec "$NS_B" "$PEER" --online --name HostB --pair-address "10.213.10.1:$PORT" \
  >"$WORK/b.out" 2>"$WORK/b.err" &
PIDS+=($!)
wait_for "$WORK/b.out" '^online\t10\.213\.10\.2$' 10
wait_for "$WORK/a1.out" '^request\tHostB\thttp://10\.213\.10\.2:\d+$' 20
wait_for "$WORK/a1.out" '^paired\tHostB\thttp://10\.213\.10\.2:\d+$' 10
wait_for "$WORK/b.out" '^paired\tHostA\thttp://10\.213\.10\.1:'"$PORT"'$' 10
# Discovery found nothing on this network: the pairing came from the address alone.
if grep -qP '^nearby\tHostA' "$WORK/b.out"; then echo "discovery was not blocked"; exit 1; fi

# A restart keeps the port.
kill -TERM "${PIDS[0]}"; wait "${PIDS[0]}" 2>/dev/null || true
HOME="$WORK/a" ip netns exec "$NS_A" "$PEER" --online --name HostA >"$WORK/a2.out" 2>"$WORK/a2.err" &
PIDS+=($!)
wait_for "$WORK/a2.out" '^port\t\d+$' 10
[ "$(port_of "$WORK/a2.out")" = "$PORT" ] || { echo "port changed across a restart"; cat "$WORK/a2.out"; exit 1; }
kill -TERM "${PIDS[2]}"; wait "${PIDS[2]}" 2>/dev/null || true

# Taken by another program: the system's choice instead, and the program still runs.
ip netns exec "$NS_A" python3 -c "
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', $PORT)); s.listen(1); time.sleep(30)" &
PIDS+=($!)
# Python can take a while to start on a busy machine: wait until the port is really held.
for _ in $(seq 100); do
  ip netns exec "$NS_A" ss -Hltn "sport = :$PORT" | grep -q . && break
  sleep 0.1
done
HOME="$WORK/a" ip netns exec "$NS_A" "$PEER" --online --name HostA >"$WORK/a3.out" 2>"$WORK/a3.err" &
PIDS+=($!)
wait_for "$WORK/a3.out" '^online\t10\.213\.10\.1$' 10
NEW=$(port_of "$WORK/a3.out")
[ -n "$NEW" ] && [ "$NEW" != "$PORT" ] || { echo "expected another port than $PORT"; cat "$WORK/a3.out"; exit 1; }
echo "paired by address without multicast; port $PORT kept across a restart, $NEW when it was taken"
