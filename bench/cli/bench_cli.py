#!/usr/bin/env python3
"""quillomat-cli beside the system's tools, alternating, several rounds; medians of each.

    tests/lab/lab-exec qm-c bench/cli/bench_cli.py [--rounds N] [--cli PATH]

Needs root (the flood's interval of 0 and the lab) and the lab up. The figures:
  single  quillomat-cli ping -c 1 127.0.0.1            vs  ping -c 1 127.0.0.1
  flood   quillomat-cli ping -c 1000 -i 0 127.0.0.1   vs  ping -c 1000 -i 0 -q 127.0.0.1
          (wall time per request; both outputs to /dev/null)
  trace   quillomat-cli trace -n TARGET               vs  traceroute -I -n -q 1 -N 1 TARGET
  lookup  quillomat-cli lookup localhost              vs  getent hosts localhost (+ 10 ms)
Each figure is process start to exit, so the programs' own start-up is counted on both sides.
"""
import argparse
import os
import shutil
import statistics
import sys
import time

TARGET = "10.201.20.2"  # lab::TargetIp, 10 hops away
HERE = os.path.dirname(os.path.abspath(__file__))


def timed(cmd):
    """Wall time of one run in ms, from posix_spawn to its exit; the run must succeed.
    posix_spawn (vfork and exec) rather than subprocess: the latter's fork of this interpreter
    alone costs some 3 ms here, more than a whole run of getent."""
    path = cmd[0] if "/" in cmd[0] else shutil.which(cmd[0])
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(path, cmd, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    ms = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed ({os.waitstatus_to_exitcode(status)})")
    return ms


def compare(name, ours, theirs, rounds):
    a, b = [], []
    for r in range(rounds):
        # Alternate which goes first, so neither always meets a warm (or cold) machine.
        pair = [(ours, a), (theirs, b)] if r % 2 == 0 else [(theirs, b), (ours, a)]
        for cmd, out in pair:
            out.append(timed(cmd))
        print(f"{name} round {r + 1}: ours {a[-1]:.2f} ms, theirs {b[-1]:.2f} ms", file=sys.stderr)
    return statistics.median(a), min(a), statistics.median(b), min(b)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--packets", type=int, default=1000)
    p.add_argument("--cli", default=os.path.join(HERE, "../../build/cli/quillomat-cli"))
    a = p.parse_args()
    cli = os.path.abspath(a.cli)
    n = str(a.packets)

    # What a process start costs on each side before any work: the program's own start-up
    # (dynamic loading of Qt Core and its libraries) against a program that does nothing.
    o, omin, t, tmin = compare("start-up", [cli, "--help"], ["/bin/true"], a.rounds)
    print(f"start-up: quillomat-cli --help median {o:.2f} ms (min {omin:.2f}), /bin/true median {t:.2f} ms "
          f"(min {tmin:.2f})")

    o, omin, t, tmin = compare("single", [cli, "ping", "-c", "1", "127.0.0.1"], ["ping", "-c", "1", "127.0.0.1"],
                               a.rounds)
    print(f"one ping of loopback: ours median {o:.2f} ms (min {omin:.2f}), ping median {t:.2f} ms "
          f"(min {tmin:.2f}); ratio {o / t:.2f} (target <= 1.5)")

    o, omin, t, tmin = compare("flood", [cli, "ping", "-c", n, "-i", "0", "127.0.0.1"],
                               ["ping", "-c", n, "-i", "0", "-q", "127.0.0.1"], a.rounds)
    print(f"flood of {n} on loopback: ours median {o / a.packets * 1000:.1f} us/request (min "
          f"{omin / a.packets * 1000:.1f}), ping median {t / a.packets * 1000:.1f} us/request (min "
          f"{tmin / a.packets * 1000:.1f}); ratio {o / t:.2f} (target <= 1.0)")

    o, omin, t, tmin = compare("trace", [cli, "trace", "-n", TARGET],
                               ["traceroute", "-I", "-n", "-q", "1", "-N", "1", TARGET], a.rounds)
    print(f"trace of 10 hops: ours median {o:.2f} ms (min {omin:.2f}), traceroute median {t:.2f} ms "
          f"(min {tmin:.2f}); ratio {o / t:.2f} (target <= 0.7)")

    o, omin, t, tmin = compare("lookup", [cli, "lookup", "localhost"], ["getent", "hosts", "localhost"],
                               a.rounds)
    print(f"lookup localhost: ours median {o:.2f} ms (min {omin:.2f}), getent median {t:.2f} ms "
          f"(min {tmin:.2f}); ours - getent {o - t:.2f} ms (target <= 10 ms)")


if __name__ == "__main__":
    main()
