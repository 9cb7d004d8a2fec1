# Sourced by the start-up benchmarks: a private X server (Xvfb 1280x800 on a free display, no
# window manager) and the same footing for every program measured: empty settings folders, no
# session bus, no accessibility bridge, a store and key file of their own. The server and the
# folders go when the sourcing script exits.
disp=""
for n in $(seq 150 199); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then disp=$n; break; fi
done
[ -n "$disp" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$disp" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
state=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$state"' EXIT
export DISPLAY=":$disp"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done
export XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data XDG_CACHE_HOME=$state/cache
export XDG_RUNTIME_DIR=$state/run NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QUILLOMAT_REGISTRY=$state/registry.sqlite QUILLOMAT_KEYFILE=$state/protect.key
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
