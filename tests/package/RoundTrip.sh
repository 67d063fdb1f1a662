#!/usr/bin/env bash
# The package on this machine, as an administrator and a user meet it: installed with
# dpkg -i by sudo on behalf of a throwaway user, who is then in the group quarn and runs
# quarnctl and Quarn_Test --simulate (under Xvfb, where the tool finds its simulated card);
# the capture helper is root's, group quarn, mode 0750, with cap_net_raw alone. Then
# dpkg -r and --purge leave no file, capability, helper, group or membership behind.
# Whatever fails, the package and the user are removed again.
#
# With the helper, also: the lock folder /run/quarn is root's and the group's, 1770, at
# once; two members on one adapter (over a veth pair to quarn-sim), the second refused
# naming the first and its user; an override registered as root root 0755 ends as root
# quarn 0750 (never a capability holder everyone may start).
#
# Needs root; skipped (77) when the package or its files are already on the machine, since
# the test would then change what someone else installed. Runs with a /run of its own,
# so that the machine's /run/quarn is never touched.
#
#   RoundTrip.sh DIR with-helper|without-helper [SIM_PROGRAM WITH_SIM_NETNS]
set -u
dir=$1
helper_expected=$2
sim=${3:-}
with_sim_netns=${4:-}
deb=$(find "$dir" -maxdepth 1 -name 'quarn_*.deb')
helper=/usr/libexec/quarn/quarn-capture-helper

[ "$(id -u)" -eq 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
if [ -z "${QUARN_ROUND_TRIP_OWN_RUN:-}" ]; then
  QUARN_ROUND_TRIP_OWN_RUN=1 exec unshare --mount --propagation private "$0" "$@"
fi
mount -t tmpfs -o mode=0755 quarn-round-trip-run /run || { echo "cannot give the test a /run of its own" >&2; exit 1; }
[ -f "$deb" ] || { echo "no package in $dir (package_build makes it)" >&2; exit 1; }
if dpkg-query -W -f='${db:Status-Status}' quarn 2>/dev/null | grep -qv '^not-installed$'; then
  echo "skipped: the package quarn is already on this machine ($(dpkg-query -W -f='${db:Status-Status}' quarn)); not touching it"
  exit 77
fi
for path in /usr/bin/quarnctl /usr/bin/Quarn_Test /usr/libexec/quarn /var/lib/quarn; do
  [ -e "$path" ] && { echo "skipped: $path is already there, from someone else; not touching it"; exit 77; }
done
# A group quarn made before (by an installation from a build tree) stays after the purge;
# only the membership the package gave goes.
group_before=0
getent group quarn >/dev/null && group_before=1

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
work=$(mktemp -d)
user=quarnpkg$$
installed=0
cleanup() {
  [ "$installed" -eq 1 ] && dpkg --purge quarn >/dev/null 2>&1
  rm -f "$work/helper-link"
  getent passwd "$user" >/dev/null && userdel -r "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

useradd --create-home --shell /bin/bash "$user" || { echo "cannot create the user $user" >&2; exit 1; }
# The user's runtime folder, as a login session has it.
runtime=$work/runtime
mkdir -m 0700 "$runtime" && chown "$user:" "$runtime" && chmod 0711 "$work"
as_user() {
  runuser -u "$user" -- env -i HOME="/home/$user" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" "$@"
}

# Installed as "sudo dpkg -i" by the user.
installed=1
if ! SUDO_USER=$user dpkg -i "$deb" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: dpkg -i" >&2
  exit 1
fi
grep -q "log in again" "$work/install.log" || fail "the installation did not tell $user to log in again"
id -nG "$user" | tr ' ' '\n' | grep -qx quarn || fail "$user is not in the group quarn"
getent group quarn | cut -d: -f3 | awk '{exit !($1 < 1000)}' || fail "quarn is not a system group"

if [ "$helper_expected" = with-helper ]; then
  [ "$(stat -c '%U %G %a' "$helper")" = "root quarn 750" ] ||
    fail "the helper is $(stat -c '%U %G %a' "$helper"), not root quarn 750"
  [ "$(stat -c '%U %a' /usr/libexec/quarn)" = "root 755" ] || fail "/usr/libexec/quarn is $(stat -c '%U %a' /usr/libexec/quarn)"
  [ "$(getcap "$helper" | awk '{print $2}')" = "cap_net_raw=ep" ] ||
    fail "the helper's capabilities are '$(getcap "$helper")', not cap_net_raw=ep"
  # Someone outside the group cannot even start it.
  runuser -u nobody -- "$helper" 2>&1 | grep -q "Permission denied" ||
    fail "nobody, outside the group quarn, could start the helper"
  [ "$(stat -c '%U %G %a' /run/quarn 2>&1)" = "root quarn 1770" ] ||
    fail "the lock folder is '$(stat -c '%U %G %a' /run/quarn 2>&1)', not root quarn 1770"
  [ -f /usr/lib/tmpfiles.d/quarn.conf ] || fail "no tmpfiles entry for /run/quarn"
else
  echo "note: this build has no capture helper; its checks are left out"
fi
for program in Quarn_Test quarnctl quarn-sim KDXdrv_Ins; do
  [ -z "$(getcap "/usr/bin/$program")" ] || fail "/usr/bin/$program carries a capability"
done

# The user, in the group: quarnctl, and the tool from the menu's command.
version=$(dpkg-query -W -f='${Version}' quarn)
[ "$(as_user quarnctl --version)" = "quarnctl $version" ] || fail "quarnctl --version: '$(as_user quarnctl --version)'"
as_user quarnctl adapters >"$work/adapters.txt" 2>&1 || { cat "$work/adapters.txt" >&2; fail "quarnctl adapters"; }
grep -q '^pos  *name' "$work/adapters.txt" || fail "quarnctl adapters listed no adapter: $(cat "$work/adapters.txt")"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/quarn-test.desktop)
[ "$(as_user sh -c "command -v $exec_line")" = /usr/bin/Quarn_Test ] || fail "the menu's Exec=$exec_line is not /usr/bin/Quarn_Test"
shot=/home/$user/io-page.png
if ! as_user timeout 120 xvfb-run -a -s "-screen 0 1280x900x24" Quarn_Test --simulate --demo-screenshot "$shot" \
  >"$work/window.log" 2>&1; then
  cat "$work/window.log" >&2
  fail "Quarn_Test --simulate did not find its card"
elif [ ! -s "$shot" ]; then
  fail "Quarn_Test --simulate saved no picture of the IO page"
fi
cp "$shot" "$dir/round-trip-io-page.png" 2>/dev/null

if [ "$helper_expected" = with-helper ] && [ -x "$sim" ] && [ -x "$with_sim_netns" ]; then
  # Two members on one adapter: the user's watching quarnctl holds it; the account
  # daemon, also made a member, is refused naming it.
  cat >"$work/two-members.sh" <<SCRIPT
#!/usr/bin/env bash
adapter=\$QUARN_TEST_ADAPTER
gid=\$(getent group quarn | cut -d: -f3)
setpriv --reuid=$user --regid=$user --init-groups --inh-caps=-all quarnctl --adapter "\$adapter" card 0 --watch --interval 50 >"$work/watch.out" 2>&1 &
watcher=\$!
for i in \$(seq 100); do grep -q "AD1\\|quarnctl:" "$work/watch.out" && break; sleep 0.1; done
setpriv --reuid=1 --regid=1 --groups="\$gid" --inh-caps=-all quarnctl --adapter "\$adapter" slaves >"$work/second.out" 2>&1
kill -INT \$watcher; wait \$watcher
grep -q "in use by another master: quarnctl (process \$watcher, user $user)" "$work/second.out"
SCRIPT
  chmod 755 "$work/two-members.sh"
  "$with_sim_netns" "$sim" "$work/two-members.sh" >"$work/two-members.log" 2>&1 ||
    fail "a second member on the adapter was not refused naming the first: $(cat "$work/watch.out" "$work/second.out" "$work/two-members.log" 2>&1)"

  # An override registered as root root 0755: installing again ends with root quarn
  # 0750, and someone outside the group still cannot start the helper.
  dpkg-statoverride --remove "$helper" >/dev/null 2>&1
  dpkg-statoverride --add root root 0755 "$helper"
  SUDO_USER=$user dpkg -i "$deb" >"$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log" >&2; fail "dpkg -i again"; }
  [ "$(stat -c '%U %G %a' "$helper")" = "root quarn 750" ] ||
    fail "after an override root root 0755 the helper is $(stat -c '%U %G %a' "$helper")"
  read -r owner group mode _ < <(dpkg-statoverride --list "$helper")
  [ "$owner $group $(printf %o "0$mode")" = "root quarn 750" ] ||
    fail "the override is '$(dpkg-statoverride --list "$helper")'"
  runuser -u nobody -- "$helper" 2>&1 | grep -q "Permission denied" ||
    fail "after an override root root 0755, nobody could start the helper"
