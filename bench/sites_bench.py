#!/usr/bin/env python3
"""Speed and memory of many sites: `python3 -m pointsnow sites` against
`pointsnow-ensemble` with the same members.

    PYTHONPATH=build/python python3 bench/sites_bench.py [--build build] [--sites 1500,10000]
        [--steps 6552] [--threads N] [--chunk-sites 128] [--dask-threads T]
        [--zlib LEVEL] [--file-chunks STATIONS,STEPS] [--repeats N]

For each number of sites it writes a station file (dims time, station) of
the conifer forest example in the model's units, each station with its own
latitude, slope, aspect, snow density and canopy cover and its own air
weather (the example's with an offset of the station and noise on the air
temperature, humidity, wind and daily range, the radiation and
precipitation scaled by the station's own factor, each at the precision of
a measurement, so that the file compresses as measured data do), and a
members file of the same values; then it runs, each in a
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
many times faster two are. With --zlib LEVEL the forcing variables are
compressed (zlib, with HDF5's shuffle off) and stored in chunks of
--file-chunks (default 744 stations x 2,400 steps, as data providers ship
them). --repeats N runs each program N times, alternating, and prints every
time, the best and the median. Nothing it writes is kept. On a shared machine the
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


def write_stations(path, count, steps, values, zlib=0, file_chunks=None):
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
        chunks = (min(steps, file_chunks[1]), min(count, file_chunks[0])) if file_chunks else (min(steps, 8784), min(count, 256))
        rng = np.random.default_rng(11)
        offset = rng.uniform(-3.0, 3.0, count).round(2)  # each station's own air temperature
        for item, (name, unit, standard) in enumerate(names):
            v = f.createVariable(name, "f4", ("time", "station"), chunksizes=chunks, zlib=zlib > 0,
                                 complevel=max(zlib, 1), shuffle=False)
            v.units = unit
            if standard:
                v.standard_name = standard
            column = records[:, item]
            for a in range(0, count, block):
                b = min(a + block, count)
                part = np.repeat(column[:, None], b - a, axis=1).astype(np.float64)
                factor = rng.uniform(0.8, 1.2, b - a)[None, :]  # each station's own
                if name == "Ta":
                    part = part + offset[None, a:b] + rng.normal(0.0, 0.2, part.shape).round(2)
                elif name in ("RH",):
                    part = np.clip(part + rng.normal(0.0, 0.02, part.shape), 0.05, 1.0).round(3)
                elif name in ("V", "diurnalRange"):
                    part = np.maximum(0.0, part * factor + rng.normal(0.0, 0.1, part.shape)).round(2)
                elif name in ("P",):
                    part = (part * factor).round(7)
                else:  # radiation: each station's own share, in hundredths
                    part = (part * factor).round(2)
                v[:, a:b] = part.astype(np.float32)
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
        client.run(lambda: __import__("pointsnow"))  # the workers' imports (run_sites with them) are not the run's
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
    parser.add_argument("--zlib", type=int, default=0, help="compress the forcing at this zlib level (default: none)")
    parser.add_argument("--file-chunks", default=None,
                        help="STATIONS,STEPS of the file's chunks (default 256,8784; 744,2400 with --zlib)")
    parser.add_argument("--repeats", type=int, default=1, help="runs of each program, alternating")
    parser.add_argument("--keep", default=None, help="also keep the station file here")
    parser.add_argument("--baseline", default=None,
                        help="also run `pointsnow sites` of the package in this folder (a build's python/), alternating")
    args = parser.parse_args()
    file_chunks = tuple(int(v) for v in args.file_chunks.split(",")) if args.file_chunks else (
        (744, 2400) if args.zlib else None)
    build = Path(args.build)
    ensemble = build / "ensemble" / "pointsnow-ensemble"
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    print(f"stations of {args.steps} hourly steps of {EXAMPLE.name}; {len(os.sched_getaffinity(0))} cores; threads {args.threads or 'all'}")
    for count in (int(c) for c in args.sites.split(",")):
        with tempfile.TemporaryDirectory(prefix="pointsnow-sites-bench-") as scratch:
            scratch = Path(scratch)
            values = station_values(count)
            stations = scratch / "stations.nc"
            write_stations(stations, count, args.steps, values, args.zlib, file_chunks)
            if args.keep:
                import shutil

                shutil.copyfile(stations, args.keep)
            members = scratch / "members.csv"
            write_members(members, values)
            base = scratch / "base"
            base.mkdir()
            for name in ("control.dat", "param.dat", "site.dat", "tf.dat"):
                (base / name).write_text((EXAMPLE / name).read_text())
            header, records = forcing_records(args.steps)
            (base / "forcing.dat").write_text("\n".join(header) + "\n" + "\n".join(" ".join(str(v) for v in r) for r in records) + "\n")
            threads = ["--threads", str(args.threads)] if args.threads else []
            sites_runs, ens_runs, baseline_runs = [], [], []
            sites_command = [sys.executable, "-m", "pointsnow", "sites", str(stations), str(base / "control.dat"),
                             str(scratch / "out.nc"), "--no-progress", "--chunk-sites", str(args.chunk_sites), *threads]
            for _ in range(max(1, args.repeats)):  # alternating, so that the load of the machine falls on both
                (scratch / "out.nc").unlink(missing_ok=True)
                sites_runs.append(measure(sites_command, env))
                if args.baseline:
                    (scratch / "out.nc").unlink(missing_ok=True)
                    baseline_runs.append(measure(sites_command, dict(env, PYTHONPATH=args.baseline)))
                ens_runs.append(measure([str(ensemble), *threads, str(base / "control.dat"), str(members),
                                         str(scratch / "summary.csv")]))
            sites_seconds, sites_peak = min(sites_runs)
            ens_seconds, ens_peak = min(ens_runs)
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
        print(f"  time per site, sites over ensemble: {sites_seconds / ens_seconds:.2f} (best of {len(sites_runs)})")
        if len(sites_runs) > 1:
            ratios = sorted(s[0] / e[0] for s, e in zip(sites_runs, ens_runs))
            print(f"  every run, sites: {', '.join(f'{s:.2f} s' for s, _ in sites_runs)}; peaks "
                  f"{min(p for _, p in sites_runs):.0f} to {max(p for _, p in sites_runs):.0f} MB")
            print(f"  every run, ensemble: {', '.join(f'{e:.2f} s' for e, _ in ens_runs)}")
            print(f"  ratio run for run: {ratios[0]:.2f} to {ratios[-1]:.2f}, median {ratios[len(ratios) // 2]:.2f}")
        if baseline_runs:
            print(f"  baseline sites: best {min(baseline_runs)[0]:.2f} s, every run "
                  f"{', '.join(f'{b:.2f} s' for b, _ in baseline_runs)}; peak {min(baseline_runs)[1]:.0f} MB")
        member_steps = count * args.steps
        print(f"  member-steps per second: sites {member_steps / sites_seconds:,.0f}, ensemble {member_steps / ens_seconds:,.0f}")
        if args.dask_threads:
            print(f"  Dask, workers of {args.dask_threads} threads: one {one:.2f} s, two {two:.2f} s, "
                  f"two {one / two:.2f} times faster")


if __name__ == "__main__":
    main()
