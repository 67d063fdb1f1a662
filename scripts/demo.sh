#!/usr/bin/env bash
# The tool's main job without hardware: a simulated EtherCAT segment on a veth pair in
# a network namespace of its own, and the master's link layer talking to it.
set -eu
bin=$1
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: the simulated bus runs in a network namespace, which needs root" >&2
  exit 1
fi
echo "Starting a simulated segment of 3 slaves on a veth pair in a private network namespace..."
"$top/scripts/with_sim_netns.sh" --slaves 3 "$bin/quarn-sim" \
  sh -c '"$0/quarn-linkdemo" --list && echo && "$0/quarn-linkdemo" --adapter "$QUARN_TEST_ADAPTER"' "$bin"
echo "Namespace and veth pair removed."
