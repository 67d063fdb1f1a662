#!/usr/bin/env bash
# Quarn_Test end to end over a veth pair: the window (offscreen) on the adapter named
# with --adapter finds the simulated card that quarn-sim serves, shows its device
# information, toggles two outputs and sees the inputs follow on the IO page.
# Runs inside scripts/with_sim_netns.sh.
#
#   QuarnTestWindow.sh BIN_DIR PICTURE
set -u
bin=$1
picture=$2
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUARN_LOCK_DIR="$work"
"$bin/KDXdrv_Ins" --install --host-root "$work/host" >/dev/null || exit 1
rm -f "$picture"
QT_QPA_PLATFORM=offscreen "$bin/Quarn_Test" --host-root "$work/host" --adapter "$adapter" \
  --demo-screenshot "$picture" || exit 1
[ -s "$picture" ] || { echo "no picture at $picture" >&2; exit 1; }
echo "ok: the IO page over $adapter: $picture"
