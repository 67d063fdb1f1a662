#!/usr/bin/env bash
# quarnctl on a line another master runs: a Quarn card in OP and a plain I/O terminal
# behind it (quarn-sim --slaves 2 --plain 1 --start-op). quarnctl must refuse to start
# its master there, sending nothing but its one look at the bus, until --force.
#
#   QuarnctlRunningLineTest.sh QUARNCTL
set -u
quarnctl=$1
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
source "$(dirname "${BASH_SOURCE[0]}")/QuarnctlChecks.sh"
frames_sent() { cat "/sys/class/net/$adapter/statistics/tx_packets"; }

for command in "slaves" "card 0" "reg 0 0x0130 2" "errors --seconds 0"; do
  before=$(frames_sent)
  run --adapter "$adapter" $command
  after=$(frames_sent)
  check "'$command' on a running line is refused" 1 "" "are in OP (2 answer): another master is running this line"
  grep -qF "would scan the bus and take every slave to PREOP" "$out/stderr" && grep -qF -- "--force" "$out/stderr" &&
    pass "'$command': the refusal says what it would do and how to do it anyway" ||
    fail "'$command': the refusal says what it would do and how to do it anyway"
  # One broadcast read of the states, answered at once: nothing else went out.
  [ $((after - before)) -eq 1 ] && pass "'$command': only the look at the bus was sent" ||
    fail "'$command': $((after - before)) frames sent"
done
run --adapter "$adapter" --json slaves
python3 -c "import json, sys; d = json.load(sys.stdin); sys.exit(0 if d['slavesAnswering'] == 2 and d['runningStates'] == 'OP' and d['exitCode'] == 1 else 1)" <"$out/stdout" &&
  pass "the refusal under --json names the states and the slaves answering" ||
  fail "the refusal under --json names the states and the slaves answering"

run --adapter "$adapter" --force --json slaves
python3 -c "import json, sys; d = json.load(sys.stdin); sys.exit(0 if [s['state'] for s in d['slaves']] == ['PREOP', 'PREOP'] else 1)" <"$out/stdout" &&
  pass "--force scans the running line and takes it to PREOP" || fail "--force scans the running line and takes it to PREOP"
run --adapter "$adapter" slaves
check "once in PREOP the line is no longer refused" 0 "2 slave(s)"

run --adapter "$adapter" card 1
check "card refuses a slave that is not a Quarn card" 1 "" "slave 1 is not a Quarn card (vendor"
run --adapter "$adapter" --force card 1
check "card --force reads it anyway, and says why that failed" 1 "" "slave 1 gave no device information"

finish
