#!/usr/bin/env bash
# Two builds side by side in one session: runs a benchmark of the old build and of the new build
# in turn (old, new, new, old, ...), writing each run's output and the load average to a folder.
#
#   [CMD_ROUNDS=7] bench/run_old_new.sh OLD_DIR NEW_DIR OUT_DIR ROUNDS WHICH
#
# WHICH is commands, scanner, loadhosts or startup. ROUNDS is the number of runs of each build;
# CMD_ROUNDS is bench_commands' --rounds (traces per run; half as many pings of 1,000 packets).
# The lab must be up (tests/lab/lab status); commands and scanner run in its namespace qm-c.
# startup alternates the two builds' programs on one private Xvfb with bench/startup/startup_probe
# (exec to mapped window, then RSS and PSS 3 s later), after one warm-up of each.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$1 new=$2 out=$3 rounds=$4 which=$5
mkdir -p "$out"

one() { # one BUILD_DIR LABEL N
  local b=$1 label=$2 n=$3 f="$out/$which-$2-$3.txt"
  uptime >"$f"
  case $which in
    commands)
      tests/lab/lab-exec qm-c xvfb-run -a env QT_QPA_PLATFORM=xcb \
        "$b/bench/commands/bench_commands" --rounds "${CMD_ROUNDS:-7}" --packets 1000 >>"$f" 2>&1 ;;
    scanner)
      tests/lab/lab-exec qm-c env QT_QPA_PLATFORM=offscreen "$b/bench/hostbook/bench_scanner" 5 >>"$f" 2>&1 ;;
    loadhosts)
      env QT_QPA_PLATFORM=offscreen "$b/bench/hostbook/bench_loadhosts" 7 >>"$f" 2>&1 ;;
    startup)
      "$probe" "Ostravell Quillomat" 3000 -- "$b/app/quillomat" >>"$f" 2>/dev/null ;;
  esac
  uptime >>"$f"
  echo "$which $label $n: done" >&2
}

if [ "$which" = startup ]; then
  probe=$new/bench/startup/startup_probe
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
  # The same footing as bench/startup/run_startup.sh: private settings, no session bus.
  export XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data XDG_CACHE_HOME=$state/cache
  export XDG_RUNTIME_DIR=$state/run NO_AT_BRIDGE=1 GTK_A11Y=none
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export QUILLOMAT_REGISTRY=$state/registry.sqlite QUILLOMAT_KEYFILE=$state/protect.key
  [ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
  one "$old" old 0
  one "$new" new 0
fi

for i in $(seq 1 "$rounds"); do
  if [ $((i % 2)) -eq 1 ]; then
    one "$old" old "$i"; one "$new" new "$i"
  else
    one "$new" new "$i"; one "$old" old "$i"
  fi
done
