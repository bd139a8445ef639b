#!/usr/bin/env python3
"""Speed of the Python package: prints figures, checks nothing.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--repeat N] [--members N] [--skip-dask]
        [--calibration-control CONTROL --calibration-observed OBS]

1. pointsnow.run of each bundled example season against the C++ run object
   alone on the same records (its records kept in memory): the ratio of the
   best wall times (target: at most 1.2).
2. pointsnow.distributed.run_ensemble of 400 members of the forest example
   on a LocalCluster of one and of two worker processes (the same threads per
   worker): the speed-up of two over one (target: at least 1.7).
3. pointsnow.calibrate of five values on a season of hourly steps (the open
   example, or the season given): wall time (target: within 2 minutes) and
   the RMSE before and after.
4. The ensemble summary of 20000 members into a DataFrame: the runner's
   typed columns (what run_ensemble does) against its CSV text read by
   pandas (what it did before), the members' runs left out.
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

import pointsnow
import pointsnow.distributed
from pointsnow import _core

ROOT = Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"


def best_of(repeat, work):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def bench_run(repeat):
    print("1. pointsnow.run against the C++ run object (best of %d)" % repeat)
    for name in ("alpine_meadow", "conifer_forest"):
        deck = pointsnow.read_deck(EXAMPLES / name / "control.dat")
        steps = len(deck.forcing)
        # In turn, run for run, so that the load of a shared machine falls on both alike.
        python = native = float("inf")
        for _ in range(repeat):
            python = min(python, best_of(1, lambda: pointsnow.run(deck)))
            native = min(native, _core.time_run_object(deck.inputs(False), deck._records(), 1))
        print(f"   {name:15s} {steps} steps: pointsnow.run {python * 1e3:7.2f} ms, run object {native * 1e3:7.2f} ms, "
              f"ratio {python / native:.3f} ({steps / python:,.0f} steps/s from Python)")


def members(count):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "member": [f"m{i:04d}" for i in range(count)],
        "snowDensity": rng.uniform(250, 500, count).round(1),
        "canopyCover": rng.uniform(0.3, 0.9, count).round(3),
        "unloadingRate": rng.uniform(0.002, 0.01, count).round(5),
    })


def bench_dask(count, threads_per_worker, repeat):
    from distributed import Client, LocalCluster

    deck = pointsnow.read_deck(EXAMPLES / "conifer_forest" / "control.dat")
    table = members(count)
    print(f"2. Dask: {count} members of the forest example, {threads_per_worker} thread(s) per worker process")
    local = None
    times = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker, processes=True,
                          dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as client:
            pointsnow.distributed.run_ensemble(client, deck, table.iloc[:8])  # workers warm, package imported
            result = None

            def work():
                nonlocal result
                result = pointsnow.distributed.run_ensemble(client, deck, table)

            times[workers] = best_of(repeat, work)
            if local is None:
                local = result
            else:
                pd.testing.assert_frame_equal(result, local)
        print(f"   {workers} worker(s): {times[workers]:.3f} s, {count / times[workers]:,.1f} members/s")
    print(f"   speed-up of two workers over one: {times[1] / times[2]:.2f}")


def bench_calibration(control, observed):
    deck = pointsnow.read_deck(control)
    if observed is None:
        truth = {"rainThreshold": 1.8, "snowThreshold": -0.5, "snowDensity": 320.0, "driftFactor": 1.15,
                 "visibleNewSnowAlbedo": 0.9}
        out = pointsnow.run(deck.replace(**truth)).output
        ymd = out[["Year", "Month", "Day"]].astype(int)
        days = pd.to_datetime(dict(year=ymd["Year"], month=ymd["Month"], day=ymd["Day"]))
        observed = out["SWE(m)"].groupby(days.to_numpy()).last().astype(float)
        what = "twin observations"
    else:
        what = str(observed)
        observed = pointsnow.read_observed(observed)
    free = {"rainThreshold": (0, 4), "snowThreshold": (-3, 1), "snowDensity": (200, 550), "driftFactor": (0.7, 1.4),
            "visibleNewSnowAlbedo": (0.8, 0.99)}
    start = time.perf_counter()
    result = pointsnow.calibrate(deck, observed, free, seed=0)
    took = time.perf_counter() - start
    print(f"3. calibration of five values, {len(deck.forcing)} hourly steps of {control} against {what}:")
    print(f"   {took:.1f} s, {result.runs} runs, {len(result.history) - 1} generations; RMSE "
          f"{result.initial['rmse_mm']:.2f} -> {result.rmse_mm:.2f} mm")


def bench_summary(repeat):
    from pointsnow._ensemble import _run_summary, parse_summary, summary_frame

    deck = pointsnow.read_deck(EXAMPLES / "conifer_forest" / "control.dat")
    deck = deck.with_forcing(deck.forcing.iloc[:24])
    count = 20000
    table = pd.DataFrame({"member": [f"m{n}" for n in range(count)], "snowDensity": np.linspace(200, 500, count)})
    observed = pd.Series([0.1], index=pd.DatetimeIndex([deck.forcing.index[0].floor("D")]))
    rows = _run_summary(deck, table, None, observed, False, None)
    text = best_of(repeat, lambda: parse_summary(rows.csv()))
    columns = best_of(repeat, lambda: summary_frame(rows.columns()))
    print(f"4. the summary of {count} members into a DataFrame (best of {repeat}):")
    print(f"   typed columns {columns * 1e3:.1f} ms, CSV text read by pandas {text * 1e3:.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--members", type=int, default=400)
    parser.add_argument("--threads-per-worker", type=int, default=4)
    parser.add_argument("--skip-dask", action="store_true")
    parser.add_argument("--calibration-control", default=str(EXAMPLES / "alpine_meadow" / "control.dat"))
    parser.add_argument("--calibration-observed", default=None)
    args = parser.parse_args()
    bench_run(args.repeat)
    if not args.skip_dask:
        bench_dask(args.members, args.threads_per_worker, max(1, args.repeat // 2))
    bench_summary(args.repeat)
    bench_calibration(args.calibration_control, args.calibration_observed)


if __name__ == "__main__":
    sys.exit(main())
