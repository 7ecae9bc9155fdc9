#!/usr/bin/env bash
# Two hosts with their own addresses, as on a real network: two network namespaces
# joined by a veth pair, one drovana-peer in each. They must discover each other and
# pair (one accepts every request, the other asks), then part when one is stopped.
set -euo pipefail
PEER="$1"
if [ "$(id -u)" -ne 0 ] || ! ip netns add "drovana-probe-$$" 2>/dev/null; then
  echo "SKIP: needs the right to create network namespaces"
  exit 77
fi
ip netns delete "drovana-probe-$$"

NS_A="drovana-a-$$"
NS_B="drovana-b-$$"
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  ip netns delete "$NS_A" 2>/dev/null || true
  ip netns delete "$NS_B" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$NS_A"
ip netns add "$NS_B"
ip link add dpa type veth peer name dpb
ip link set dpa netns "$NS_A"
ip link set dpb netns "$NS_B"
ip -n "$NS_A" addr add 10.213.9.1/24 dev dpa
ip -n "$NS_B" addr add 10.213.9.2/24 dev dpb
for ns in "$NS_A" "$NS_B"; do
  ip -n "$ns" link set lo up
done
ip -n "$NS_A" link set dpa multicast on up
ip -n "$NS_B" link set dpb multicast on up
ip -n "$NS_A" route add 224.0.0.0/4 dev dpa
ip -n "$NS_B" route add 224.0.0.0/4 dev dpb

mkdir -p "$WORK/a" "$WORK/b"
HOME="$WORK/a" ip netns exec "$NS_A" "$PEER" --online --name HostA --accept >"$WORK/a.out" 2>"$WORK/a.err" &
PIDS+=($!)
HOME="$WORK/b" ip netns exec "$NS_B" "$PEER" --online --name HostB --pair HostA >"$WORK/b.out" 2>"$WORK/b.err" &
PIDS+=($!)

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    if grep -qP "$2" "$1"; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1"
  echo "--- a.out"; cat "$WORK/a.out"; echo "--- b.out"; cat "$WORK/b.out"
  echo "--- a.err"; tail -20 "$WORK/a.err"; echo "--- b.err"; tail -20 "$WORK/b.err"
  return 1
}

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
