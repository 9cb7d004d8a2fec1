#!/usr/bin/env bash
# Start-up time (exec to the main window mapped) and idle memory of quillomat beside Debian's
# gnome-nettool, in one run on one private X server, alternating the two programs.
#
#   bench/startup/run_startup.sh [RUNS] [BUILD_DIR]     (defaults: 7, build/release)
# Prints a Markdown table of medians (and every run's figures on stderr).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
build=${2:-build/release}
idle_ms=3000

if [ ! -x "$build/app/quillomat" ] || [ ! -x "$build/bench/startup/startup_probe" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target quillomat startup_probe
fi
probe=$build/bench/startup/startup_probe
command -v gnome-nettool >/dev/null || { echo "gnome-nettool is missing (tools/deps test)" >&2; exit 1; }

disp=""
for n in $(seq 150 199); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then disp=$n; break; fi
done
[ -n "$disp" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$disp" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$disp"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done

# Same footing for both: a private settings dir, no session bus, no accessibility bridge.
state=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$state"' EXIT
export XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data XDG_CACHE_HOME=$state/cache
export XDG_RUNTIME_DIR=$state/run NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QUILLOMAT_REGISTRY=$state/registry.sqlite QUILLOMAT_KEYFILE=$state/protect.key
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

q=(); g=()
one() { "$probe" "$1" "$idle_ms" -- "${@:2}" 2>/dev/null; }
# One warm-up of each, so that both start with their libraries in the page cache.
one "Ostravell Quillomat" "$build/app/quillomat" >/dev/null
one "Network Tools" gnome-nettool >/dev/null
for i in $(seq 1 "$runs"); do
  q+=("$(one "Ostravell Quillomat" "$build/app/quillomat")")
  g+=("$(one "Network Tools" gnome-nettool)")
  echo "run $i: quillomat ${q[-1]} | gnome-nettool ${g[-1]}" >&2
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
col() { local -n arr=$1; printf '%s\n' "${arr[@]}" | awk -v c="$2" '{print $c}' | median; }
qt=$(col q 1); qr=$(col q 2); qp=$(col q 3)
gt=$(col g 1); gr=$(col g 2); gp=$(col g 3)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "| program | start-up to window (ms) | idle RSS (MiB) | idle PSS (MiB) |"
echo "|---|---:|---:|---:|"
awk -v t="$qt" -v r="$qr" -v p="$qp" 'BEGIN {printf "| quillomat | %.0f | %.1f | %.1f |\n", t, r/1024, p/1024}'
awk -v t="$gt" -v r="$gr" -v p="$gp" 'BEGIN {printf "| gnome-nettool | %.0f | %.1f | %.1f |\n", t, r/1024, p/1024}'
echo "| ratio | $(ratio "$qt" "$gt") | $(ratio "$qr" "$gr") | $(ratio "$qp" "$gp") |"
echo
echo "Medians of $runs alternating runs after one warm-up each; Xvfb 1280x800, no window manager; memory ${idle_ms} ms after the window appeared, summed over the process tree."
