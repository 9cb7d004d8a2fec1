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
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../common"))
from spawn_timing import compare  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=21)
    p.add_argument("--cli", default=os.path.join(HERE, "../../build/cli/quillomat-cli"))
    a = p.parse_args()
    cli = os.path.abspath(a.cli)
    for name, qname, qtype, ok in (("A via a CNAME", "www.qm.test", "A", (0,)),
                                   ("MX, none there", "qm.test", "MX", (1,))):
        o, omin, t, tmin = compare(name, [cli, "lookup", "--type", qtype, qname], ["dig", qname, qtype],
                                   a.rounds, ok, "dig")
        verdict = "met" if o <= t + 5 else "NOT met"
        print(f"{name} ({qname} {qtype}): ours median {o:.2f} ms (min {omin:.2f}), dig median {t:.2f} ms "
              f"(min {tmin:.2f}); ours - dig {o - t:+.2f} ms, ratio {o / t:.2f} (target <= dig + 5 ms: {verdict})")


if __name__ == "__main__":
    main()
