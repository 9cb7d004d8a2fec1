#!/usr/bin/env bash
# Start-up time (exec to the main window mapped) and idle memory of quillomat beside Debian's
# gnome-nettool, in one run on one private X server, alternating the two programs.
#
#   bench/startup/run_startup.sh [RUNS] [BUILD_DIR] [OLD_BUILD_DIR]   (defaults: 7, build/release)
#   STARTUP_SESSION_BUS=1 runs them all on a private session bus (private_session.sh).
# Prints a Markdown table of medians (and every run's figures on stderr). With OLD_BUILD_DIR,
# that build's program takes its turn in the same rounds, for a before and after in one run.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
build=${2:-build/release}
old=${3:-}
idle_ms=3000

if [ ! -x "$build/app/quillomat" ] || [ ! -x "$build/bench/startup/startup_probe" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target quillomat startup_probe
fi
probe=$build/bench/startup/startup_probe
command -v gnome-nettool >/dev/null || { echo "gnome-nettool is missing (tools/deps test)" >&2; exit 1; }

# Same footing for both (private_session.sh).
. bench/startup/private_session.sh

q=(); g=(); o=()
one() { "$probe" "$1" "$idle_ms" -- "${@:2}" 2>/dev/null; }
# One warm-up of each, so that all start with their libraries in the page cache.
one "Ostravell Quillomat" "$build/app/quillomat" >/dev/null
[ -z "$old" ] || one "Ostravell Quillomat" "$old/app/quillomat" >/dev/null
one "Network Tools" gnome-nettool >/dev/null
for i in $(seq 1 "$runs"); do
  q+=("$(one "Ostravell Quillomat" "$build/app/quillomat")")
  [ -z "$old" ] || o+=("$(one "Ostravell Quillomat" "$old/app/quillomat")")
  g+=("$(one "Network Tools" gnome-nettool)")
  echo "run $i: quillomat ${q[-1]} |${old:+ old ${o[-1]} |} gnome-nettool ${g[-1]}" >&2
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
col() { local -n arr=$1; printf '%s\n' "${arr[@]}" | awk -v c="$2" '{print $c}' | median; }
qt=$(col q 1); qr=$(col q 2); qp=$(col q 3)
gt=$(col g 1); gr=$(col g 2); gp=$(col g 3)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "| program | start-up to window (ms) | idle RSS (MiB) | idle PSS (MiB) |"
echo "|---|---:|---:|---:|"
awk -v t="$qt" -v r="$qr" -v p="$qp" 'BEGIN {printf "| quillomat | %.0f | %.1f | %.1f |\n", t, r/1024, p/1024}'
if [ -n "$old" ]; then
  ot=$(col o 1); orr=$(col o 2); op=$(col o 3)
  awk -v t="$ot" -v r="$orr" -v p="$op" 'BEGIN {printf "| quillomat, old build | %.0f | %.1f | %.1f |\n", t, r/1024, p/1024}'
fi
awk -v t="$gt" -v r="$gr" -v p="$gp" 'BEGIN {printf "| gnome-nettool | %.0f | %.1f | %.1f |\n", t, r/1024, p/1024}'
echo "| ratio quillomat / gnome-nettool | $(ratio "$qt" "$gt") | $(ratio "$qr" "$gr") | $(ratio "$qp" "$gp") |"
[ -z "$old" ] || echo "| ratio old build / gnome-nettool | $(ratio "$ot" "$gt") | $(ratio "$orr" "$gr") | $(ratio "$op" "$gp") |"
echo
bus_note="no session bus"
[ "${STARTUP_SESSION_BUS:-0}" != 1 ] || bus_note="a private, empty session bus"
echo "Medians of $runs alternating runs after one warm-up each; Xvfb 1280x800, no window manager, $bus_note; memory ${idle_ms} ms after the window appeared, summed over the process tree."
