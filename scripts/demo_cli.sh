#!/usr/bin/env bash
# The command-line demo without hardware: a simulated Quarn card on a veth pair in a
# network namespace of its own, and quarnctl's master scanning the bus and reading the
# card. with_sim_netns.sh removes the namespace and the veth pair afterwards.
set -eu
bin=$1
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "demo-cli: the simulated bus runs in a network namespace, which needs root" >&2
  exit 1
fi
echo "Starting a simulated Quarn card (quarn-sim) on a veth pair in a private network namespace..."
"$top/scripts/with_sim_netns.sh" "$bin/quarn-sim" sh -c '
  set -e
  echo
  echo "== quarnctl slaves: the master scans the bus on $QUARN_TEST_ADAPTER, reads each slave'"'"'s SII and brings it to PREOP"
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" slaves
  echo
  echo "== quarnctl card 0: device information and one IO snapshot of the card, read by CoE SDO uploads"
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" card 0
  echo
  echo "== quarnctl card 0 set: the writes of the IO and settings pages"
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" card 0 set out 3 on
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" card 0 set da1 2.5
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" card 0 set pwm1 1000 25
  echo
  echo "== quarnctl card 0 --watch --count 2: the IO snapshot again (without --count: until Ctrl-C)"
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" card 0 --watch --count 2 --interval 500
  echo
  echo "== quarnctl reg 0 0x0130 2: the AL status register, read directly"
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" reg 0 0x0130 2
  echo
  echo "== quarnctl errors --seconds 1: the slave controller'"'"'s error counters and the master'"'"'s"
  "$0/quarnctl" --adapter "$QUARN_TEST_ADAPTER" errors --seconds 1
' "$bin"
echo
echo "Namespace and veth pair removed."
