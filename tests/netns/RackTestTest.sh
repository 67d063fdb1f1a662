#!/usr/bin/env bash
# quarnctl test all end to end: a rack of cards that quarn-sim serves on a veth pair,
# tested at the same time. tests/netns/CMakeLists.txt starts quarn-sim as MODE needs:
#
#   RackTestTest.sh QUARNCTL good     8 good cards: every one passes; lists of positions;
#                                     --json and --log; a stop part-way puts every card back
#   RackTestTest.sh QUARNCTL faults   7 cards, a dead counter on card 2 and input 3 stuck
#                                     low on card 5, a plain terminal at 7: those two cards
#                                     fail on those checks alone, the terminal is skipped
#   RackTestTest.sh QUARNCTL lossy    the same rack on a link losing 2 % of the frames each
#                                     way: the same verdicts
set -u
quarnctl=$1
mode=$2
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
slaves=${QUARN_TEST_SLAVES:?runs inside scripts/with_sim_netns.sh}
source "$(dirname "${BASH_SOURCE[0]}")/QuarnctlChecks.sh"

# Each card's outputs before the test, set to what a line might leave, and a check that
# every card has them again.
set_cards() {
  local p
  for ((p = 0; p < $1; p++)); do
    "$quarnctl" --adapter "$adapter" download "$p" 0x2300 0 $((0x1200 + p)) --type uint16 >/dev/null || return 1
  done
}
check_cards_as_before() {
  local p wrong=""
  for ((p = 0; p < $1; p++)); do
    "$quarnctl" --adapter "$adapter" upload "$p" 0x2300 0 --type uint16 2>&1 | grep -qF "= $((0x1200 + p)) " ||
      wrong="$wrong $p"
  done
  [ -z "$wrong" ] && pass "$2" || { echo "cards not as before:$wrong" >"$out/stdout"; fail "$2"; }
}

# The verdicts of the last --json run, position:verdict(failed checks) in position order.
verdicts() {
  python3 -c "import json, sys
d = json.load(sys.stdin)
print(' '.join('%d:%s%s' % (c['position'], c['verdict'], '(' + '+'.join(c.get('failedChecks', [])) + ')' if c.get('failedChecks') else '') for c in d['cards']))" <"$out/stdout"
}

case "$mode" in
good)
  set_cards 8 || { echo "the cards could not be set up"; exit 1; }
  run --adapter "$adapter" test all
  check "8 good cards pass" 0 "" ""
  last=$(tail -n 1 "$out/stdout")
  [[ "$last" =~ ^PASS\ 8\ of\ 8\ cards\ in\ [0-9]+\.[0-9][0-9]\ s$ ]] && pass "the last line: $last" || fail "the last line: $last"
  [ "$(grep -c '^Self-test of the card at position' "$out/stdout")" -eq 8 ] && pass "a block per card" || fail "a block per card"
  grep -n '^Self-test of the card at position' "$out/stdout" | awk -F'position ' '{print $2}' | awk '{print $1}' | paste -sd, |
    grep -qx '0,1,2,3,4,5,6,7' && pass "the blocks in position order" || fail "the blocks in position order"
  [ "$(grep -c '^quarnctl: card [0-7] (00000026000001[0-9A-F][0-9A-F]): PASS in ' "$out/stderr")" -eq 8 ] &&
    pass "a progress line per card on stderr" || fail "a progress line per card on stderr"
  check_cards_as_before 8 "every card's outputs are as before"

  run --adapter "$adapter" --json test 0,2,5-7 --log "$out/line.csv"
  check "a list of positions" 0
  [ "$(verdicts)" = "0:PASS 2:PASS 5:PASS 6:PASS 7:PASS" ] && pass "--json lists the cards named" || fail "--json lists the cards named: $(verdicts)"
  [ "$(grep -c ',"qa",[02567],"00000026000001.*",PASS,$' "$out/line.csv")" -eq 5 ] && [ "$(wc -l <"$out/line.csv")" -eq 6 ] &&
    pass "--log appends one line per card" || { cp "$out/line.csv" "$out/stdout"; fail "--log appends one line per card"; }

  run --adapter "$adapter" test 9-5
  check "a range that ends before it begins is a usage error" 2 "" "ends before it begins"
  run --adapter "$adapter" test 0,$slaves
  check "a position beyond the bus is a failure" 1 "" "no slave at position $slaves"

  # Ctrl-C while the cards are being tested: every card is put back first.
  "$quarnctl" --adapter "$adapter" test all --log "$out/line.csv" >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  for ((i = 0; i < 1000; i++)); do
    grep -q "at the same time" "$out/stderr" && break
    sleep 0.01
  done
  sleep 0.1
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  check "Ctrl-C stops every card's test with exit 130" 130 "INTERRUPTED "
  check_cards_as_before 8 "a stopped run puts every card back"
  ;;
faults)
  set_cards 7 || { echo "the cards could not be set up"; exit 1; }
  run --adapter "$adapter" test all
  check "the rack fails" 1 "FAIL 2 of 7 cards: 2 (counters), 5 (digital)"
  grep -qF "counter 1 dead" "$out/stdout" && grep -qF "IN 3 stuck low" "$out/stdout" && pass "the faults are named" ||
    fail "the faults are named"
  grep -qF "Slave at position 7 on $adapter skipped: not a Quarn card" "$out/stdout" && pass "the terminal is skipped" ||
    fail "the terminal is skipped"
  run --adapter "$adapter" --json test all
  [ "$(verdicts)" = "0:PASS 1:PASS 2:FAIL(counters) 3:PASS 4:PASS 5:FAIL(digital) 6:PASS 7:SKIP" ] &&
    pass "each card its own verdict" || fail "each card its own verdict: $(verdicts)"
  check_cards_as_before 7 "every card's outputs are as before"
  # Each run kept a record of every card it tested, none of the terminal, and left no
  # test marked as under way (which a later start would report as lost).
  run --json records list
  check_json "a record per tested card and run, none of the terminal" \
    "sorted((r['position'], r['verdict']) for r in d['records']) == sorted([(p, 'FAIL' if p in (2, 5) else 'PASS') for p in range(7)] * 2)"
  run records
  check "no test left as under way" 0 "" ""
  grep -q "lost" "$out/stderr" && fail "no test reported lost: $(cat "$out/stderr")" || pass "no test reported lost"
  ;;
lossy)
  # Every quarnctl run scans 8 slaves anew through the losses, which takes seconds; the
  # cards' restore is read from the report rather than by a scan per card.
  for ((k = 1; k <= 2; k++)); do
    run --adapter "$adapter" --timeout 60000 --json test all
    [ "$(verdicts)" = "0:PASS 1:PASS 2:FAIL(counters) 3:PASS 4:PASS 5:FAIL(digital) 6:PASS 7:SKIP" ] &&
      pass "run $k at 2 % loss: each card its own verdict" || fail "run $k at 2 % loss: each card its own verdict: $(verdicts)"
    check_json "run $k at 2 % loss: every card put back, no card failed by the link" \
      "all(c['restored'] and not c['link']['bad'] for c in d['cards'] if not c['skipped']) and d['link']['framesLost'] > 0"
  done
  ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac

finish
