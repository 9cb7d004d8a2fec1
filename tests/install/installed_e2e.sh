#!/usr/bin/env bash
# The installed program end to end, as a user meets it: an ordinary user in the lab's client
# namespace whose ping_group_range admits no one, so that only the cap_net_raw the install
# granted lets it ping (and the loader runs it in secure-execution mode). The window, under
# Xvfb, pings a lab host over its raw socket, keeps its export folder in its store and loads a
# page served on loopback in its web pane (drive_window.sh); quillomat-cli pings over IPv4 and
# IPv6 and traces the same host; a copy of quillomat-cli without the capability is refused
# there, so it is the capability that does the work.
#
#   tests/install/installed_e2e.sh PREFIX     (as root: tools/test runs it through sudo)
#
# Uses the installed files only. Brings the lab up (and down again) when it is not up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=$(realpath "${1:?usage: installed_e2e.sh PREFIX}")
user=quillomat-test
# shellcheck source=../lab/lab.env
. "$root/tests/lab/lab.env"
ns=$QM_LAB_RAW_CLIENT_NS
target=$QM_LAB_TARGET_NAME
target_ip=$QM_LAB_TARGET_IP

fail() { echo "installed_e2e: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root to enter the lab's namespace and to start the program as another user (run it with sudo)"
missing=()
for tool in Xvfb openbox trayer xdotool xprop xwininfo python3 setpriv getcap ip; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || fail "missing ${missing[*]} (tools/deps test installs them)"
for program in quillomat quillomat-cli; do
  [ -x "$prefix/bin/$program" ] || fail "no $prefix/bin/$program"
  getcap "$prefix/bin/$program" | grep -q 'cap_net_raw=ep' || fail "$prefix/bin/$program has no cap_net_raw+ep"
done

work=$(mktemp -d /tmp/qm-e2e.XXXXXX)
lab_ours=0
cleanup() {
  rm -rf "$work"
  if [ "$lab_ours" -eq 1 ]; then "$root/tests/lab/lab" down >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
if ! "$root/tests/lab/lab" status >/dev/null 2>&1; then
  lab_ours=1
  "$root/tests/lab/lab" up >/dev/null || fail "the lab could not be built (tests/lab/lab up)"
fi

if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --no-create-home --user-group --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi
uid=$(id -u "$user")
gid=$(id -g "$user")

# The user reaches nothing of the checkout: the scripts it runs are copied out.
chmod 0755 "$work"
cp "$root/tests/app/x_session.sh" "$here/drive_window.sh" "$work/"
cp "$prefix/bin/quillomat-cli" "$work/cli-without-capability" # cp leaves the capability behind
mkdir -m 0700 "$work/home" "$work/run" "$work/out"
chown "$uid:$gid" "$work/home" "$work/run" "$work/out"

as_user() {
  "$root/tests/lab/lab-exec" "$ns" setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all \
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 \
        USER="$user" LOGNAME="$user" CI="${CI:-}" "$@"
}

read -r low high < <("$root/tests/lab/lab-exec" "$ns" sysctl -n net.ipv4.ping_group_range)
[ "$low" -gt "$high" ] || fail "ping_group_range in $ns admits groups $low to $high, not no one"

# quillomat-cli
out=$(as_user "$prefix/bin/quillomat-cli" ping -c 2 "$target") || fail "quillomat-cli ping $target failed: $out"
[ "$(grep -c "^PING; Received 64 bytes from $target_ip in " <<<"$out")" -eq 2 ] \
  || fail "quillomat-cli ping $target: not 2 answers: $out"
out=$(as_user "$prefix/bin/quillomat-cli" ping -c 1 -n "$QM_LAB_V6_TARGET_IP") \
  || fail "quillomat-cli ping $QM_LAB_V6_TARGET_IP failed: $out"
grep -q "^PING; Received 64 bytes from $QM_LAB_V6_TARGET_IP in " <<<"$out" \
  || fail "quillomat-cli ping $QM_LAB_V6_TARGET_IP: no answer: $out"
out=$(as_user "$prefix/bin/quillomat-cli" trace -n "$target_ip") || fail "quillomat-cli trace $target_ip failed: $out"
grep -q "^TRACE; Total hop count: $QM_LAB_TARGET_HOPS\$" <<<"$out" \
  || fail "quillomat-cli trace $target_ip: not $QM_LAB_TARGET_HOPS hops: $out"
status=0
out=$(as_user "$work/cli-without-capability" ping -c 1 -n "$target_ip" 2>&1) || status=$?
[ "$status" -eq 2 ] && grep -q 'Unable to get ping handle' <<<"$out" \
  || fail "quillomat-cli without the capability ended with $status in $ns, not 2 with no ping handle: $out"
echo "quillomat-cli: ping over IPv4 and IPv6 and a trace of $QM_LAB_TARGET_HOPS hops with cap_net_raw; refused without it"

# The window
as_user bash "$work/x_session.sh" bash "$work/drive_window.sh" "$prefix" "$work/out" "$target" "$target_ip" \
  || fail "the installed window failed (above)"
echo "installed_e2e: the installed program and quillomat-cli work as an ordinary user with cap_net_raw"
