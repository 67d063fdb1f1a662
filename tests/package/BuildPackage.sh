#!/usr/bin/env bash
# Builds the Debian package from a build tree into OUT, where the other package checks
# find it.
#
#   BuildPackage.sh BUILD_DIR OUT
set -eu
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
deb=$(find "$out" -maxdepth 1 -name 'quarn_*.deb')
[ -n "$deb" ] || { echo "cpack wrote no quarn_*.deb into $out" >&2; exit 1; }
echo "ok: $deb"
