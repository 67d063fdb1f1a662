#!/usr/bin/env bash
# quarnctl end to end: the real program against a simulated Quarn card over a veth pair.
# Runs inside scripts/with_sim_netns.sh (QUARN_TEST_ADAPTER names the master's end), with
# the card started as tests/netns/CMakeLists.txt says:
#   --serial 0x00C0FFEE --hw-version "HW T1.0" --sw-version "SW T2.0" --date 2024-05-17
#
#   QuarnctlTest.sh QUARNCTL
set -u
quarnctl=$1
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok      $1"; }
fail() {
  failed=$((failed + 1))
  echo "FAILED  $1"
  echo "  stdout:"; sed 's/^/    /' "$out/stdout"
  echo "  stderr:"; sed 's/^/    /' "$out/stderr"
}

# run ARGS...: quarnctl with its stdout, stderr and exit code kept for the checks.
run() {
  "$quarnctl" "$@" >"$out/stdout" 2>"$out/stderr"
  rc=$?
}

# check NAME EXPECTED_RC [PATTERN_IN_STDOUT [PATTERN_IN_STDERR]]: the last run's exit
# code, and fixed strings its output must hold.
check() {
  local name=$1 want=$2 stdout_has=${3:-} stderr_has=${4:-}
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit code $rc, expected $want"
  elif [ -n "$stdout_has" ] && ! grep -qF -- "$stdout_has" "$out/stdout"; then
    fail "$name: stdout lacks '$stdout_has'"
  elif [ -n "$stderr_has" ] && ! grep -qF -- "$stderr_has" "$out/stderr"; then
    fail "$name: stderr lacks '$stderr_has'"
  else
    pass "$name"
  fi
}

# check_json NAME PYTHON_CONDITION: the last run's stdout is one JSON document `d` for
# which the condition holds.
check_json() {
  local name=$1 condition=$2
  if python3 -c "import json, sys
d = json.load(sys.stdin)
sys.exit(0 if ($condition) else 1)" <"$out/stdout" 2>"$out/python"; then
    pass "$name"
  else
    cat "$out/python" >>"$out/stderr"
    fail "$name: JSON does not satisfy: $condition"
  fi
}

