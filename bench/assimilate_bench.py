#!/usr/bin/env python3
"""Speed of assimilation against the open-loop ensemble of the same members.

For a deck (default: the bundled forest season) and daily synthetic
observations, prints for 1 thread and for every core: the seconds and
member-steps per second of the open loop alone, of the particle filter alone
(open_loop=False) and of the batch smoother, and the filter's cost as a
multiple of the open loop's.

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
from pointsnow.assimilate import assimilate  # noqa: E402


def best_of(repeats, run):
    best, result = float("inf"), None
    for _ in range(repeats):
        started = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - started)
    return best, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--control", default=str(HERE.parent / "examples" / "conifer_forest" / "control.dat"))
    parser.add_argument("--observed", default=None, help="observation file (default: the twin experiment's)")
    parser.add_argument("--members", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=3)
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
        def timed(method, open_loop):
            return best_of(args.repeats, lambda: assimilate(deck, observed, method=method, members=args.members,
                                                            threads=threads, open_loop=open_loop))

        # The open loop's cost: what the filter's own open-loop pass adds to the filter alone.
        t_pf, r_pf = timed("pf", False)
        t_pf_ol, r_pf_ol = timed("pf", True)
        t_pbs, r_pbs = timed("pbs", True)
        open_loop = t_pf_ol - t_pf  # the open-loop pass the full pf adds
        member_steps = args.members * steps
        print(f"threads {threads}:")
        print(f"  open loop      {open_loop:7.3f} s  {member_steps / open_loop:12.0f} member-steps/s")
        print(f"  pf             {t_pf:7.3f} s  {r_pf.member_steps / t_pf:12.0f} member-steps/s  "
              f"{t_pf / open_loop:.2f} x the open loop")
        print(f"  pf + open loop {t_pf_ol:7.3f} s")
        print(f"  pbs            {t_pbs:7.3f} s  {r_pbs.member_steps / t_pbs:12.0f} member-steps/s  "
              f"{t_pbs / open_loop:.2f} x the open loop (the open loop included)")


if __name__ == "__main__":
    main()
