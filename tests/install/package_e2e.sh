#!/usr/bin/env bash
# The Debian package on this machine: lintian, desktop-file-validate and appstreamcli on it,
# then installed with apt-get, its programs run by an ordinary user where ping_group_range
# admits no one (installed_e2e.sh /usr), removed and purged. Afterwards no file of the package
# remains and the installed packages are those of before; whatever happens, the machine is
# put back (the package and anything its installation pulled in are purged).
#
#   tests/install/package_e2e.sh DEB     (as root: tools/test runs it through sudo)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "${1:?usage: package_e2e.sh DEB}")
fail() { echo "package_e2e: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root to install the package (run it with sudo)"
for tool in lintian desktop-file-validate appstreamcli apt-get; do
  command -v "$tool" >/dev/null || fail "missing $tool (tools/deps test installs it)"
done
package=$(dpkg-deb -f "$deb" Package)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  fail "$package is already installed here: remove it first, so that the test can put the machine back as it was"
fi

work=$(mktemp -d /tmp/qm-pkg.XXXXXX)
chmod 0755 "$work"
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ {print $2}' | sort; }
installed >"$work/before"
restore() {
  installed >"$work/now"
  local added
  added=$(comm -13 "$work/before" "$work/now" | tr '\n' ' ')
  if [ -n "$added" ]; then
    echo "package_e2e: purging what the test installed: $added" >&2
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap restore EXIT

lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian found errors or warnings (above)"
dpkg-deb -x "$deb" "$work/content"
desktop-file-validate "$work"/content/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/content/usr/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
echo "package: lintian, desktop-file-validate and appstreamcli pass"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|')
dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $6}' | sed 's|^\./|/|; s|/$||' | grep -E 'quillomat' || true)

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "apt-get install $deb failed"; }
grep -q "granted cap_net_raw+ep to /usr/bin/quillomat:" "$work/install.log" \
  || { cat "$work/install.log" >&2; fail "the installation did not say it granted cap_net_raw"; }
for program in /usr/bin/quillomat /usr/bin/quillomat-cli; do
  getcap "$program" | grep -q 'cap_net_raw=ep' || fail "$program has no cap_net_raw after the installation"
done
echo "package: installed with apt-get; its post-install step granted cap_net_raw"

"$here/installed_e2e.sh" /usr

gone() {
  local f left=()
  for f in $files $dirs; do [ -e "$f" ] && left+=("$f"); done
  [ ${#left[@]} -eq 0 ] || fail "$1 left behind: ${left[*]}"
}
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >/dev/null
gone "removing the package"
dpkg --purge "$package" >/dev/null 2>&1 || fail "dpkg --purge $package failed"
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' && fail "$package still known to dpkg after the purge"
gone "purging the package"
installed >"$work/after"
cmp -s "$work/before" "$work/after" \
  || fail "the installed packages differ from before: $(diff "$work/before" "$work/after" | grep '^[<>]' | tr '\n' ' ')"
echo "package: removed and purged; no file of it remains, the installed packages are as before"
