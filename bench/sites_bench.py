#!/usr/bin/env python3
"""Speed and memory of many sites: `python3 -m pointsnow sites` against
`pointsnow-ensemble` with the same members.

    PYTHONPATH=build/python python3 bench/sites_bench.py [--build build] [--sites 1500,10000]
        [--steps 6552] [--threads N] [--chunk-sites 128] [--dask-threads T]

For each number of sites it writes a station file (dims time, station) of
the conifer forest example in the model's units, each station with its own
latitude, slope, aspect, snow density and canopy cover and its own air
temperature, and a members file of the same values; then it runs, each in a
process of its own, timed and with its peak resident memory (getrusage of the
child):
  - `python3 -m pointsnow sites` (reading the forcing, running every station,
    writing the CF NetCDF output of the default variables);
  - `pointsnow-ensemble` on the members file (every member on the example's
    own forcing, writing its summary).
It prints sites per second, the time per site of each and their ratio, and
the peak memory of each. With --dask-threads T it also runs the stations on
a local Dask cluster (worker processes of T threads each, the output a Zarr
store written by the workers), with one worker and with two, and prints how
many times faster two are. Nothing it writes is kept. On a shared machine the
figures vary with the load: run it when the machine is quiet.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
EXAMPLE = ROOT / "examples" / "conifer_forest"


def forcing_records(steps):
    lines = (EXAMPLE / "forcing.dat").read_text().splitlines()
    records = np.array([[np.float32(v) for v in line.split()] for line in lines[2:]], dtype=np.float32)
    repeats = -(-steps // len(records))
    return lines[:2], np.concatenate([records] * repeats)[:steps]


def station_values(count, seed=7):
    rng = np.random.default_rng(seed)
    return {
        "latitude": rng.uniform(35, 65, count).round(3),
        "slope": rng.uniform(0, 30, count).round(1),
        "aspect": rng.uniform(0, 360, count).round(1),
        "snowDensity": rng.uniform(250, 500, count).round(1),
        "canopyCover": rng.uniform(0.0, 0.9, count).round(3),
    }


def write_stations(path, count, steps, values):
    import netCDF4
    import pandas as pd

    header, records = forcing_records(steps)
    first = header[0].split()
    start = pd.Timestamp(int(first[2]), int(first[0]), int(first[1])) + pd.Timedelta(hours=float(first[3]))
    with netCDF4.Dataset(path, "w") as f:
        f.featureType = "timeSeries"
        f.Conventions = "CF-1.8"
        f.createDimension("time", steps)
        f.createDimension("station", count)
        t = f.createVariable("time", "f8", ("time",))
        t.units = f"hours since {start:%Y-%m-%d %H:%M:%S}"
        t.standard_name = "time"
        t[:] = np.arange(steps, dtype=np.float64)
        names = [("Ta", "degC", "air_temperature"), ("P", "m h-1", "lwe_precipitation_rate"), ("V", "m s-1", "wind_speed"),
                 ("RH", "1", "relative_humidity"), ("diurnalRange", "degC", None),
                 ("QsiObs", "kJ m-2 h-1", "surface_downwelling_shortwave_flux_in_air"),
                 ("QnetOb", "kJ m-2 h-1", "surface_net_downward_radiative_flux"), ("QgObs", "kJ m-2 h-1", None),
                 ("QliObs", "kJ m-2 h-1", "surface_downwelling_longwave_flux_in_air")]
        block = 500
        for item, (name, unit, standard) in enumerate(names):
            v = f.createVariable(name, "f4", ("time", "station"), chunksizes=(min(steps, 8784), min(count, 256)))
            v.units = unit
            if standard:
                v.standard_name = standard
            column = records[:, item]
            for a in range(0, count, block):
                b = min(a + block, count)
                v[:, a:b] = np.repeat(column[:, None], b - a, axis=1)
        for name, data in values.items():
            v = f.createVariable("lat" if name == "latitude" else name, "f8", ("station",))
            if name == "latitude":
                v.standard_name = "latitude"
                v.units = "degrees_north"
            v[:] = data


def write_members(path, values):
    count = len(values["latitude"])
    with open(path, "w") as handle:
        handle.write("member," + ",".join(values) + "\n")
        for n in range(count):
            handle.write(f"s{n}," + ",".join(repr(float(values[k][n])) for k in values) + "\n")


def measure(command, env=None):
    """(seconds, peak MB) of the command in a fresh helper process, so that the peak is its own."""
    helper = [sys.executable, "-c",
              "import resource,subprocess,sys,time;s=time.perf_counter();r=subprocess.run(sys.argv[1:]);"
              "e=time.perf_counter()-s;print(e, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss/1024.0);"
              "sys.exit(r.returncode)", *command]
    result = subprocess.run(helper, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit(f"{command} failed ({result.returncode}): {result.stderr}")
    seconds, peak = result.stdout.split()[-2:]
    return float(seconds), float(peak)


def dask_seconds(stations, control, store, workers, threads, chunk_sites):
    """Seconds of run_sites on a local cluster of `workers` processes of `threads` threads (the cluster's start not counted)."""
    import shutil
    import time

    from dask.distributed import Client, LocalCluster

    import pointsnow

    with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("pointsnow._sites"))  # the workers' imports are not the run's
        shutil.rmtree(store, ignore_errors=True)
        start = time.perf_counter()
        pointsnow.run_sites(str(stations), str(control), str(store), client=client, progress=False,
                            chunk_sites=chunk_sites)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--sites", default="1500,10000")
    parser.add_argument("--steps", type=int, default=6552, help="hours per site (default: the example's season)")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--chunk-sites", type=int, default=128)
    parser.add_argument("--dask-threads", type=int, default=0,
                        help="also time one and two local Dask workers of this many threads each")
    args = parser.parse_args()
    build = Path(args.build)
    ensemble = build / "ensemble" / "pointsnow-ensemble"
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    print(f"stations of {args.steps} hourly steps of {EXAMPLE.name}; {len(os.sched_getaffinity(0))} cores; threads {args.threads or 'all'}")
    for count in (int(c) for c in args.sites.split(",")):
        with tempfile.TemporaryDirectory(prefix="pointsnow-sites-bench-") as scratch:
            scratch = Path(scratch)
            values = station_values(count)
            stations = scratch / "stations.nc"
            write_stations(stations, count, args.steps, values)
            members = scratch / "members.csv"
            write_members(members, values)
            base = scratch / "base"
            base.mkdir()
            for name in ("control.dat", "param.dat", "site.dat", "tf.dat"):
                (base / name).write_text((EXAMPLE / name).read_text())
            header, records = forcing_records(args.steps)
            (base / "forcing.dat").write_text("\n".join(header) + "\n" + "\n".join(" ".join(str(v) for v in r) for r in records) + "\n")
            threads = ["--threads", str(args.threads)] if args.threads else []
            sites_seconds, sites_peak = measure(
                [sys.executable, "-m", "pointsnow", "sites", str(stations), str(base / "control.dat"), str(scratch / "out.nc"),
                 "--no-progress", "--chunk-sites", str(args.chunk_sites), *threads], env)
            ens_seconds, ens_peak = measure([str(ensemble), *threads, str(base / "control.dat"), str(members), str(scratch / "summary.csv")])
            output_mb = (scratch / "out.nc").stat().st_size / 1e6
            input_mb = stations.stat().st_size / 1e6
            if args.dask_threads:
                sys.path.insert(0, str(build / "python"))
                one = dask_seconds(stations, base / "control.dat", scratch / "out.zarr", 1, args.dask_threads, args.chunk_sites)
                two = dask_seconds(stations, base / "control.dat", scratch / "out.zarr", 2, args.dask_threads, args.chunk_sites)
        print(f"{count} sites ({input_mb:.0f} MB of forcing in, {output_mb:.0f} MB out):")
        print(f"  pointsnow sites:    {sites_seconds:7.2f} s, {count / sites_seconds:8.1f} sites/s, "
              f"{1000 * sites_seconds / count:6.3f} ms per site, peak {sites_peak:7.1f} MB")
        print(f"  pointsnow-ensemble: {ens_seconds:7.2f} s, {count / ens_seconds:8.1f} sites/s, "
              f"{1000 * ens_seconds / count:6.3f} ms per site, peak {ens_peak:7.1f} MB")
        print(f"  time per site, sites over ensemble: {sites_seconds / ens_seconds:.2f}")
        if args.dask_threads:
            print(f"  Dask, workers of {args.dask_threads} threads: one {one:.2f} s, two {two:.2f} s, "
                  f"two {one / two:.2f} times faster")


if __name__ == "__main__":
    main()
