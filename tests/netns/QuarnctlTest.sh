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
source "$(dirname "${BASH_SOURCE[0]}")/QuarnctlChecks.sh"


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
run --adapter "$adapter" card 0 set da1 10.5
check "a DA voltage beyond 10 V refused" 2 "" "da1 takes 0 to 10 V"
run --adapter "$adapter" card 0 set pwm1 40000 50
check "a PWM frequency without a code refused" 2 "" "below 32768 Hz"
run --adapter "$adapter" card 0 set setting no-such-bit 1
check "an unknown setting refused, naming the settings" 2 "" "counter2-direction"
run --adapter "$adapter" --json card 0 set out 16 on
check_json "a usage error under --json is a JSON error document" "d['exitCode'] == 2 and 'from 0 to 15' in d['error'] and d['format'] == 2"
run --adapter "$adapter" --json card 0 sett
check_json "a command line CLI11 rejects under --json is a JSON error document" "d['exitCode'] == 2 and 'sett' in d['error']"
run --adapter "$adapter" reg 0 0xFFFF 2
check "a register read past 0xFFFF refused" 2 "" "0xFFFF"
after=$(frames_sent)
[ "$before" -eq "$after" ] && pass "refused command lines sent nothing" ||
  fail "refused command lines sent $((after - before)) frame(s)"

# --- capture permission ---
if command -v setpriv >/dev/null; then
  rc=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$quarnctl" --adapter "$adapter" slaves >"$out/stdout" 2>"$out/stderr" || rc=$?
  check "no capture permission gives its message and the fix" 1 "" "no permission to capture on $adapter"
  grep -qF 'install it with "sudo KDXdrv_Ins --install", or run as root' "$out/stderr" &&
    pass "the permission message names the installer" ||
    fail "the permission message names the installer"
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
check "no slave at the position is a failure after the scan" 1 "" "no slave at position 7"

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

# --- JSON: the same field has the same type whichever command printed it ---
run --adapter "$adapter" --json download 0 0x2300 0 0x0010 --type uint16
cp "$out/stdout" "$out/download.json"
run --adapter "$adapter" --json upload 0 0x2300 0 --type uint16
check_json "download and upload show the value as the same number" "(lambda w: type(w['value']) is int and w['value'] == d['value'] == 16 and w['hex'] == d['hex'] and w['format'] == d['format'] == 2)(json.load(open('$out/download.json')))"

# --- card set: each kind read back through card ---
# Each write says what it wrote, with the channel as the card's panel numbers it.
while IFS='|' read -r args said; do
  run --adapter "$adapter" card 0 set $args
  check "card set $args" 0 "$said written"
done <<'WRITES'
out 0x0000|digital outputs 0x0000
out 5 on|OUT5 on (digital outputs 0x0020)
da2 7.5|DA2 7.500 V (code 0x0C00)
pwm2 250 40|PWM2 250.000 Hz, duty 40.00 %
setting pwm2-polarity 1|setting pwm2-polarity = 1
out 14 on|OUT14 on (digital outputs 0x4020)
out 14 off|OUT14 off (digital outputs 0x0020)
WRITES
run --adapter "$adapter" --json card 0
check_json "card shows what card set wrote; OUT14 counted on counter 1" "d['io']['digitalOutputs']['raw'] == 0x20 and abs(d['io']['da2']['volts'] - 7.5) < 0.01 and abs(d['io']['pwm2']['frequency']['hz'] - 250) < 0.001 and abs(d['io']['pwm2']['duty']['percent'] - 40) < 0.01 and [b['set'] for b in d['io']['settings']['bits'] if b['name'] == 'PWM 2 polarity'] == [True] and d['io']['counter1']['value'] > 0"
run --adapter "$adapter" card 0 set clear-counters
check "card set clear-counters" 0 "counter clear (0x0000, then 0xFFFF) written"
run --adapter "$adapter" --json card 0
check_json "the counters read 0 after clear-counters" "d['io']['counter1']['value'] == 0 and d['io']['counter2']['value'] == 0"

# --- card --watch ---
run --adapter "$adapter" --json card 0 --watch --count 3 --interval 20
if python3 -c "import json, sys
docs = [json.loads(line) for line in sys.stdin]
sys.exit(0 if [d['snapshot'] for d in docs] == [0, 1, 2] and all(d['format'] == 2 and d['io']['digitalOutputs']['raw'] == 0x20 for d in docs) else 1)" <"$out/stdout"; then
  pass "card --watch --count 3 --json gives three documents, one per line"
else
  fail "card --watch --count 3 --json gives three documents, one per line"
fi
run --adapter "$adapter" card 0 --watch --count 3 --interval 20
[ "$rc" -eq 0 ] && [ "$(grep -c '^card 0 on .*snapshot' "$out/stdout")" -eq 3 ] && pass "card --watch --count 3 shows three snapshots" ||
  fail "card --watch --count 3 shows three snapshots"

# --- reg ---
run --adapter "$adapter" reg 0 0x0130 2
check "reg reads the AL status: PREOP" 0 "0x0130: 02 00"
run --adapter "$adapter" reg 0 0x0F80 --write "12 34 56 78"
check "reg writes a free register" 0 "written"
run --adapter "$adapter" --json reg 0 0x0F80 4
check_json "reg reads the written bytes back" "d['bytes'] == '12 34 56 78' and d['written'] is False and d['size'] == 4"

