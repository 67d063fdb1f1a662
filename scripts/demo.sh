#!/usr/bin/env bash
# The test tool's main job without hardware: the packet-capture driver installed into a
# demo host of its own with KDXdrv_Ins, then Quarn_Test with a simulated Quarn card in
# the process (--simulate). With a display the window stays open for the user; without
# one it runs under Xvfb, searches, toggles two outputs, saves a picture of the IO page
# (the inputs follow the outputs through the card's loopback plug) and prints its path.
#
#   demo.sh BIN_DIR OUT_DIR
set -eu
bin=$1
out=$2
host="$out/demo-host"
rm -rf "$host"
mkdir -p "$host"

echo "Installing the packet-capture driver into the demo host $host ..."
"$bin/KDXdrv_Ins" --install --host-root "$host"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Quarn_Test with a simulated Quarn card: press 搜索从站 (search), then toggle OUT0..OUT15 on the IO page."
  exec "$bin/Quarn_Test" --simulate --host-root "$host"
fi

if ! command -v xvfb-run >/dev/null; then
  echo "demo: there is no display and xvfb-run is not installed" >&2
  exit 1
fi
shot="$out/quarn-demo-io-page.png"
rm -f "$shot"
echo "No display: running Quarn_Test under Xvfb (search, toggle OUT0 and OUT3, picture of the IO page) ..."
xvfb-run -a -s "-screen 0 1280x900x24" \
  "$bin/Quarn_Test" --simulate --host-root "$host" --demo-screenshot "$shot"
