#!/usr/bin/env bash
# Runs journeys: the real program on a virtual X server with the accessibility bus, driven
# through its accessibility tree with the real pointer and keys, against a drovana-peer on a
# second host. Both hosts are network namespaces joined by a veth pair (multicast on), so
# nothing leaves this machine. Skips (exit 77) where namespaces cannot be made.
#
#   run.sh DROVANA_BIN PEER_BIN SHOTS_DIR JOURNEY [JOURNEY...]
#
# Screenshots of each step land in SHOTS_DIR/JOURNEY/.
set -euo pipefail
DROVANA="$1"
PEER="$2"
SHOTS="$3"
shift 3
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/../tools/two_hosts.sh"
two_hosts j 10.213.30 on

# Runs a command on the first host (in the foreground: a background job started through
# this function would hide the real process behind a subshell).
in_a() { ip netns exec "$NS_A" "$@"; }

# The display: Xvfb picks a free number and tells it. It never resets: by default the server
# starts over whenever its last client leaves (the readiness check below, the accessibility
# bus launcher), and a program that connects meanwhile is refused.
exec 3<> "$WORK/displayfd"
ip netns exec "$NS_A" Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -ac -noreset >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/displayfd" ] && break; sleep 0.1; done
DISPLAY=":$(head -n1 "$WORK/displayfd" | tr -d '[:space:]')"
[ "$DISPLAY" != ":" ] || { echo "Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
export DISPLAY
# The number is told once the server listens; make sure it answers before anything starts.
for _ in $(seq 50); do in_a xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
in_a xdpyinfo >/dev/null 2>&1 || { echo "the X server on $DISPLAY does not answer"; cat "$WORK/xvfb.log"; exit 1; }

# A private session bus with the accessibility bus on it, new for each journey so that
# nothing one journey left behind reaches the next.
start_buses() {
  local dir="$1"
  mkdir -p "$dir"
  ip netns exec "$NS_A" dbus-daemon --session --nofork --address="unix:path=$dir/session_bus" >"$dir/dbus.log" 2>&1 &
  PIDS+=($!)
  BUS_PIDS=($!)
  for _ in $(seq 50); do [ -S "$dir/session_bus" ] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/session_bus"
  ip netns exec "$NS_A" /usr/libexec/at-spi-bus-launcher --launch-immediately >"$dir/atspi.log" 2>&1 &
  PIDS+=($!)
  BUS_PIDS+=($!)
  # A program started before the accessibility bus answers would never join it.
  for _ in $(seq 100); do
    in_a dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
}

kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}

stop_buses() {
  # The launcher's own bus and the registry it started go with it.
  local p
  for p in "${BUS_PIDS[@]}"; do kill_tree "$p"; done
}

status=0
for journey in "$@"; do
  mkdir -p "$SHOTS/$journey"
  rm -f "$SHOTS/$journey"/*.png
  start=$(date +%s)
  start_buses "$WORK/$journey"
  if in_a env NS_B="$NS_B" PEER_BIN="$PEER" DROVANA_BIN="$DROVANA" WORK="$WORK/$journey" \
      SHOTS="$SHOTS/$journey" DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
      PYTHONPATH="$HERE" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 "$HERE/journeys.py" "$journey"; then
    echo "journey $journey passed in $(( $(date +%s) - start )) s; screenshots in $SHOTS/$journey"
  else
    cp "$WORK/$journey"/*.log "$WORK/$journey"/*.err "$WORK/$journey"/tree.txt "$WORK/xvfb.log" "$SHOTS/$journey/" \
      2>/dev/null || true
    echo "journey $journey FAILED after $(( $(date +%s) - start )) s; screenshots and logs in $SHOTS/$journey"
    status=1
  fi
  stop_buses
done
exit $status
