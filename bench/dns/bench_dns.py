#!/usr/bin/env python3
"""A record lookup by type, quillomat-cli beside dig, alternating, several rounds; medians.

    tests/lab/lab-exec qm-c bench/dns/bench_dns.py [--rounds N] [--cli PATH]

Needs the lab up (the client namespace's resolver is the lab's dnsmasq). Both programs ask the
system's name server (resolv.conf) for the same records; each figure is process start to exit,
our last line being written just before the exit, so each side's start-up is counted:
  quillomat-cli lookup --type A www.qm.test   vs  dig www.qm.test A
  quillomat-cli lookup --type MX qm.test      vs  dig qm.test MX     (an answer without records)
Target: ours at most dig + 5 ms.
"""
import argparse
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(cmd):
    """Wall time of one run in ms, from posix_spawn to its exit (see bench/cli/bench_cli.py)."""
    path = cmd[0] if "/" in cmd[0] else shutil.which(cmd[0])
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(path, cmd, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    ms = (time.perf_counter_ns() - start) / 1e6
    return ms, os.waitstatus_to_exitcode(status)


def compare(name, ours, theirs, rounds, ours_ok):
    a, b = [], []
    for r in range(rounds):
        # Alternate which goes first, so neither always meets a warm (or cold) machine.
        pair = [(ours, a, ours_ok), (theirs, b, (0,))] if r % 2 == 0 else [(theirs, b, (0,)), (ours, a, ours_ok)]
        for cmd, out, ok in pair:
            ms, code = timed(cmd)
            if code not in ok:
                sys.exit(f"{' '.join(cmd)} failed ({code})")
            out.append(ms)
        print(f"{name} round {r + 1}: ours {a[-1]:.2f} ms, dig {b[-1]:.2f} ms", file=sys.stderr)
    return statistics.median(a), min(a), statistics.median(b), min(b)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=21)
    p.add_argument("--cli", default=os.path.join(HERE, "../../build/cli/quillomat-cli"))
    a = p.parse_args()
    cli = os.path.abspath(a.cli)
    for name, qname, qtype, ok in (("A via a CNAME", "www.qm.test", "A", (0,)),
                                   ("MX, none there", "qm.test", "MX", (1,))):
        o, omin, t, tmin = compare(name, [cli, "lookup", "--type", qtype, qname], ["dig", qname, qtype],
                                   a.rounds, ok)
        verdict = "met" if o <= t + 5 else "NOT met"
        print(f"{name} ({qname} {qtype}): ours median {o:.2f} ms (min {omin:.2f}), dig median {t:.2f} ms "
              f"(min {tmin:.2f}); ours - dig {o - t:+.2f} ms, ratio {o / t:.2f} (target <= dig + 5 ms: {verdict})")


if __name__ == "__main__":
    main()
