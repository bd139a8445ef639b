#!/usr/bin/env python3
"""Run time of assimilations on a local Dask cluster at the sizes of test_assimilate_dask.py.

Two workers of two threads each (processes, as the test's cluster); the
bundled forest season with the twin experiment's observations, 16 members,
pf, pbs, apbs and es-mda (2 updates), and pf with every observation kind of
the kinds table (every 4th snow day of the true season); and the alpine meadow with 10 members of a
longwave offset wide enough that some fail, pf, pbs and the open loop.
Prints the best of the repeats of each, interleaved (a shared machine's load
falls on all alike), and the same run on the local engine.

    PYTHONPATH=build/python /usr/bin/python3 bench/assimilate_dask_bench.py [--repeats 5]
"""

import argparse
import sys
import time
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples" / "python"))

import pointsnow  # noqa: E402
from pointsnow import assimilate  # noqa: E402


def every_kind(deck):
    """The twin's true season (25 % less precipitation) on every 4th snow day, one column per kind of the table."""
    import numpy as np
    import pandas as pd

    from pointsnow import _core
    from pointsnow._assimilate import KIND_TABLE

    forcing = deck.forcing.copy()
    forcing["P"] = (forcing["P"] * np.float32(0.75)).astype(np.float32)
    output = pointsnow.run(deck.with_forcing(forcing)).output
    daily = output.groupby(output.index.normalize()).last()
    daily = daily[daily["SWE(m)"] > 0].iloc[::4]
    swe = daily["SWE(m)"].to_numpy(dtype=np.float32)
    density = np.full(len(swe), np.float32(deck.params["snowDensity"]), dtype=np.float32)
    columns = {}
    for k, (kind, row) in enumerate(KIND_TABLE.iterrows()):
        values = daily[row["column"]].to_numpy() if row["needs_record"] else _core.modelled_values(k, swe, density)
        columns[kind] = np.clip(np.asarray(values, dtype=np.float64), row["lowest"], row["highest"])
    return pd.DataFrame(columns, index=daily.index)


def cases():
    from assimilate_twin import synthetic_observations

    forest = pointsnow.read_deck(HERE.parent / "examples" / "conifer_forest" / "control.dat")
    twin = synthetic_observations(forest)
    meadow = pointsnow.read_deck(HERE.parent / "examples" / "alpine_meadow" / "control.dat")
    swe = pointsnow.run(meadow).output["SWE(m)"]
    weekly = swe.groupby(swe.index.normalize()).last().iloc[60:200:7]
    out = {}
    for method in ("pf", "pbs", "apbs", "es-mda"):
        out[f"forest {method}"] = (forest, twin, dict(method=method, members=16, seed=4, threshold=0.8, iterations=2,
                                                      holdout={"keep_every": 3}, progress=False))
    out["forest pf, every kind"] = (forest, every_kind(forest), dict(members=16, seed=4, threshold=0.8,
                                                                      holdout={"keep_every": 3}, progress=False))
    wide = {"longwaveOffset": {"sd": 1500.0}, "precipitationFactor": {"sd": 0.4}}
    for method in ("pf", "pbs", "open-loop"):
        out[f"meadow {method}, failures"] = (meadow, weekly, dict(method=method, members=10, seed=2, threshold=1.0,
                                                                  perturbations=wide, progress=False))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    from distributed import Client, LocalCluster, Nanny

    warnings.simplefilter("ignore")
    runs = cases()
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None, silence_logs=40,
                      worker_class=Nanny) as cluster, Client(cluster) as client:
        best = {(name, where): float("inf") for name in runs for where in ("dask", "local")}
        for deck, observed, settings in runs.values():
            assimilate(deck, observed, client=client, **settings)  # the workers warmed up
        for _ in range(args.repeats):
            for name, (deck, observed, settings) in runs.items():
                for where, extra in (("dask", dict(client=client)), ("local", {})):
                    started = time.perf_counter()
                    assimilate(deck, observed, **settings, **extra)
                    best[name, where] = min(best[name, where], time.perf_counter() - started)
    print(f"best of {args.repeats}: on 2 Dask workers / local")
    for name in runs:
        print(f"  {name:26s} {best[name, 'dask']:7.3f} s  {best[name, 'local']:7.3f} s")


if __name__ == "__main__":
    main()
