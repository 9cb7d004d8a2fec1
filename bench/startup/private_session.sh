# Sourced by the start-up benchmarks: a private X server (Xvfb 1280x800 on a free display, no
# window manager) and the same footing for every program measured: empty settings folders, no
# session bus, no accessibility bridge, a store and key file of their own. The server and the
# folders go when the sourcing script exits. STARTUP_SESSION_BUS=1: a private session bus (an
# empty one, as on a desktop without a tray host), so that what a start asks of it is counted.
disp=""
for n in $(seq 150 199); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then disp=$n; break; fi
done
[ -n "$disp" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$disp" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
state=$(mktemp -d)
bus_pid=""
trap 'kill $xvfb $bus_pid 2>/dev/null || true; rm -rf "$state"' EXIT
export DISPLAY=":$disp"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done
export XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data XDG_CACHE_HOME=$state/cache
export XDG_RUNTIME_DIR=$state/run NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QUILLOMAT_REGISTRY=$state/registry.sqlite QUILLOMAT_KEYFILE=$state/protect.key
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ "${STARTUP_SESSION_BUS:-0}" = 1 ]; then
  bus_info=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
             --address="unix:path=$XDG_RUNTIME_DIR/bus")
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
  bus_pid=$(sed -n 2p <<<"$bus_info")
fi
