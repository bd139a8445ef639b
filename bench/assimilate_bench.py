#!/usr/bin/env python3
"""Speed of assimilation against the open-loop ensemble of the same members.

For a deck (default: the bundled forest season) and daily synthetic
observations, prints for 1 thread and for every core: the seconds and
member-steps per second of the open loop alone, of the particle filter alone
(open_loop=False), of the batch smoother and of its tempered form (apbs), and
each one's cost as a multiple of the open loop's.

    PYTHONPATH=build/python /usr/bin/python3 bench/assimilate_bench.py [--control C --observed OBS] [--members 100]
"""

import argparse
import os
import sys
import time
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples" / "python"))

import pointsnow  # noqa: E402
from pointsnow import assimilate  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--control", default=str(HERE.parent / "examples" / "conifer_forest" / "control.dat"))
    parser.add_argument("--observed", default=None, help="observation file (default: the twin experiment's)")
    parser.add_argument("--members", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    deck = pointsnow.read_deck(args.control)
    if args.observed is None:
        from assimilate_twin import synthetic_observations

        observed = synthetic_observations(deck)
    else:
        observed = args.observed
    steps = len(deck.forcing)
    count = len(observed) if args.observed is None else len(pointsnow.read_observed(observed))
    print(f"{args.members} members x {steps} steps, {count} daily observations")
    warnings.simplefilter("ignore", RuntimeWarning)
    for threads in (1, os.cpu_count()):
        runs = {
            "open loop": dict(method="open-loop", open_loop=True),
            "pf": dict(method="pf", open_loop=False),
            "pf + open loop": dict(method="pf", open_loop=True),
            "pbs": dict(method="pbs", open_loop=True),
            "apbs": dict(method="apbs", open_loop=True),
        }
        # Interleaved, best of the repeats: a shared machine's load falls on all alike.
        best = {name: float("inf") for name in runs}
        results = {}
        for _ in range(args.repeats):
            for name, settings in runs.items():
                started = time.perf_counter()
                results[name] = assimilate(deck, observed, members=args.members, threads=threads, **settings)
                best[name] = min(best[name], time.perf_counter() - started)
        open_loop = best["open loop"]
        print(f"threads {threads}:")
        for name in runs:
            rate = results[name].member_steps / best[name]
            print(f"  {name:15s} {best[name]:7.3f} s  {rate:12.0f} member-steps/s  {best[name] / open_loop:.2f} x the open loop")


if __name__ == "__main__":
    main()
