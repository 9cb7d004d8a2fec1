#!/usr/bin/env bash
# Runs a test program inside a private X session: Xvfb on a display number it picks itself,
# with the openbox window manager, so that the window meets a real window manager as on a
# desktop. The program starts and stops the tray host (trayer) itself.
#
#   tests/app/x_session.sh PROGRAM [ARGS...]
#
# A missing tool skips the test (77); under CI=true it fails it instead.
set -u

missing=()
for tool in Xvfb openbox trayer xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "x_session: missing ${missing[*]} (tools/deps test installs them)" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd: Xvfb takes the first free display number and writes it there once it listens.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=$(head -n 1 "$work/display" 2>/dev/null)
if [ -z "$display" ]; then
  echo "x_session: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager is up once it has named itself on the root window.
wm=0
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then wm=1; break; fi
  sleep 0.1
done
if [ $wm -ne 1 ]; then
  echo "x_session: openbox did not start:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

export QT_QPA_PLATFORM=xcb
export QUILLOMAT_X_SESSION="$DISPLAY"
# No session bus: the tray icon goes through the X tray protocol to trayer, and nothing
# starts a bus of its own for the program.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

"$@" &
test_pid=$!
pids+=($test_pid)
wait "$test_pid"
rc=$?
exit $rc
