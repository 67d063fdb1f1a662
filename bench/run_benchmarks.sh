#!/usr/bin/env bash
# Prints the one table of the master at wire speed, from one run over veth pairs in
# network namespaces of their own (needs root): frame round trips, an idle master, SDO
# transfers, bus scans and peak memory; then the runs below it, the loss table among them. Ratios are to the bare raw-socket round trip of
# the same run.
set -eu
bin=$1
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
harness="$top/scripts/with_sim_netns.sh"

# Slaves that start as after power-on, for the scans; the option is only needed (and
# only known) where quarn-sim starts its slaves configured by default.
cold=()
if "$bin/quarn-sim" --help | grep -q -- "--start-init"; then cold=(--sim-option --start-init); fi

echo "quarn master at wire speed: $(nproc) cores, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-40s %-22s %-22s %s\n" "measure" "median (x round trip)" "p99 (x round trip)" "rate"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rc=0
"$harness" --slaves 4 --sim-option --object --sim-option 0x5FFF:64 --sim-option --object --sim-option 0x5FFE:4 \
  "$bin/quarn-sim" "$bin/bench_wire" 5000 4000 3 >"$out" || rc=1
grep -v '^targets:' "$out" | sed '/^$/d'
for n in 1 8 64; do
  "$harness" --slaves "$n" --sim-option --sii-words --sim-option 1024 "${cold[@]}" \
    "$bin/quarn-sim" "$bin/bench_scan" 120000 || rc=1
done

echo
echo "== the test tool's IO page polling a Quarn card over a veth pair (CPU of the whole process, input to cell)"
"$harness" --slaves 1 "$bin/quarn-sim" "$bin/bench_io_page" 3 40 || rc=1

echo
echo "== the production page over a rack of 8 cards (two faulty) on a veth pair: key to last verdict against the"
echo "   rack run alone (quarnctl test all) on the same master, and the window's CPU idle on the page"
"$harness" --slaves 8 --sim-option --fault --sim-option 2:stuck-input=5 --sim-option --fault --sim-option 6:dead-counter=1 \
  "$bin/quarn-sim" "$bin/bench_production_page" 5 3 || rc=1

echo
echo "== AD stability run: samples per second, and the ratio to one SDO upload"
"$bin/bench_ad_stability" --in-process 2000 || rc=1
"$harness" --slaves 1 "$bin/quarn-sim" "$bin/bench_ad_stability" 2000 || rc=1
echo
echo "== production self-test of one card (quarnctl test): time per card, settling waits and transfers"
"$bin/bench_self_test" --in-process 10 || rc=1
"$harness" --slaves 1 "$bin/quarn-sim" "$bin/bench_self_test" 10 || rc=1
echo
echo "== a link that loses frames: quarn-sim --drop PERCENT over a veth pair (each direction on its own draw)"
echo "   2000 expedited downloads to 0x2300, each read back by an upload (right value checked): calls that succeeded,"
echo "   median and p99 time per call, and what the master repeated; then 20 self-tests of a good card and 20 of a"
echo "   card with input 3 stuck low at 2 % loss, with their verdicts"
for percent in 0 0.1 1 2 5; do
  "$harness" --slaves 1 --sim-option --drop --sim-option "$percent" \
    "$bin/quarn-sim" "$bin/bench_loss_table" calls "$percent" 2000 || rc=1
done
echo "   a pulled cable: 2000 uploads with the bus watch running (how often the bus counted as lost), then the"
echo "   adapter's link taken down and the time until the bus is shown as lost (target: at most 1 s; never on 5 %)"
for percent in 0 5; do
  "$harness" --slaves 1 --sim-option --drop --sim-option "$percent" \
    "$bin/quarn-sim" "$bin/bench_loss_table" pulled-cable "$percent" 2000 || rc=1
done
"$harness" --slaves 1 --sim-option --drop --sim-option 2 \
  "$bin/quarn-sim" "$bin/bench_loss_table" self-test 2 20 good || rc=1
"$harness" --slaves 1 --sim-option --drop --sim-option 2 --sim-option --fault --sim-option stuck-input=3 \
  "$bin/quarn-sim" "$bin/bench_loss_table" self-test 2 20 stuck-input=3 || rc=1
echo
echo "== a rack of cards tested at once (quarnctl test all) over a veth pair, quarn-sim serving that many cards:"
echo "   whole run (median of 5), per card, cards per hour of one station, ratio to one card, frames per second"
echo "   on the link, datagrams timed out over the 5 runs, verdicts right; targets: 16 cards within 1.5 x one card,"
echo "   64 within 3 x, no datagram timed out on a lossless link, every verdict right at 2 % loss"
printf "%11s  %11s  %11s  %9s  %9s  %8s  %9s  %s\n" "rack" "whole run" "per card" "cards/h" "x 1 card" "frames/s" \
  "timed out" "verdicts"
row=$("$harness" --slaves 1 "$bin/quarn-sim" "$bin/bench_rack" 5) || rc=1
echo "$row"
one=$(echo "$row" | awk '{print $3}')
for n in 4 16 64; do
  "$harness" --slaves "$n" "$bin/quarn-sim" "$bin/bench_rack" 5 --baseline "$one" || rc=1
done
echo "   16 cards at 2 % loss each way, a dead counter on card 2 and input 3 stuck low on card 5:"
"$harness" --slaves 16 --sim-option --drop --sim-option 2 --sim-option --fault --sim-option 2:dead-counter=1 \
  --sim-option --fault --sim-option 5:stuck-input=3 \
  "$bin/quarn-sim" "$bin/bench_rack" 5 --baseline "$one" --expect 2:counters --expect 5:digital || rc=1
echo
echo "== PC serial port: received bytes delivered to the owner, one notification each"
"$bin/bench_serial_delivery" 200000 || rc=1
echo
echo "== the record store: an embedded file in /tmp, then a throwaway local PostgreSQL server (tests/records/pg_server.sh)"
records_dir=$(mktemp -d /tmp/quarn-bench-records-XXXXXX)
echo "\$ bench_records $records_dir/records.sqlite 2000"
"$bin/bench_records" "$records_dir/records.sqlite" 2000 || rc=1
pg_dir=$(mktemp -d /tmp/quarn-pg-XXXXXX)
if "$top/tests/records/pg_server.sh" start "$pg_dir"; then
  echo "\$ bench_records '$(cat "$pg_dir/connection")' 2000"
  "$bin/bench_records" "$(cat "$pg_dir/connection")" 2000 || rc=1
else
  rc=1
fi
"$top/tests/records/pg_server.sh" remove "$pg_dir"
rm -rf "$records_dir"
echo
grep '^targets:' "$out" || true
exit "$rc"
