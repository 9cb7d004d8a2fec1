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
  # The same footing as bench/startup/run_startup.sh.
  . bench/startup/private_session.sh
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
