#!/usr/bin/env python3
"""A twin experiment of assimilation on the bundled forest site (examples/conifer_forest).

1. A "true" season: the deck with 25 % less precipitation and air 1 C warmer
   than its forcing says. Its daily SWE, with random errors of the documented
   size, is the synthetic observation.
2. Every third observed day is assimilated, the other days are withheld.
3. Prints RMSE, bias, CRPS and 90 % band coverage on the withheld days for the
   posterior, the open-loop ensemble and the deterministic run, and draws the
   bands with the observations in an SVG.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/assimilate_twin.py [--method pf] [--svg FILE]
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

import pointsnow
from pointsnow import SWE_ERROR, assimilate

HERE = Path(__file__).resolve().parent
EXAMPLE = HERE.parent / "conifer_forest" / "control.dat"


def synthetic_observations(deck, seed=1):
    """Daily SWE of the true season with observation errors (m)."""
    forcing = deck.forcing.copy()
    forcing["P"] = (forcing["P"] * np.float32(0.75)).astype(np.float32)
    forcing["Ta"] = (forcing["Ta"] + np.float32(1.0)).astype(np.float32)
    truth = pointsnow.run(deck.with_forcing(forcing)).output["SWE(m)"]
    daily = truth.groupby(truth.index.normalize()).last()
    daily = daily[daily > 0]
    rng = np.random.default_rng(seed)
    sd = SWE_ERROR[0] + SWE_ERROR[1] * daily.to_numpy()
    observed = np.maximum(daily.to_numpy() + rng.standard_normal(len(daily)) * sd * 0.5, 0.0)
    return pd.Series(observed, index=daily.index, name="swe")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--method", default="pf", choices=["pf", "pbs", "es-mda"], help="the assimilation method")
    parser.add_argument("--members", type=int, default=100, help="members of the ensemble")
    parser.add_argument("--seed", type=int, default=0, help="seed of the perturbations")
    parser.add_argument("--svg", help="write the picture of the bands here")
    args = parser.parse_args(argv)
    deck = pointsnow.read_deck(EXAMPLE)
    observed = synthetic_observations(deck)
    result = assimilate(deck, observed, method=args.method, members=args.members, seed=args.seed,
                        holdout={"keep_every": 3})
    print(result)
    print(f"{result.member_steps} member-steps in {result.seconds:.2f} s")
    print(result.evaluation.to_string(float_format=lambda v: f"{v:.1f}"))
    print("posterior mean of the perturbation constants (true: precipitationFactor 0.75, temperatureOffset 1):")
    members = result.members
    for name in ("precipitationFactor", "temperatureOffset"):
        print(f"  {name}: {np.average(members[name], weights=members['weight']):.3f}")
    if args.svg:
        result.svg(args.svg)
        print(f"wrote {args.svg}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
