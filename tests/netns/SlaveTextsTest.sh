#!/usr/bin/env bash
# Texts a card sends reach the operator's terminal and the production log harmless: a
# version text with an escape sequence that would clear the screen, DEL, a C1 control
# and a ';' before a formula. quarnctl prints them with '?' for each control character,
# the log has them quoted, and --json keeps them whole (escaped).
#
#   SlaveTextsTest.sh SIM QUARNCTL     starts quarn-sim with those texts on a veth pair
#                                      (through scripts/with_sim_netns.sh) and checks
set -u
if [ "${1:-}" != inside ]; then
  sim=$1
  exec "$(dirname "${BASH_SOURCE[0]}")/../../scripts/with_sim_netns.sh" \
    --sim-option --hw-version --sim-option $'V1;=1+2\e[2J' \
    --sim-option --sw-version --sim-option $'SW\x7f\xc2\x9b2' \
    "$sim" "${BASH_SOURCE[0]}" inside "$2"
fi
quarnctl=$2
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
source "$(dirname "${BASH_SOURCE[0]}")/QuarnctlChecks.sh"

# no_controls NAME: the last run's stdout and stderr hold no control character but line
# breaks (C0, DEL, C1 as UTF-8 or as a byte).
no_controls() {
  if python3 -c "import sys
for name in sys.argv[1:]:
    text = open(name, 'rb').read().decode('utf-8', 'surrogateescape')
    if any(c != '\n' and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f or 0xdc80 <= ord(c) <= 0xdc9f) for c in text):
        sys.exit(1)" "$out/stdout" "$out/stderr"; then
    pass "$1: no control character reached the terminal"
  else
    fail "$1: a control character reached the terminal"
  fi
}

run --adapter "$adapter" card 0
check "card shows the versions with '?' for each control character" 0 "V1;=1+2?[2J"
grep -qF "SW??2" "$out/stdout" && pass "DEL and a C1 control shown as '?'" || fail "DEL and a C1 control shown as '?'"
no_controls "card"

run --adapter "$adapter" upload 0 0x1009 0 --type string
check "upload of a version text as a string" 0 "V1;=1+2?[2J"
no_controls "upload"

run --adapter "$adapter" test 0 --only pwm --log "$out/line.csv"
check "the self-test with the texts" 0 "V1;=1+2?[2J"
no_controls "test"
grep -qF ',"V1;=1+2?[2J","SW??2",' "$out/line.csv" &&
  pass "the log has the texts quoted, their controls replaced" ||
  { cp "$out/line.csv" "$out/stdout"; fail "the log has the texts quoted, their controls replaced"; }

run --json --adapter "$adapter" card 0
check_json "--json keeps the text whole" "d['device']['hardwareVersion'] == 'V1;=1+2\x1b[2J'"

finish
