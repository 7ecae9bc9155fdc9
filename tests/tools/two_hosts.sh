# Shared by the two-host scripts (sourced): two network namespaces joined by a veth pair,
# torn down with every process started in them when the script ends, and a wait for an
# event line. Skips (exit 77) where namespaces cannot be made.
#
#   two_hosts TAG SUBNET MULTICAST   # sets NS_A (SUBNET.1) and NS_B (SUBNET.2), WORK, PIDS;
#                                    # MULTICAST "on" adds the multicast route, "off" blocks it
#   wait_for FILE PATTERN SECONDS    # a Perl regex; prints every log when it times out

two_hosts() {
  local tag="$1" subnet="$2" multicast="$3"
  if [ "$(id -u)" -ne 0 ] || ! ip netns add "drovana-probe-$$" 2>/dev/null; then
    echo "SKIP: needs the right to create network namespaces"
    exit 77
  fi
  ip netns delete "drovana-probe-$$"
  NS_A="drovana-${tag}a-$$"
  NS_B="drovana-${tag}b-$$"
  WORK="$(mktemp -d)"
  PIDS=()
  trap _two_hosts_cleanup EXIT
  ip netns add "$NS_A"
  ip netns add "$NS_B"
  ip link add "d${tag}a" type veth peer name "d${tag}b"
  ip link set "d${tag}a" netns "$NS_A"
  ip link set "d${tag}b" netns "$NS_B"
  ip -n "$NS_A" addr add "$subnet.1/24" dev "d${tag}a"
  ip -n "$NS_B" addr add "$subnet.2/24" dev "d${tag}b"
  for ns in "$NS_A" "$NS_B"; do ip -n "$ns" link set lo up; done
  ip -n "$NS_A" link set "d${tag}a" multicast "$multicast" up
  ip -n "$NS_B" link set "d${tag}b" multicast "$multicast" up
  if [ "$multicast" = on ]; then
    ip -n "$NS_A" route add 224.0.0.0/4 dev "d${tag}a"
    ip -n "$NS_B" route add 224.0.0.0/4 dev "d${tag}b"
  fi
}

_two_hosts_cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  ip netns delete "$NS_A" 2>/dev/null || true
  ip netns delete "$NS_B" 2>/dev/null || true
  rm -rf "$WORK"
}

wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    if grep -qP "$2" "$1"; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1"
  local f
  for f in "$WORK"/*.out; do echo "--- $f"; cat "$f"; done
  for f in "$WORK"/*.err; do echo "--- $f"; tail -20 "$f"; done
  return 1
}