fi

# Removal: the helper and every file go, and no name of the helper keeps a capability
# (a second name, as a hard link made after installation would be).
if [ "$helper_expected" = with-helper ]; then
  ln "$helper" "$work/helper-link" 2>/dev/null || echo "note: $work is on another file system; no hard link check"
fi
files=$(dpkg-query -L quarn | while read -r path; do [ -d "$path" ] || echo "$path"; done)
dpkg -r quarn >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r"; }
[ -e "$helper" ] && fail "the helper is still there after dpkg -r"
[ -e "$work/helper-link" ] && [ -n "$(getcap "$work/helper-link")" ] && fail "a hard link of the helper kept its capability"
dpkg-statoverride --list | grep -q quarn && fail "dpkg-statoverride still lists the helper after dpkg -r"
dpkg --purge quarn >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
installed=0
for path in $files; do [ -e "$path" ] && fail "$path is left after the purge"; done
for path in /usr/libexec/quarn /usr/share/doc/quarn /var/lib/quarn; do [ -e "$path" ] && fail "$path is left after the purge"; done
if [ "$group_before" -eq 1 ]; then
  getent group quarn >/dev/null || fail "the purge removed the group quarn that was there before the package"
else
  getent group quarn >/dev/null && fail "the group quarn is left after the purge"
fi
id -nG "$user" | tr ' ' '\n' | grep -qx quarn && fail "$user is still in the group quarn"
[ -z "$(getcap -r /usr/libexec /usr/bin 2>/dev/null | grep -i quarn)" ] || fail "a capability is left on a quarn file"
dpkg-query -W -f='${db:Status-Status}' quarn 2>/dev/null | grep -qv '^not-installed$' && fail "dpkg still knows the package"

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "ok: installed, used by $user in the group quarn, removed and purged without a trace"
