"""Process start to exit of two commands, alternating, for the command-line benchmarks."""
import os
import shutil
import statistics
import sys
import time


def timed(cmd):
    """Wall time of one run in ms, from posix_spawn to its exit, and its exit status.
    posix_spawn (vfork and exec) rather than subprocess: the latter's fork of this interpreter
    alone costs some 3 ms here, more than a whole run of getent."""
    path = cmd[0] if "/" in cmd[0] else shutil.which(cmd[0])
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(path, cmd, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    ms = (time.perf_counter_ns() - start) / 1e6
    return ms, os.waitstatus_to_exitcode(status)


def compare(name, ours, theirs, rounds, ours_ok=(0,), theirs_name="theirs"):
    """Medians and minimums of both, in ms: (ours, ours min, theirs, theirs min). A run whose exit
    status is not among those expected ends the benchmark."""
    a, b = [], []
    for r in range(rounds):
        # Alternate which goes first, so neither always meets a warm (or cold) machine.
        pair = [(ours, a, ours_ok), (theirs, b, (0,))] if r % 2 == 0 else [(theirs, b, (0,)), (ours, a, ours_ok)]
        for cmd, out, ok in pair:
            ms, code = timed(cmd)
            if code not in ok:
                sys.exit(f"{' '.join(cmd)} failed ({code})")
            out.append(ms)
        print(f"{name} round {r + 1}: ours {a[-1]:.2f} ms, {theirs_name} {b[-1]:.2f} ms", file=sys.stderr)
    return statistics.median(a), min(a), statistics.median(b), min(b)
