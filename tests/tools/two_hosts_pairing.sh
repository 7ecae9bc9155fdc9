#!/usr/bin/env bash
# Two hosts with their own addresses, as on a real network: two network namespaces
# joined by a veth pair, one drovana-peer in each. They must discover each other and
# pair (one accepts every request, the other asks), then part when one is stopped.
set -euo pipefail
PEER="$1"
source "$(dirname "$0")/two_hosts.sh"
two_hosts p 10.213.9 on

mkdir -p "$WORK/a" "$WORK/b"
HOME="$WORK/a" ip netns exec "$NS_A" "$PEER" --online --name HostA --accept >"$WORK/a.out" 2>"$WORK/a.err" &
PIDS+=($!)
HOME="$WORK/b" ip netns exec "$NS_B" "$PEER" --online --name HostB --pair HostA >"$WORK/b.out" 2>"$WORK/b.err" &
PIDS+=($!)

wait_for "$WORK/a.out" '^online\t10\.213\.9\.1$' 10
wait_for "$WORK/b.out" '^online\t10\.213\.9\.2$' 10
wait_for "$WORK/b.out" '^nearby\tHostA\._lanfile\._tcp\.local\twindows\thttp://10\.213\.9\.1:\d+$' 20
wait_for "$WORK/a.out" '^request\tHostB\thttp://10\.213\.9\.2:\d+$' 20
wait_for "$WORK/a.out" '^paired\tHostB\thttp://10\.213\.9\.2:\d+$' 10
wait_for "$WORK/b.out" '^paired\tHostA\thttp://10\.213\.9\.1:\d+$' 10

# Stopping B tells A at once.
kill -TERM "${PIDS[1]}"
wait_for "$WORK/a.out" '^unpaired$' 10
wait_for "$WORK/b.out" '^offline$' 10
echo "two hosts discovered each other, paired and parted"
