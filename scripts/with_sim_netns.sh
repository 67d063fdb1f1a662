#!/usr/bin/env bash
# Runs a command against a simulated EtherCAT segment on a veth pair inside a network
# namespace of its own, then removes the namespace (also when anything fails).
#
#   with_sim_netns.sh [--slaves N] [--sim-option OPT]... [--tshark] SIM_PROGRAM COMMAND [ARGS...]
#
# The command runs inside the namespace with QUARN_TEST_ADAPTER naming the master's end
# of the pair and QUARN_TEST_SLAVES the number of simulated slaves. With --tshark the
# exchange is captured and every frame must be read by tshark's EtherCAT dissector
# without a malformed or error mark. Exit 77 (skipped) without root.
set -u

slaves=1
use_tshark=0
sim_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --slaves) slaves=$2; shift 2 ;;
    --sim-option) sim_options+=("$2"); shift 2 ;;
    --tshark) use_tshark=1; shift ;;
    *) break ;;
  esac
done
sim=$1; shift

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: creating a network namespace needs root" >&2
  exit 77
fi
if ! command -v ip >/dev/null; then
  echo "SKIPPED: iproute2 (ip) is not installed" >&2
  exit 77
fi

# A run killed outright (a test's time-out sends SIGKILL) never reaches its clean-up:
# remove the namespaces such runs left, those whose script is gone and that hold no
# process any more. The name carries the script's process id for this.
for stale in $(ip netns list 2>/dev/null | sed -n 's/^\(quarn-t\([0-9]\+\)-[0-9]\+\).*/\1:\2/p'); do
  owner=${stale##*:}
  stale=${stale%%:*}
  if ! kill -0 "$owner" 2>/dev/null && [ -z "$(ip netns pids "$stale" 2>/dev/null)" ]; then
    ip netns del "$stale" 2>/dev/null
  fi
done

ns="quarn-t$$-$RANDOM"
work=$(mktemp -d)
tshark_pid=""

# Every process inside the namespace was started by this script: end them all (by id),
# then remove the namespace with its veth pair.
cleanup() {
  local pids pid i
  pids=$(ip netns pids "$ns" 2>/dev/null)
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for ((i = 0; i < 50; i++)); do
    [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
    sleep 0.1
  done
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a program in the namespace in the background; its own process id (not that of
# `ip netns exec`) goes to the pid file.
spawn_in_ns() { # pidfile, logfile, command...
  local pidfile=$1 log=$2
  shift 2
  ip netns exec "$ns" sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$@" >"$log" 2>&1 &
}

stop_and_wait() { # pid
  local i
  kill -TERM "$1" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -9 "$1" 2>/dev/null
}

in_ns() { ip netns exec "$ns" "$@"; }

ip netns add "$ns" || { echo "cannot create namespace $ns" >&2; exit 1; }
# Both ends keep the random, locally administered addresses the kernel gives them, as
# the adapters of many machines have.
ip -n "$ns" link add qa type veth peer name qb || exit 1
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null
ip -n "$ns" link set qa up && ip -n "$ns" link set qb up || exit 1

wait_for_line() { # file, pattern, seconds
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

spawn_in_ns "$work/sim.pid" "$work/sim.log" "$sim" --interface qb --slaves "$slaves" "${sim_options[@]}"
wait_for_line "$work/sim.log" "serving" 10 || exit 1

if [ "$use_tshark" -eq 1 ]; then
  spawn_in_ns "$work/tshark.pid" "$work/tshark.log" tshark -q -i qa -f "ether proto 0x88a4" -w "$work/capture.pcapng"
  wait_for_line "$work/tshark.log" "Capturing on" 20 || exit 1
  tshark_pid=$(cat "$work/tshark.pid")
fi

QUARN_TEST_ADAPTER=qa QUARN_TEST_SLAVES=$slaves in_ns "$@"
rc=$?

if [ "$use_tshark" -eq 1 ]; then
  sleep 0.3
  stop_and_wait "$tshark_pid"
  # Read errors (an unreadable file, a filter tshark does not know) must fail the run,
  # not count as "nothing malformed".
  if ! all=$(tshark -r "$work/capture.pcapng" -Y ecat 2>"$work/tshark.err") ||
     ! badlist=$(tshark -r "$work/capture.pcapng" -Y "_ws.malformed || _ws.expert.severity >= error" 2>>"$work/tshark.err"); then
    echo "tshark could not read the capture:" >&2
    cat "$work/tshark.err" >&2
    [ "$rc" -eq 0 ] && rc=1
  fi
  frames=$(printf '%s' "$all" | grep -c .)
  bad=$(printf '%s' "$badlist" | grep -c .)
  echo "tshark: $frames EtherCAT frames, $bad malformed or in error"
  if [ "$frames" -eq 0 ] || [ "$bad" -ne 0 ]; then
    tshark -r "$work/capture.pcapng" -Y "_ws.malformed || _ws.expert.severity >= error" -V 2>/dev/null | head -80
    [ "$rc" -eq 0 ] && rc=1
  fi
fi
exit "$rc"