# Frames sent by every interface of the namespace so far.
frames_sent() {
  local total=0 n f
  for f in /sys/class/net/*/statistics/tx_packets; do
    n=$(cat "$f")
    total=$((total + n))
  done
  echo "$total"
}

# --- refused command lines: a message, the right exit code, and not one frame sent ---
before=$(frames_sent)
run slaves
check "missing --adapter is a usage error listing the adapters" 2 "" "--adapter"
grep -qF "$adapter" "$out/stderr" && pass "missing --adapter lists $adapter" || fail "missing --adapter lists $adapter"
run --adapter no-such-adapter card 0
check "unknown adapter" 1 "" "no such adapter: no-such-adapter"
run --adapter no-such-adapter --json slaves
check_json "unknown adapter gives a JSON error document" "'no such adapter' in d['error'] and d['exitCode'] == 1"
run --adapter "$adapter" download 0 0x2300 0 70000 --type uint16
check "value beyond uint16 refused" 2 "" "outside the range of uint16"
run --adapter "$adapter" download 0 0x2300 0 -129 --type int8
check "value below int8 refused" 2 "" "outside the range of int8"
run --adapter "$adapter" download 0 0x2300 0 12 --type float
check "unknown type refused" 2
run --adapter "$adapter" upload 0 0x10000 0
check "index beyond 16 bits refused" 2 "" "INDEX"
after=$(frames_sent)
[ "$before" -eq "$after" ] && pass "refused command lines sent nothing" ||
  fail "refused command lines sent $((after - before)) frame(s)"

# --- capture permission ---
if command -v setpriv >/dev/null; then
  rc=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$quarnctl" --adapter "$adapter" slaves >"$out/stdout" 2>"$out/stderr" || rc=$?
  check "no capture permission gives its message and the fix" 1 "" "no permission to capture on $adapter"
  grep -qF "setcap cap_net_raw,cap_net_admin+ep" "$out/stderr" && pass "the permission message names setcap" ||
    fail "the permission message names setcap"
fi

# --- adapters ---
run adapters
check "adapters lists the veth adapter" 0 "$adapter"
run --json adapters
mac=$(cat "/sys/class/net/$adapter/address")
check_json "adapters --json" "any(a['name'] == '$adapter' and a['mac'] == '$mac' and a['linkUp'] for a in d['adapters'])"

# --- slaves ---
run --adapter "$adapter" slaves
check "slaves lists the card" 0 "Quarn card"
run --adapter "$mac" --json slaves
check_json "slaves --json, adapter chosen by MAC" "len(d['slaves']) == 1 and d['slaves'][0]['name'] == 'Quarn card' and d['slaves'][0]['state'] == 'PREOP' and d['slaves'][0]['identity']['serialNumber'] == 0xC0FFEE"

# --- card ---
run --adapter "$adapter" card 0
check "card shows the hardware version" 0 "HW T1.0"
check "card shows the software version" 0 "SW T2.0"
check "card shows the production date" 0 "2024.05.17"
grep -qE "serial number +[0-9A-F]{8}00C0FFEE\$" "$out/stdout" && pass "card shows the serial number" ||
  fail "card shows the serial number"
run --adapter "$adapter" --json card 0
check_json "card --json" "d['device']['hardwareVersion'] == 'HW T1.0' and d['device']['productionDate']['text'] == '2024.05.17' and d['device']['serialNumber']['second'] == 0xC0FFEE and d['errors'] == [] and len(d['io']['settings']['bits']) == 6"

# --- SDO transfers ---
run --adapter "$adapter" download 0 0x2300 0 0x0008 --type uint16
check "download 0x2300 = 0x0008" 0
run --adapter "$adapter" upload 0 0x2300 0 --type uint16
check "upload reads 0x2300 back" 0 "0x2300:00 = 8 "
run --adapter "$adapter" --json upload 0 0x2300 0
check_json "upload --json without type gives the bytes" "d['type'] == 'hex' and d['bytes'] == '08 00'"
run --adapter "$adapter" upload 0 0x1009 0 --type string
check "upload of a text" 0 '"HW T1.0"'
run --adapter "$adapter" --json download 0 0x2300 0 -2 --type int16
check_json "download --json of a negative value" "d['written'] and d['bytes'] == 'fe ff'"
run --adapter "$adapter" upload 0 0x2300 0 --type int16
check "negative value read back" 0 "= -2 "
run --adapter "$adapter" upload 0 0x9999 0
check "abort of an object that does not exist" 1 "" "0x06020000 "
run --adapter "$adapter" --json upload 0 0x9999 0
check_json "abort --json carries the abort code" "d['abortCode'] == 0x06020000 and d['exitCode'] == 1"
run --adapter "$adapter" upload 7 0x2300 0
check "no slave at the position" 2 "" "no slave at position 7"

# --- sii and pdos ---
run --adapter "$adapter" --json sii 0 --dump "$out/sii.bin"
check_json "sii --json" "d['identity']['serialNumber'] == 0xC0FFEE and 'CoE' in d['mailbox']['protocols'] and 'Quarn card' in d['strings'] and d['dumpBytes'] == 2 * d['words']"
words=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["words"])' <"$out/stdout" 2>/dev/null)
if [ -n "$words" ] && [ "$(stat -c %s "$out/sii.bin")" -eq $((2 * words)) ] &&
   python3 -c "import sys; b = open(sys.argv[1], 'rb').read(); sys.exit(0 if int.from_bytes(b[0x1C:0x20], 'little') == 0xC0FFEE else 1)" "$out/sii.bin"; then
  pass "sii --dump writes the image, words little-endian"
else
  fail "sii --dump writes the image, words little-endian"
fi
run --adapter "$adapter" pdos 0
check "pdos shows the assigned PDOs" 0 "PDO 0x1A00"
run --adapter "$adapter" --json pdos 0
check_json "pdos --json" "d['source'] == 'CoE' and any(p['index'] == 0x1600 for sm in d['syncManagers'] for p in sm['pdos'])"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
