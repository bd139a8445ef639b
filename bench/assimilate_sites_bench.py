"""Speed of assimilate_sites: STATIONS stations of a season (the example's
forcing, each station's air shifted a little), weekly observed SWE of a twin
at every station, MEMBERS members; the particle filter (with its open-loop
bands) against the open-loop ensemble of the same members, on every core and,
with --dask-workers N, on a local Dask cluster of N workers. Prints the
seconds, the station-seasons per second and the cost per station and core.

    PYTHONPATH=build/python python3 bench/assimilate_sites_bench.py [--stations 1000] [--members 100]
"""

import argparse
import os
import tempfile
import time
import warnings

import numpy as np
import xarray as xr

import pointsnow

UNITS = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
         "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}


def network(deck, stations, folder):
    shifts = np.linspace(-1.0, 1.0, stations).astype(np.float32)
    data = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * stations, axis=1),
                   {"units": unit}) for name, unit in UNITS.items()}
    data["Ta"][1][:] += shifts
    ids = [f"S{k:04d}" for k in range(stations)]
    data["station_id"] = ("station", ids, {"cf_role": "timeseries_id"})
    forcing = xr.Dataset(data, coords={"time": deck.forcing.index})
    path = os.path.join(folder, "stations.nc")
    forcing.to_netcdf(path, encoding={n: {"chunksizes": (len(deck.forcing), min(64, stations))} for n in UNITS})
    swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]
    daily = swe.groupby(swe.index.normalize()).last()
    weekly = daily[daily > 0].iloc[::7]
    values = np.repeat(weekly.to_numpy()[:, None], stations, axis=1)
    observed = xr.Dataset({"swe": (("time", "station"), values, {"units": "m"})},
                          coords={"time": weekly.index, "station": ids})
    return path, observed


def timed(forcing, deck, observed, members, method, client=None):
    started = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        result = pointsnow.assimilate_sites(forcing, deck, observed, members=members, method=method, client=client,
                                            progress=False)
    return time.perf_counter() - started, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", default="examples/alpine_meadow/control.dat")
    parser.add_argument("--stations", type=int, default=1000)
    parser.add_argument("--members", type=int, default=100)
    parser.add_argument("--dask-workers", type=int, default=0)
    args = parser.parse_args()
    deck = pointsnow.read_deck(args.control)
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        forcing, observed = network(deck, args.stations, folder)
        print(f"{args.stations} stations x {len(deck.forcing)} steps x {args.members} members, {cores} cores")
        runs = [("local", None)]
        cluster = None
        if args.dask_workers:
            from dask.distributed import Client, LocalCluster

            cluster = LocalCluster(n_workers=args.dask_workers, threads_per_worker=max(1, cores // args.dask_workers),
                                   processes=True, dashboard_address=None)
            runs.append((f"dask, {args.dask_workers} workers", Client(cluster)))
        for where, client in runs:
            seconds = {}
            for method in ("open-loop", "pf"):
                seconds[method], result = timed(forcing, deck, observed, args.members, method, client)
                per = seconds[method] * cores / args.stations
                print(f"{where}, {method}: {seconds[method]:.1f} s, {args.stations / seconds[method]:.1f} stations/s, "
                      f"{per:.2f} core-seconds per station ({per / 2 if method == 'pf' else per:.2f} per pass)")
            print(f"{where}: pf with its open-loop bands / the open-loop ensemble: "
                  f"{seconds['pf'] / seconds['open-loop']:.2f} x")
            if client is not None:
                client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main()
