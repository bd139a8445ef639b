"""The twin network of the propagation (docs/assimilation.md, "Spatial
propagation between sites"): a season of the examples at 30 stations on a
6 x 5 grid 20 km apart whose true precipitation factor and temperature offset
vary along smooth fields; 20 report SWE every 5th day, 10 nothing. Prints the
posterior-mean RMSE of daily SWE as a multiple of the unperturbed run's, at
the silent stations and at the reporting ones on the days they did not
report, with and without propagation, the seconds of a call and whether the
same seed gives the same numbers.

    PYTHONPATH=build/python python3 bench/assimilate_sites_twin.py [CONTROL] [--members 100] [--length-km 60]
"""

import argparse
import time
import warnings

import numpy as np
import pandas as pd
import xarray as xr

import pointsnow

UNITS = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
         "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}


def daily(swe):
    return swe.groupby(swe.index.normalize()).last()


def twin(deck, nx=6, ny=5, spacing=20.0, every=5):
    n = nx * ny
    x = np.array([i * spacing for j in range(ny) for i in range(nx)])
    y = np.array([j * spacing for j in range(ny) for i in range(nx)])
    factor = np.exp(0.3 * np.sin(2 * np.pi * x / 240.0 + 0.5) * np.cos(2 * np.pi * y / 300.0))
    offset = np.sin(2 * np.pi * (x + 0.6 * y) / 260.0)
    ids = [f"S{k:02d}" for k in range(n)]
    data = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * n, axis=1), {"units": unit})
            for name, unit in UNITS.items()}
    data["x"] = ("station", x, {"units": "km"})
    data["y"] = ("station", y, {"units": "km"})
    data["station_id"] = ("station", ids, {"cf_role": "timeseries_id"})
    forcing = xr.Dataset(data, coords={"time": deck.forcing.index})
    truth = {}
    for k in range(n):
        f = deck.forcing.copy()
        f["P"] = (f["P"] * np.float32(factor[k])).astype(np.float32)
        f["Ta"] = (f["Ta"] + np.float32(offset[k])).astype(np.float32)
        truth[ids[k]] = daily(pointsnow.run(deck.with_forcing(f)).output["SWE(m)"])
    truth = pd.DataFrame(truth)
    silent = [ids[k] for k in range(n) if k % 3 == 1]
    reported = pd.DataFrame(np.nan, index=truth.index, columns=ids)
    days = truth.index[::every]
    for s in ids:
        if s not in silent:
            reported.loc[days, s] = truth.loc[days, s]
    observed = xr.Dataset({"swe": (("time", "station"), reported.to_numpy(), {"units": "m"})},
                          coords={"time": truth.index, "station": ids})
    return forcing, observed, truth, silent, days


def ratios(bands, truth, deterministic, silent, days):
    mean = pd.DataFrame(bands["mean"].values, index=pd.DatetimeIndex(bands["time"].values), columns=truth.columns)
    mean = daily(mean).reindex(truth.index)
    unperturbed = pd.DataFrame({s: deterministic.reindex(truth.index) for s in truth.columns})
    reporting = [s for s in truth.columns if s not in silent]
    other = truth.index.difference(days)

    def pooled(rows, columns):
        err = mean.loc[rows, columns] - truth.loc[rows, columns]
        ref = unperturbed.loc[rows, columns] - truth.loc[rows, columns]
        return float(np.sqrt(np.nanmean(err.to_numpy() ** 2)) / np.sqrt(np.nanmean(ref.to_numpy() ** 2)))

    def each(rows, columns):
        return float(np.mean([pooled(rows, [c]) for c in columns]))

    return {"silent": pooled(truth.index, silent), "silent, mean of stations": each(truth.index, silent),
            "reporting, days not reported": pooled(other, reporting),
            "reporting, mean of stations": each(other, reporting)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("control", nargs="?", default="examples/alpine_meadow/control.dat")
    parser.add_argument("--members", type=int, default=100)
    parser.add_argument("--length-km", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--radius-km", type=float, default=None)
    args = parser.parse_args()
    deck = pointsnow.read_deck(args.control)
    forcing, observed, truth, silent, days = twin(deck)
    deterministic = daily(pointsnow.run(deck).output["SWE(m)"])
    results = {}
    spread = {"length_km": args.length_km, **({"radius_km": args.radius_km} if args.radius_km else {})}
    for name, propagate in (("propagate", spread), ("alone", None), ("propagate again", spread)):
        started = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            results[name] = pointsnow.assimilate_sites(forcing, deck, observed, members=args.members, seed=args.seed,
                                                       propagate=propagate, progress=False)
        seconds = time.perf_counter() - started
        if name != "propagate again":
            print(f"{name}: {seconds:.1f} s")
            for what, value in ratios(results[name].swe, truth, deterministic, silent, days).items():
                print(f"  {what}: {value:.3f} x the unperturbed run's RMSE")
            for what, value in ratios(results[name].open_loop_swe, truth, deterministic, silent, days).items():
                print(f"  open loop, {what}: {value:.3f} x")
    same = results["propagate"].swe.identical(results["propagate again"].swe)
    print(f"the same seed, the same numbers: {same}")


if __name__ == "__main__":
    main()
