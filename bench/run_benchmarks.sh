#!/usr/bin/env bash
# Runs every benchmark; the round trips need root (a network namespace with a veth pair).
set -eu
bin=$1
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

echo "== frame build and parse (datagrams per second: items_per_second)"
"$bin/bench_frames" --benchmark_min_time=0.2

echo
echo "== round trip over a veth pair"
"$top/scripts/with_sim_netns.sh" --slaves 1 "$bin/quarn-sim" "$bin/bench_roundtrip" 5000

echo
echo "== idle master worker thread over a veth pair"
"$top/scripts/with_sim_netns.sh" --slaves 1 "$bin/quarn-sim" "$bin/bench_idle_master" 3

echo
echo "== expedited SDO upload through the whole path"
"$bin/bench_sdo_upload" --in-process 2000
"$top/scripts/with_sim_netns.sh" --slaves 4 "$bin/quarn-sim" "$bin/bench_sdo_upload" 2000

echo
echo "== bus scan from link-up, CoE slaves with a 2 KiB SII each, over a veth pair"
for n in 1 8 64; do
  "$top/scripts/with_sim_netns.sh" --slaves "$n" --sim-option --sii-words --sim-option 1024 \
    --sim-option --start-init "$bin/quarn-sim" "$bin/bench_scan" 120000
done

echo
echo "== PC serial port: received bytes delivered to the owner, one notification each"
"$bin/bench_serial_delivery" 200000
