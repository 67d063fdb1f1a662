#!/usr/bin/env bash
# An ordinary user reaches the simulated bus with quarnctl once KDXdrv_Ins (on this
# machine, no host root) has given it the capture permission, and is refused again
# after the removal. Runs inside with_sim_netns.sh, as root, on copies of the two
# programs in a folder of its own.
#
#   CapturePermissionOverVeth.sh KDXDRV_INS QUARNCTL
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
cp "$1" "$dir/KDXdrv_Ins"
cp "$2" "$dir/quarnctl"
unset QUARN_HOST_ROOT

passed=0
failed=0
check() { # description, command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"; }
user_sees_card() { as_user "$dir/quarnctl" --adapter "$QUARN_TEST_ADAPTER" slaves 2>&1 | grep -q "Quarn card"; }
user_refused() { ! as_user "$dir/quarnctl" --adapter "$QUARN_TEST_ADAPTER" slaves >/dev/null 2>&1; }

check "an ordinary user cannot capture before the installation" user_refused
check "an ordinary user cannot install" eval '! as_user "$dir/KDXdrv_Ins" --install >/dev/null 2>&1'
check "root installs" eval '[ "$("$dir/KDXdrv_Ins" --install)" = "驱动安装完成！" ]'
check "an ordinary user sees the installation" eval '[ "$(as_user "$dir/KDXdrv_Ins" --status)" = "驱动已经安装！" ]'
check "an ordinary user reaches the card after the installation" user_sees_card
check "root removes" eval '[ "$("$dir/KDXdrv_Ins" --uninstall)" = "驱动已成功卸载！" ]'
check "an ordinary user cannot capture after the removal" user_refused

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
