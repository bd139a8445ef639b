#!/usr/bin/env python3
"""Speed of assimilation against the open-loop ensemble of the same members.

For a deck (default: the bundled forest season) and daily synthetic
observations, prints for 1 thread and for every core: the seconds and
member-steps per second of the open loop alone, of the particle filter alone
(open_loop=False), of the filter with its open-loop bands, of the batch
smoother and of its tempered form (apbs), and each one's cost as a multiple of
the open loop's: that of the best times, and the least and largest of the
rounds (each round runs every method once, in turn, so that a shared
machine's load falls on all alike). For the filter with its bands it also
prints how many open-loop members were stepped on their own and from when:
the filter's pass steps a member once while the filter has not replaced it.

    PYTHONPATH=build/python /usr/bin/python3 bench/assimilate_bench.py [--control C --observed OBS] [--members 100]
        [--keep-every K] [--threads 1,15] [--methods open-loop,pf,pf+bands] [--repeats 5]
"""

import argparse
import os
import sys
import time
import warnings
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples" / "python"))

import pointsnow  # noqa: E402
from pointsnow import _core  # noqa: E402
from pointsnow import assimilate  # noqa: E402

METHODS = {
    "open-loop": dict(method="open-loop", open_loop=True),
    "pf": dict(method="pf", open_loop=False),
    "pf+bands": dict(method="pf", open_loop=True),
    "pbs": dict(method="pbs", open_loop=True),
    "apbs": dict(method="apbs", open_loop=True),
}


class Engine:
    """The engine's raw result of the last call (for the lineages of the filter's members)."""

    def __init__(self):
        self.engine, self.last = _core.assimilate, None

    def __call__(self, *args, **kwargs):
        self.last = self.engine(*args, **kwargs)
        return self.last


def lineages(raw, steps):
    """How many of the open loop's members were stepped on their own, and from when."""
    breaks = np.asarray(raw.get("lineage_breaks", []), dtype=np.int64)
    if len(breaks) == 0:
        return "  (this build steps the open loop in a pass of its own)"
    broken = breaks[breaks >= 0]
    one_pass = raw["member_steps"] / 2  # of each of the two passes (as good as: failures aside)
    first = int(broken.min()) if len(broken) else -1
    at_first = int((broken == first).sum()) if len(broken) else 0
    return (f"  lineages: {len(broken)} of {len(breaks)} open-loop members stepped on their own, {at_first} from the "
            f"first resampling (step {first + 1} of {steps}), the median member from step "
            f"{int(np.median(np.where(breaks >= 0, breaks, steps))) + 1}; member-steps computed "
            f"{raw['stepped_member_steps'] / one_pass:.3f} x one pass's")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--control", default=str(HERE.parent / "examples" / "conifer_forest" / "control.dat"))
    parser.add_argument("--observed", default=None, help="observation file (default: the twin experiment's)")
    parser.add_argument("--members", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--keep-every", type=int, default=1, help="assimilate every K-th observation (default: all)")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}", help="thread counts, e.g. 1,15")
    parser.add_argument("--methods", default=",".join(METHODS), help="of " + ", ".join(METHODS))
    args = parser.parse_args()
    deck = pointsnow.read_deck(args.control)
    if args.observed is None:
        from assimilate_twin import synthetic_observations

        observed = synthetic_observations(deck)
    else:
        observed = args.observed
    steps = len(deck.forcing)
    count = len(observed) if args.observed is None else len(pointsnow.read_observed(observed))
    print(f"{args.members} members x {steps} steps, {count} daily observations, every {args.keep_every} assimilated")
    warnings.simplefilter("ignore", RuntimeWarning)
    engine = Engine()
    _core.assimilate = engine
    runs = {name: METHODS[name] for name in args.methods.split(",")}
    for threads in (int(t) for t in args.threads.split(",")):
        times = {name: [] for name in runs}
        results, raws = {}, {}
        for _ in range(args.repeats):
            for name, settings in runs.items():
                started = time.perf_counter()
                results[name] = assimilate(deck, observed, members=args.members, threads=threads, progress=False,
                                           holdout={"keep_every": args.keep_every} if args.keep_every > 1 else None,
                                           **settings)
                times[name].append(time.perf_counter() - started)
                raws[name] = engine.last
        print(f"threads {threads}:")
        for name in runs:
            best = min(times[name])
            rate = results[name].member_steps / best
            line = f"  {name:10s} {best:7.3f} s  {rate:12.0f} member-steps/s"
            if "open-loop" in runs:
                rounds = [t / o for t, o in zip(times[name], times["open-loop"])]
                line += (f"  {best / min(times['open-loop']):.2f} x the open loop"
                         f" (rounds {min(rounds):.2f} to {max(rounds):.2f})")
            print(line)
            if name == "pf+bands":
                print(lineages(raws[name], steps))


if __name__ == "__main__":
    main()
