#!/usr/bin/env bash
# The capture helper on this machine, end to end: KDXdrv_Ins (no host root) installs it
# from beside itself into /usr/local/libexec/quarn and makes the lock folder /run/quarn;
# an ordinary user in the group quarn then reaches a simulated card with quarnctl and
# Quarn_Test (also with descriptor 0, 1 or 2 closed), one outside it is refused with the
# remedy, a second master on the same adapter (another member's, root's) is refused
# naming the first and its user, a lock entry another member squatted is refused to
# members naming its owner and removed by root, a lock folder that is missing or wrong
# is refused with the repair (never replaced by one of the user's own) and repaired by
# root, and after the removal no capability is left. Runs inside with_sim_netns.sh, as
# root, with a /run of its own: the machine's /run/quarn is never touched.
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
# with_sim_netns.sh runs us in a mount namespace of our own: /run is ours alone.
mount -t tmpfs -o mode=0755 quarn-test-run /run || { echo "cannot give the test a /run of its own" >&2; exit 1; }
locks=/run/quarn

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
# A second member of the group: the account daemon.
other_member() { setpriv --reuid=1 --regid=1 --groups="$(getent group quarn | cut -d: -f3)" --inh-caps=-all "$@"; }
sees_card() { "$@" "$dir/quarnctl" --adapter "$adapter" slaves 2>&1 | grep -q "Quarn card"; }
refused_with_remedy() {
  local out
  out=$("$@" "$dir/quarnctl" --adapter "$adapter" slaves 2>&1) && return 1
  grep -q 'group "quarn"' <<<"$out" && grep -q "KDXdrv_Ins --install" <<<"$out"
}
# quarnctl slaves as a member with descriptor $1 closed: it must still find the card.
captures_with_closed() {
  case $1 in
    0) member "$dir/quarnctl" --adapter "$adapter" slaves 0<&- >"$dir/closed.out" 2>&1 ;;
    1) member "$dir/quarnctl" --adapter "$adapter" slaves 1>&- 2>"$dir/closed.out" ;;
    2) member "$dir/quarnctl" --adapter "$adapter" slaves 2>&- >"$dir/closed.out" ;;
  esac || return 1
  [ "$1" -eq 1 ] || grep -q "Quarn card" "$dir/closed.out"
}
no_capability_left() { [ -z "$(getcap -r "$dir" /usr/local/libexec 2>/dev/null)" ]; }

check "an ordinary user cannot install" eval '! outsider "$dir/KDXdrv_Ins" --install >/dev/null 2>&1'
check "root installs" eval '[ "$("$dir/KDXdrv_Ins" --install)" = "驱动安装完成！" ]'
check "the helper is root's, the group's, 0750, cap_net_raw alone" \
  eval '[ "$(stat -c "%U %G %a" "$installed")" = "root quarn 750" ] && [ "$(getcap "$installed" | cut -d" " -f2)" = "cap_net_raw=ep" ]'
check "the tool's programs carry no capability" eval '[ -z "$(getcap "$dir/quarnctl" "$dir/Quarn_Test")" ]'
check "a member sees the installation and may capture" eval 'member "$dir/KDXdrv_Ins" --status | grep -q "may capture"'
check "the lock folder is root's and the group's, 1770" eval '[ "$(stat -c "%U %G %a" "$locks")" = "root quarn 1770" ]'
check "a member reaches the card with quarnctl" sees_card member
for fd in 0 1 2; do check "a member captures with descriptor $fd closed" captures_with_closed "$fd"; done
check "a user outside the group is refused with the remedy" refused_with_remedy outsider
check "Quarn_Test refuses a user outside the group, naming it" \
  eval 'QT_QPA_PLATFORM=offscreen outsider "$dir/Quarn_Test" --adapter "$adapter" 2>&1 | grep -q "group \"quarn\""'

