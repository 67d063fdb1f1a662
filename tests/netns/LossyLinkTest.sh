#!/usr/bin/env bash
# quarnctl over a link that loses frames: tests/netns/CMakeLists.txt starts quarn-sim with
# --drop, so that it loses that share of the frames in each direction, as a marginal
# cable does. A lost frame may cost time, never a call or a verdict:
#
#   LossyLinkTest.sh QUARNCTL good    a good card: every transfer succeeds with the right
#                                     value, card shows it, and the self-test passes
#   LossyLinkTest.sh QUARNCTL stuck   input 3 stuck low: the self-test fails naming IN 3
#                                     and nothing else
set -u
quarnctl=$1
mode=$2
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
source "$(dirname "${BASH_SOURCE[0]}")/QuarnctlChecks.sh"

# Each quarnctl run scans the bus anew: every run is a fresh chance for a lost frame to
# cut the scan short or to fail a transfer.
case "$mode" in
good)
  wrong=0
  for ((k = 0; k < 15; k++)); do
    value=$((0x5A00 + k * 7))
    run --adapter "$adapter" download 0 0x2300 0 "$value" --type uint16
    if [ "$rc" -ne 0 ]; then wrong=$((wrong + 1)); echo "download $k: exit $rc: $(cat "$out/stderr")"; continue; fi
    run --adapter "$adapter" upload 0 0x2300 0 --type uint16
    if [ "$rc" -ne 0 ] || ! grep -qF "0x2300:00 = $value " "$out/stdout"; then
      wrong=$((wrong + 1)); echo "upload $k: exit $rc: $(cat "$out/stdout" "$out/stderr")"
    fi
  done
  rc=$wrong
  check "15 downloads, each read back by an upload, all succeed with the right value" 0

  run --adapter "$adapter" card 0
  check "card shows the card" 0 "Quarn card at position 0"

  for ((k = 1; k <= 3; k++)); do
    run --adapter "$adapter" --json test 0
    check_json "self-test $k of a good card passes" "d['verdict'] == 'PASS' and d['failedChecks'] == [] and not d['link']['bad']"
  done
  ;;
stuck)
  for ((k = 1; k <= 3; k++)); do
    run --adapter "$adapter" --json test 0
    check_json "self-test $k of a card with IN 3 stuck low fails naming IN 3 only" \
      "d['verdict'] == 'FAIL' and d['failedChecks'] == ['digital'] and d['checks'][1]['faults'] == ['IN 3 stuck low']"
  done
  ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac
finish
