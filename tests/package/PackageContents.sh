#!/usr/bin/env bash
# The Debian package as built: its control fields and dependencies, every file it holds
# with owner and mode, the icons, the desktop entry, the man pages, and lintian. Draws a
# menu entry from the packaged desktop entry and icon into DIR/menu-entry.png.
#
#   PackageContents.sh DIR with-helper|without-helper
set -u
dir=$1
helper_expected=$2
deb=$(find "$dir" -maxdepth 1 -name 'quarn_*.deb')
[ -f "$deb" ] || { echo "no package in $dir (package_build makes it)" >&2; exit 1; }
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

root=$dir/contents
rm -rf "$root"
dpkg-deb -x "$deb" "$root" || exit 1
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields; the packaged quarnctl names the package's version.
[ "$(field Package)" = quarn ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
version=$(field Version)
shown=$("$root/usr/bin/quarnctl" --version)
[ "$shown" = "quarnctl $version" ] || fail "quarnctl --version says '$shown', the package is $version"

# Dependencies: the shared libraries the programs link (from shlibdeps) and the tools the
# maintainer scripts run; never a development package.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for package in libc6 libstdc++6 libpcap0.8 libcap2 libqt6core6 libqt6gui6 libqt6widgets6 libsqlite3-0 libpq5 adduser libcap2-bin; do
  grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(field Depends)"
done
grep -- '-dev$' <<<"$depends" && fail "Depends names a development package"
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - "./$script" 2>/dev/null | grep -q '^-rwxr-xr-x root/root' ||
    fail "no executable maintainer script $script"
done

# Every file, with owner and mode; nothing else (no test program, library or header).
expected=$(
  for program in KDXdrv_Ins Quarn_Test quarn-sim quarnctl; do
    echo "-rwxr-xr-x root/root ./usr/bin/$program"
    echo "-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz"
  done
  [ "$helper_expected" = with-helper ] && echo "-rwxr-xr-x root/root ./usr/libexec/quarn/quarn-capture-helper"
  echo "-rw-r--r-- root/root ./usr/lib/tmpfiles.d/quarn.conf"
  for size in 16 24 32 48 64 128 256; do
    echo "-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/quarn-test.png"
  done
  for file in icons/hicolor/scalable/apps/quarn-test.svg applications/quarn-test.desktop \
    bash-completion/completions/quarnctl doc/quarn/copyright doc/quarn/changelog.gz; do
    echo "-rw-r--r-- root/root ./usr/share/$file"
  done
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')
if [ "$(sort <<<"$expected")" != "$(sort <<<"$actual")" ]; then
  fail "the package's files differ from the expected ones (< expected, > in the package):"
  diff <(sort <<<"$expected") <(sort <<<"$actual") >&2
fi
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep . &&
  fail "a folder that is not root's with mode 0755"

# Each PNG is as large as its folder says (width and height from the PNG header).
for png in "$root"/usr/share/icons/hicolor/*x*/apps/quarn-test.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "${width}x${height}" = "$size" ] || fail "$png is ${width}x${height}"
done

# The desktop entry starts a packaged program and names a packaged icon.
entry=$root/usr/share/applications/quarn-test.desktop
key() { sed -n "s/^$1=//p" "$entry"; }
[ -x "$root/usr/bin/$(key Exec | cut -d' ' -f1)" ] || fail "Exec=$(key Exec) is not a packaged program"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || fail "Icon=$(key Icon) is not a packaged icon"
key Name | LC_ALL=C grep -q '[^ -~]' || fail "Name=$(key Name) is not in Chinese"
[ -n "$(key GenericName)" ] || fail "no GenericName"
key Categories | tr ';' '\n' | grep -qx Development || fail "Categories=$(key Categories) lacks Development"

# The man pages have what the programs' --help says: every quarnctl command with its own
# options, and every quarn-sim option.
page() { MANWIDTH=200 man -l "$root/usr/share/man/man1/$1.1.gz" 2>/dev/null; }
quarnctl_page=$(page quarnctl)
for command in $("$root/usr/bin/quarnctl" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [a-z]/ {print $1}'); do
  grep -q "Usage: quarnctl $command " <<<"$quarnctl_page" || fail "quarnctl's man page lacks the command $command"
done
grep -q -- "--fix-checksum" <<<"$quarnctl_page" || fail "quarnctl's man page lacks sii --fix-checksum"
sim_page=$(page quarn-sim)
for option in $("$root/usr/bin/quarn-sim" --help | grep -o '^  --[a-z0-9-]*'); do
  grep -q -- "$option" <<<"$sim_page" || fail "quarn-sim's man page lacks $option"
done

# lintian: no error; what it reports is printed and kept in DIR/lintian.txt.
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" >"$dir/lintian.txt" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$dir/lintian.txt"
[ "$lintian_status" -eq 0 ] || fail "lintian reports an error (see above)"

# A menu entry as a desktop shows it: the packaged 48 px icon, the name and the generic name.
icon64=$(base64 -w0 "$root/usr/share/icons/hicolor/48x48/apps/quarn-test.png")
cat >"$dir/menu-entry.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="420" height="176">
  <rect width="420" height="176" fill="#f4f4f4"/>
  <rect x="8" y="8" width="404" height="72" rx="6" fill="#dbe8f6"/>
  <image x="20" y="20" width="48" height="48" xlink:href="data:image/png;base64,$icon64"/>
  <text x="84" y="42" font-family="WenQuanYi Micro Hei, sans-serif" font-size="18" fill="#111">$(key Name)</text>
  <text x="84" y="64" font-family="sans-serif" font-size="13" fill="#555">$(key GenericName)</text>
  <image x="20" y="96" width="16" height="16" xlink:href="data:image/png;base64,$(base64 -w0 "$root/usr/share/icons/hicolor/16x16/apps/quarn-test.png")"/>
  <image x="44" y="96" width="32" height="32" xlink:href="data:image/png;base64,$(base64 -w0 "$root/usr/share/icons/hicolor/32x32/apps/quarn-test.png")"/>
  <image x="84" y="96" width="64" height="64" xlink:href="data:image/png;base64,$(base64 -w0 "$root/usr/share/icons/hicolor/64x64/apps/quarn-test.png")"/>
  <text x="160" y="132" font-family="sans-serif" font-size="12" fill="#555">16, 32 and 64 px</text>
</svg>
SVG
rsvg-convert "$dir/menu-entry.svg" -o "$dir/menu-entry.png" || fail "the menu entry could not be drawn"

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "ok: $deb holds what it should; lintian: no error; menu entry drawn: $dir/menu-entry.png"