# A member's Quarn_Test shows the card's IO page.
shots="$dir/shots"
mkdir -m 700 "$shots" && chown 65534:65534 "$shots"
check "a member's Quarn_Test reaches the card" eval 'QT_QPA_PLATFORM=offscreen member \
  "$dir/Quarn_Test" --adapter "$adapter" --demo-screenshot "$shots/io.png" >/dev/null 2>&1 && [ -s "$shots/io.png" ]'

# One master per adapter between users: a member's watching quarnctl holds it; another
# member's and root's are refused at once with its process id and user.
# setpriv runs in place of quarnctl, so $! is the master's own process.
setpriv $(member_options) "$dir/quarnctl" --adapter "$adapter" card 0 --watch --interval 50 >"$dir/watch.out" 2>&1 &
watcher=$!
until grep -q "AD1\|error\|quarnctl:" "$dir/watch.out" 2>/dev/null || ! kill -0 "$watcher" 2>/dev/null; do sleep 0.1; done
for who in other_member root; do
  if [ "$who" = root ]; then second=$("$dir/quarnctl" --adapter "$adapter" slaves 2>&1)
  else second=$(other_member "$dir/quarnctl" --adapter "$adapter" slaves 2>&1); fi
  check "$who's master on the adapter is refused, naming the first ($second)" \
    eval 'grep -q "in use by another master: quarnctl (process $watcher, user nobody)" <<<"$second"'
done
kill -INT "$watcher"
wait "$watcher"
watcher=
check "the adapter is free once the first master is gone" sees_card

# A member squats the adapter's lock (its name is predictable): another member is
# refused naming the squatter; root removes the entry and takes the adapter, and the
# members capture again.
lock="$locks/adapter-$(stat -L -c %i /proc/self/ns/net)-$(cat "/sys/class/net/$adapter/ifindex").lock"
for squat in "file mode 000" folder; do
  rm -rf "$lock"
  if [ "$squat" = folder ]; then member mkdir -m 700 "$lock"; else member sh -c "umask 777; : >'$lock'"; fi
  out=$(other_member "$dir/quarnctl" --adapter "$adapter" slaves 2>&1)
  check "a squatted lock ($squat) is refused to another member, naming the squatter ($out)" \
    eval 'grep -q "of the user nobody" <<<"$out"'
  check "root removes the squatted lock ($squat) and takes the adapter" sees_card
  check "after root, the members capture again ($squat)" sees_card other_member
done

# The test setting for a private lock folder would end one master per adapter between
# users: refused while the helper is installed.
check "QUARN_LOCK_DIR is refused with the helper installed" \
  eval 'QUARN_LOCK_DIR="$shots" member "$dir/quarnctl" --adapter "$adapter" slaves 2>&1 | grep -q "QUARN_LOCK_DIR is set"'

# A lock folder that is missing or wrong: a member is refused with the repair, never
# given a folder of its own (one another account made in /tmp first least of all);
# root's next run repairs it.
mkdir -m 700 /tmp/quarn-65534 2>/dev/null && squatted_tmp=yes || squatted_tmp=no
for broken in missing "root root 0755" "root quarn 0770"; do
  case "$broken" in
    missing) rm -rf "$locks" ;;
    "root root 0755") chown root:root "$locks" && chmod 0755 "$locks" ;;
    "root quarn 0770") chmod 0770 "$locks" ;;
  esac
  out=$(member "$dir/quarnctl" --adapter "$adapter" slaves 2>&1)
  check "a lock folder $broken is refused to a member with the repair ($out)" \
    eval 'grep -q "install -d -o root -g quarn -m 1770 /run/quarn" <<<"$out"'
  check "root repairs a lock folder $broken" \
    eval 'sees_card && [ "$(stat -c "%U %G %a" "$locks")" = "root quarn 1770" ]'
  check "members capture again after root repaired a folder $broken" sees_card member
done
[ "$squatted_tmp" = yes ] && rmdir /tmp/quarn-65534

check "root removes" eval '[ "$("$dir/KDXdrv_Ins" --uninstall)" = "驱动已成功卸载！" ]'
check "the helper is gone and no capability is left" eval '[ ! -e "$installed" ] && no_capability_left'
check "a member cannot capture after the removal" eval '! sees_card member'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
