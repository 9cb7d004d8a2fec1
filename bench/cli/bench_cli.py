#!/usr/bin/env python3
"""quillomat-cli beside the system's tools, alternating, several rounds; medians of each.

    tests/lab/lab-exec qm-c bench/cli/bench_cli.py [--rounds N] [--cli PATH]

Needs root (the flood's interval of 0 and the lab) and the lab up. The figures:
  single  quillomat-cli ping -c 1 127.0.0.1            vs  ping -c 1 127.0.0.1
  flood   quillomat-cli ping -c 1000 -i 0 127.0.0.1   vs  ping -c 1000 -i 0 -q 127.0.0.1
          (wall time per request; both outputs to /dev/null)
  trace   quillomat-cli trace -n TARGET               vs  traceroute -I -n -q 1 -N 1 TARGET
  lookup  quillomat-cli lookup localhost              vs  getent hosts localhost (+ 10 ms)
  floor   qtcore_floor (loads Qt Core and ends)        vs  /bin/true, and beside the whole runs of
          ping -c 1 and traceroute: the least any command line on Qt Core can take
Each figure is process start to exit, so the programs' own start-up is counted on both sides.
"""
import argparse
import os
import sys

TARGET = "10.201.20.2"  # lab::TargetIp, 10 hops away
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../common"))
from spawn_timing import compare  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--packets", type=int, default=1000)
    p.add_argument("--cli", default=os.path.join(HERE, "../../build/cli/quillomat-cli"))
    p.add_argument("--floor", help="qtcore_floor (default: beside --cli, in the build's bench/cli)")
    a = p.parse_args()
    cli = os.path.abspath(a.cli)
    floor = os.path.abspath(a.floor or os.path.join(os.path.dirname(cli), "../bench/cli/qtcore_floor"))
    n = str(a.packets)

    # What a process start costs on each side before any work: the program's own start-up
    # (dynamic loading of Qt Core and its libraries) against a program that does nothing.
    o, omin, t, tmin = compare("start-up", [cli, "--help"], ["/bin/true"], a.rounds)
    print(f"start-up: quillomat-cli --help median {o:.2f} ms (min {omin:.2f}), /bin/true median {t:.2f} ms "
          f"(min {tmin:.2f})")

    # The floor: loading Qt Core alone, then the system tools' whole runs against it.
    f, fmin, t, tmin = compare("floor", [floor], ["/bin/true"], a.rounds)
    print(f"floor: qtcore_floor median {f:.2f} ms (min {fmin:.2f}), /bin/true median {t:.2f} ms (min {tmin:.2f})")
    _, _, p1, p1min = compare("floor/ping", [floor], ["ping", "-c", "1", "127.0.0.1"], a.rounds)
    _, _, tr, trmin = compare("floor/traceroute", [floor], ["traceroute", "-I", "-n", "-q", "1", "-N", "1", TARGET],
                              a.rounds)
    print(f"floor against whole runs: ping -c 1 median {p1:.2f} ms, traceroute median {tr:.2f} ms; the floor "
          f"alone is {f / p1:.2f}x ping -c 1 (target for one ping <= 1.5) and {f / tr:.2f}x traceroute (target "
          f"for trace <= 0.7)")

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
