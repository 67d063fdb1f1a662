#!/usr/bin/env bash
# quarnctl test end to end: the production self-test against quarn-sim over a veth pair.
# Runs inside scripts/with_sim_netns.sh (QUARN_TEST_ADAPTER names the master's end);
# tests/netns/CMakeLists.txt starts the card with the fault that MODE names:
#
#   SelfTestTest.sh QUARNCTL good          a good card with the loopback plug
#   SelfTestTest.sh QUARNCTL fault CHECK TEXT
#                                          the card's fault fails CHECK alone, and the
#                                          report names it with TEXT
#   SelfTestTest.sh QUARNCTL no-loopback   a card without the plug
set -u
quarnctl=$1
mode=$2
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
source "$(dirname "${BASH_SOURCE[0]}")/QuarnctlChecks.sh"
frames_sent() { cat /sys/class/net/*/statistics/tx_packets | awk '{ n += $1 } END { print n }'; }

# The card's outputs, analog outputs, PWM and settings before the test, as a line
# would find them, and a check that they are so again.
set_card() {
  "$quarnctl" --adapter "$adapter" download 0 0x2300 0 0x1234 --type uint16 >/dev/null &&
    "$quarnctl" --adapter "$adapter" download 0 0x2310 0 100 --type uint16 >/dev/null &&
    "$quarnctl" --adapter "$adapter" download 0 0x2331 0 0x1000 --type uint32 >/dev/null &&
    "$quarnctl" --adapter "$adapter" download 0 0x2401 0 0x3103 --type uint16 >/dev/null
}
check_card_as_before() {
  run --adapter "$adapter" --json card 0
  check_json "$1" "d['io']['digitalOutputs']['raw'] == 0x1234 and d['io']['da1']['raw'] == 100 and d['io']['pwm2']['duty']['raw'] == 0x1000 and d['io']['settings']['raw'] == 0x3103"
}
set_card || { echo "the card could not be set up"; exit 1; }

case "$mode" in
good)
  run --adapter "$adapter" test 0
  check "a good card passes" 0 "PASS  card 0000002600000101 in "
  [ "$(grep -c '^  PASS' "$out/stdout")" -eq 5 ] && pass "five checks passed" || fail "five checks passed"
  check_card_as_before "the card's outputs are as before"

  run --adapter "$adapter" --json test 0
  check_json "--json gives every measured value" "d['verdict'] == 'PASS' and d['serialNumber'] == '0000002600000101' and [c['outcome'] for c in d['checks']] == ['pass'] * 5 and len(d['checks'][1]['measurements']) == 68 and all(abs(m['error']) <= 0.05 for m in d['checks'][3]['measurements']) and d['restored']"

  run --adapter "$adapter" test 0 --only analog,pwm --tolerance 0.01
  check "--only runs identity and the checks named" 0 "PASS  pwm"
  grep -qE '^  (PASS|FAIL)  (digital|counters)' "$out/stdout" && fail "--only ran other checks" || pass "--only ran no other check"

  # Refused command lines send nothing.
  before=$(frames_sent)
  run --adapter "$adapter" test 0 --only digital,bogus
  check "an unknown check is a usage error" 2
  run --adapter "$adapter" test 0 --tolerance 0
  check "a tolerance of 0 V is a usage error" 2
  run --adapter "$adapter" test 0 --log "$out"
  check "a log that cannot be written is refused before the test" 1
  [ "$(frames_sent)" -eq "$before" ] && pass "refused command lines sent nothing" || fail "refused command lines sent frames"

  # The log keeps earlier lines whole, also one that a crash cut off.
  printf 'time,adapter,position,serial number,production date,hardware version,software version,verdict,failed checks\n2026-12-01T08:00:00Z,qa,0,0000002600000100,2026.06.18,HW V1.2,SW V2.05,FAIL,digital\n2026-12-01T08:01:00Z,qa,0,00000026' >"$out/line.csv"
  cp "$out/line.csv" "$out/earlier.csv"
  run --adapter "$adapter" test 0 --log "$out/line.csv"
  check "a test with --log" 0
  run --adapter "$adapter" test 0 --log "$out/line.csv"
  if cmp -s "$out/earlier.csv" <(head -c "$(stat -c %s "$out/earlier.csv")" "$out/line.csv") &&
     [ "$(wc -l <"$out/line.csv")" -eq 5 ] &&
     [ "$(grep -c ',"qa",0,"0000002600000101","2026.06.18","HW V1.2","SW V2.05",PASS,$' "$out/line.csv")" -eq 2 ]; then
    pass "the log keeps earlier lines whole and appends one line per card"
  else
    cp "$out/line.csv" "$out/stdout"; fail "the log keeps earlier lines whole and appends one line per card"
  fi

  # Ctrl-C in the middle of the counters check: the card is put back first.
  "$quarnctl" --adapter "$adapter" test 0 --log "$out/line.csv" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  for ((i = 0; i < 1000; i++)); do
    grep -q " counters" "$out/stderr" && break
    sleep 0.01
  done
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  check "Ctrl-C stops the test with exit 130" 130 "INTERRUPTED  card 0000002600000101"
  grep -qF "  STOP  counters" "$out/stdout" && pass "the report says where it stopped" || fail "the report says where it stopped"
  check_card_as_before "an interrupted test puts the card back"
  tail -n 1 "$out/line.csv" | grep -q ',INTERRUPTED,$' && pass "the log records the interrupted test" ||
    { cp "$out/line.csv" "$out/stdout"; fail "the log records the interrupted test"; }

  # Every card tested left a record in the station's store: the five passes and the
  # interrupted test, each with its whole report; the refused command lines none.
  run --json records history 0000002600000101
  check_json "each test left one record" "[r['verdict'] for r in d['records']] == ['INTERRUPTED'] + ['PASS'] * 5"
  id=$(python3 -c "import json; print(json.load(open('$out/stdout'))['records'][-1]['id'])")
  run --json records show "$id"
  check_json "a record keeps the whole report" "d['record']['serialNumber'] == '0000002600000101' and d['record']['productionDate'] == '2026.06.18' and d['report']['verdict'] == 'PASS' and len(d['report']['checks'][1]['measurements']) == 68"
  run --adapter "$adapter" test 0 --only identity --station st-9 --operator anna --work-order WO-5
  run --json records list --work-order WO-5
  check_json "station, operator and work order come from the options" "[(r['station'], r['operator'], r['workOrder']) for r in d['records']] == [('st-9', 'anna', 'WO-5')]"

  # A server that is not there: the verdict stands, the record waits in the outbox.
  nowhere="host=$out/no-server dbname=quarn_records user=quarn"
  run --adapter "$adapter" test 0 --only identity --records "$nowhere"
  check "the verdict stands when the server is away" 0 "PASS  card 0000002600000101" "kept in the outbox"
  run --json records --records "$nowhere"
  check_json "records says what waits" "d['waiting'] == 1 and not d['serverAnswers']"
  ;;
fault)
  check_name=$3 text=$4
  run --adapter "$adapter" test 0
  check "the fault fails the test" 1 "$text"
  fails=$(grep '^  FAIL' "$out/stdout" | awk '{print $2}' | paste -sd,)
  [ "$fails" = "$check_name" ] && pass "only $check_name fails" || fail "only $check_name fails (failed: $fails)"
  grep -q "^FAIL  card 0000002600000101 in .* s; failed: $check_name\$" "$out/stdout" && pass "the verdict names $check_name" ||
    fail "the verdict names $check_name"
  check_card_as_before "the card's outputs are as before"
  ;;
no-loopback)
  run --adapter "$adapter" test 0
  check "a card without the plug fails" 1 "failed: digital, counters, analog"
  grep -q '^  PASS  identity' "$out/stdout" && pass "identity passes" || fail "identity passes"
  ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac

finish
