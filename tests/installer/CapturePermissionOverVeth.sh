#!/usr/bin/env bash
# The capture helper on this machine, end to end: KDXdrv_Ins (no host root) installs it
# from beside itself into /usr/local/libexec/quarn; an ordinary user in the group quarn
# then reaches a simulated card with quarnctl and Quarn_Test, one outside it is refused
# with the remedy, a second master on the same adapter is refused naming the first, and
# after the removal no capability is left. Runs inside with_sim_netns.sh, as root.
#
#   CapturePermissionOverVeth.sh BIN_DIR
set -u
bin=$1
adapter=${QUARN_TEST_ADAPTER:?runs inside scripts/with_sim_netns.sh}
installed=/usr/local/libexec/quarn/quarn-capture-helper
if [ -e "$installed" ]; then
  echo "a capture helper is installed in $installed already: not touched, test skipped" >&2
  exit 77
fi
libexec_was_there=no
[ -d /usr/local/libexec ] && libexec_was_there=yes
dir=$(mktemp -d)
watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  "$dir/KDXdrv_Ins" --uninstall >/dev/null 2>&1
  [ "$libexec_was_there" = no ] && rmdir /usr/local/libexec 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 755 "$dir"
for program in KDXdrv_Ins quarn-capture-helper quarnctl Quarn_Test; do cp "$bin/$program" "$dir/"; done
unset QUARN_HOST_ROOT QUARN_LOCK_DIR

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
outsider() { setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"; }
member_options() { echo --reuid=65534 --regid=65534 --groups="$(getent group quarn | cut -d: -f3)" --inh-caps=-all; }
member() { setpriv $(member_options) "$@"; }
sees_card() { "$@" "$dir/quarnctl" --adapter "$adapter" slaves 2>&1 | grep -q "Quarn card"; }
refused_with_remedy() {
  local out
  out=$("$@" "$dir/quarnctl" --adapter "$adapter" slaves 2>&1) && return 1
  grep -q 'group "quarn"' <<<"$out" && grep -q "KDXdrv_Ins --install" <<<"$out"
}
no_capability_left() { [ -z "$(getcap -r "$dir" /usr/local/libexec 2>/dev/null)" ]; }

check "an ordinary user cannot install" eval '! outsider "$dir/KDXdrv_Ins" --install >/dev/null 2>&1'
check "root installs" eval '[ "$("$dir/KDXdrv_Ins" --install)" = "驱动安装完成！" ]'
check "the helper is root's, the group's, 0750, cap_net_raw alone" \
  eval '[ "$(stat -c "%U %G %a" "$installed")" = "root quarn 750" ] && [ "$(getcap "$installed" | cut -d" " -f2)" = "cap_net_raw=ep" ]'
check "the tool's programs carry no capability" eval '[ -z "$(getcap "$dir/quarnctl" "$dir/Quarn_Test")" ]'
check "a member sees the installation and may capture" eval 'member "$dir/KDXdrv_Ins" --status | grep -q "may capture"'
check "a member reaches the card with quarnctl" sees_card member
check "a user outside the group is refused with the remedy" refused_with_remedy outsider
check "Quarn_Test refuses a user outside the group, naming it" \
  eval 'QT_QPA_PLATFORM=offscreen outsider "$dir/Quarn_Test" --adapter "$adapter" 2>&1 | grep -q "group \"quarn\""'

# A member's Quarn_Test shows the card's IO page (its single-instance mark in a folder
# of the user's own, so that no other test's window is in the way).
locks="$dir/locks"
mkdir -m 700 "$locks" && chown 65534:65534 "$locks"
check "a member's Quarn_Test reaches the card" eval 'QT_QPA_PLATFORM=offscreen QUARN_LOCK_DIR="$locks" member \
  "$dir/Quarn_Test" --adapter "$adapter" --demo-screenshot "$locks/io.png" >/dev/null 2>&1 && [ -s "$locks/io.png" ]'

# One master per adapter: a watching quarnctl holds it; a second one, also root's, is
# refused at once with the first one's process id.
# setpriv runs in place of quarnctl, so $! is the master's own process.
setpriv $(member_options) "$dir/quarnctl" --adapter "$adapter" card 0 --watch --interval 50 >"$dir/watch.out" 2>&1 &
watcher=$!
until grep -q "AD1\|error\|quarnctl:" "$dir/watch.out" 2>/dev/null || ! kill -0 "$watcher" 2>/dev/null; do sleep 0.1; done
second=$("$dir/quarnctl" --adapter "$adapter" slaves 2>&1)
check "a second master on the adapter is refused, naming the first ($second)" \
  eval 'grep -q "in use by another master: quarnctl (process $watcher)" <<<"$second"'
kill -INT "$watcher"
wait "$watcher"
watcher=
check "the adapter is free once the first master is gone" sees_card

check "root removes" eval '[ "$("$dir/KDXdrv_Ins" --uninstall)" = "驱动已成功卸载！" ]'
check "the helper is gone and no capability is left" eval '[ ! -e "$installed" ] && no_capability_left'
check "a member cannot capture after the removal" eval '! sees_card member'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
