#!/usr/bin/env bash
# Runs a command inside a private network namespace made for the run: loopback up and
# a veth pair with private IPv4 addresses and multicast on. Nothing sent inside it can
# reach a real network. The namespace is removed when the command ends.
set -euo pipefail

TEST_NET_A=10.213.7.1
TEST_NET_B=10.213.7.2

_setup_links() {
  # $1: prefix that runs "ip" inside the namespace
  local ipc="$1"
  $ipc link set lo up
  $ipc link add drovana0 type veth peer name drovana1
  $ipc addr add "$TEST_NET_A/24" dev drovana0
  $ipc addr add "$TEST_NET_B/24" dev drovana1
  $ipc link set drovana0 multicast on up
  $ipc link set drovana1 multicast on up
  $ipc route add 224.0.0.0/4 dev drovana0
}

run_in_test_namespace() {
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  local ns="drovana-test-$$"
  if $sudo ip netns add "$ns" 2>/dev/null; then
    # shellcheck disable=SC2064
    trap "$sudo ip netns delete '$ns' 2>/dev/null || true" EXIT
    _setup_links "$sudo ip -n $ns"
    local status=0
    $sudo ip netns exec "$ns" env "PATH=$PATH" "HOME=${HOME:-/root}" "$@" || status=$?
    $sudo ip netns delete "$ns" 2>/dev/null || true
    trap - EXIT
    return $status
  fi
  # Without the right to add named namespaces, an unprivileged user namespace with a
  # network namespace of its own does the same.
  echo "ip netns is not available; using an unprivileged network namespace" >&2
  local script
  script="$(declare -f _setup_links); _setup_links ip; exec \"\$@\""
  unshare --user --map-root-user --net bash -c "$script" bash "$@"
}