# --- errors: the controller counts damaged frames, the master the answers it cannot use ---
# inject N: N frames whose only datagram claims more data than the frame holds.
inject() {
  python3 - "$adapter" "$1" <<'PY'
import socket, sys
name, count = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((name, 0))
mac = bytes.fromhex(open(f"/sys/class/net/{name}/address").read().strip().replace(":", ""))
ecat = (12 | 0x1000).to_bytes(2, "little") + bytes([7, 0]) + (0x01300000).to_bytes(4, "little") + (0x07FF).to_bytes(2, "little") + bytes(4)
for _ in range(count):
    s.send(bytes(6 * [0xFF]) + mac + bytes([0x88, 0xA4]) + ecat.ljust(46, bytes(1)))
PY
}
run --adapter "$adapter" --json errors --clear --seconds 0
check_json "errors --clear leaves every counter at 0" "d['cleared'] and all(c['end'] == 0 for p in d['slaves'][0]['ports'] for c in (p['invalidFrames'], p['physicalErrors'], p['forwardedErrors'], p['lostLinks']))"
inject 5
run --adapter "$adapter" --json errors --seconds 0
check_json "damaged frames count as invalid frames on the port they came in on" "d['slaves'][0]['ports'][0]['invalidFrames']['end'] == 5 and d['slaves'][0]['ports'][1]['invalidFrames']['end'] == 0"
"$quarnctl" --adapter "$adapter" --json errors --seconds 3 >"$out/stdout" 2>"$out/stderr" &
errors_pid=$!
sleep 1.5
inject 3
wait "$errors_pid"
rc=$?
check_json "errors sees the counters rise during its time, and the master the answers to nothing" "d['slaves'][0]['ports'][0]['invalidFrames']['change'] == 3 and d['master']['framesUnmatched'] >= 3 and d['master']['framesSent'] > 0 and d['master']['datagramsTimedOut'] == 0"
run --adapter "$adapter" errors --clear --seconds 0
check "errors --clear in text" 0 "cleared first"
grep -qE "^  0 +0 \(\+0\)" "$out/stdout" && pass "the cleared counter shows 0" || fail "the cleared counter shows 0"

# --- sii --write: refusals write nothing, a changed image is verified by a fresh scan ---
run --adapter "$adapter" sii 0 --dump "$out/orig.bin"
python3 - "$out" <<'PY'
import sys
d = sys.argv[1]
b = bytearray(open(d + "/orig.bin", "rb").read())
c = bytearray(b); c[0x1C:0x20] = (0xBEEF).to_bytes(4, "little"); open(d + "/serial.bin", "wb").write(c)
open(d + "/odd.bin", "wb").write(b + bytes(1))
c = bytearray(b); c[2] ^= 1; open(d + "/checksum.bin", "wb").write(c)
c = bytearray(b); c[0x10] ^= 1; open(d + "/vendor.bin", "wb").write(c)
open(d + "/big.bin", "wb").write(b + bytes(1024))
PY
before=$(frames_sent)
run --adapter "$adapter" --json sii 0 --write "$out/odd.bin"
check_json "an image of odd size is refused" "d['exitCode'] == 2 and 'odd size' in d['error']"
run --adapter "$adapter" --json sii 0 --write "$out/checksum.bin"
check_json "an image with a wrong checksum is refused" "d['exitCode'] == 2 and 'checksum in word 7' in d['error']"
after=$(frames_sent)
[ "$before" -eq "$after" ] && pass "refused image files sent nothing" || fail "refused image files sent $((after - before)) frame(s)"
run --adapter "$adapter" --json sii 0 --write "$out/vendor.bin"
check_json "an image for another vendor is refused, with no register written" "d['exitCode'] == 1 and 'vendor' in d['error'] and d['registerWrites'] == 0"
run --adapter "$adapter" --json sii 0 --write "$out/big.bin"
check_json "an image larger than the EEPROM is refused, with no register written" "d['exitCode'] == 1 and d['eepromBytes'] < d['imageBytes'] and d['registerWrites'] == 0"
run --adapter "$adapter" --json sii 0 --write "$out/serial.bin"
check_json "sii --write writes the changed word and verifies the image" "d['verified'] and d['written'] == 2 and d['registerWrites'] > 0"
run --adapter "$adapter" --json slaves
check_json "a fresh scan reads the written serial number" "d['slaves'][0]['identity']['serialNumber'] == 0xBEEF"
run --adapter "$adapter" sii 0 --write "$out/checksum.bin" --fix-checksum
check "--fix-checksum writes the image with the checksum set" 0 "verified   all"
run --adapter "$adapter" sii 0 --write "$out/orig.bin"
check "the original image written back" 0 "verified   all"

# --- an empty bus and a link that is down answer at once (well within --timeout) ---
ip link add qc type veth peer name qd && ip link set qc up && ip link set qd up
ip link add qe type veth peer name qf && ip link set qe up
for i in $(seq 50); do [ "$(cat /sys/class/net/qc/operstate)" = up ] && break; sleep 0.1; done
rc=0
timeout 20 "$quarnctl" --adapter qc --timeout 60000 --json slaves >"$out/stdout" 2>"$out/stderr" || rc=$?
check_json "an empty bus lists 0 slaves without waiting for the time-out" "d['slaves'] == [] and d['adapter'] == 'qc'"
rc=0
timeout 20 "$quarnctl" --adapter qc --timeout 60000 card 0 >"$out/stdout" 2>"$out/stderr" || rc=$?
check "a position on an empty bus fails at once" 1 "" "no slave at position 0 (0 slave(s) on qc)"
rc=0
timeout 20 "$quarnctl" --adapter qe --timeout 60000 slaves >"$out/stdout" 2>"$out/stderr" || rc=$?
check "a link that is down is said at once" 1 "" "link down on qe"
ip link del qc
ip link del qe

finish
