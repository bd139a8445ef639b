#!/usr/bin/env python3
"""Writes the sample files that the code blocks of the documentation use into
FOLDER (which must not exist yet), made with snowweather and the model only:

    PYTHONPATH=build/python /usr/bin/python3 examples/make_samples.py FOLDER [--build-dir build]

then run a block of README.md or docs/*.md from FOLDER (python/tests/test_docs.py
runs every block so). FOLDER holds:

build/                  links to the build folder's programs and package (build/model/pointsnow, ...)
examples/               a copy of the repository's examples
control.dat ...         the conifer forest deck (control, param, site, tf, forcing)
obs_swe.txt             daily observed SWE (m) of a variant season of that deck
                        (20 % less precipitation, air 0.5 C warmer)
obs_depth.txt           daily observed snow depth (m) of the same days
members.csv             three members of an ensemble of the deck
base/control.dat        the base deck of many sites (the same forest deck)
stations.nc             a CF station file (timeSeries, 3 stations) in the model's units
grid.nc                 a CF grid of 2 x 2 cells, one of them masked
site.nc                 one site in the intercomparison names and units (SWdown, Tair, Qair, ...)
season2/                a second winter's deck of the stand and its obs_swe.txt
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np

def _snowweather(build_dir, out, *options):
    subprocess.run([str(build_dir / "tools" / "snowweather"), *options, "-o", str(out)], check=True,
                   capture_output=True, text=True)


def _records(forcing_file):
    """The records of a forcing file as float32 (time x 9) and the start of its first step."""
    import pandas as pd

    lines = Path(forcing_file).read_text().splitlines()
    month, day, year, hour = lines[0].split()[:4]
    start = pd.Timestamp(int(year), int(month), int(day)) + pd.Timedelta(hours=float(hour))
    records = np.array([[np.float32(v) for v in line.split()] for line in lines[2:] if line.strip()], dtype=np.float32)
    return records, start


def _write_observations(path, series, header):
    with open(path, "w") as out:
        out.write(f"# year month day {header}\n")
        for day, value in series.items():
            out.write(f"{day.year} {day.month} {day.day} {value:.4f}\n")


def _observations_of(deck, folder, *, precipitation=0.8, warmer=0.5, depth=True):
    """Daily SWE (and depth) of a season with less precipitation and warmer air than the deck's."""
    import pointsnow

    forcing = deck.forcing.copy()
    forcing["P"] = (forcing["P"] * np.float32(precipitation)).astype(np.float32)
    forcing["Ta"] = (forcing["Ta"] + np.float32(warmer)).astype(np.float32)
    truth = pointsnow.run(deck.with_forcing(forcing))
    swe = truth.output["SWE(m)"]
    days = swe.index.normalize()
    daily = swe.groupby(days).last()
    kept = daily[daily > 0].index
    _write_observations(folder / "obs_swe.txt", daily[kept], "swe (m)")
    if depth:
        snow_depth = truth.depth.groupby(days).last()
        _write_observations(folder / "obs_depth.txt", snow_depth[kept], "depth (m)")


# Model-unit variables of a station file: (standard_name, name, unit, item of the record).
_STATION_VARIABLES = [
    ("air_temperature", "Ta", "degC", 0),
    ("lwe_precipitation_rate", "P", "m h-1", 1),
    ("wind_speed", "V", "m s-1", 2),
    ("relative_humidity", "RH", "1", 3),
    (None, "diurnalRange", "degC", 4),
    ("surface_downwelling_shortwave_flux_in_air", "QsiObs", "kJ m-2 h-1", 5),
    ("surface_net_downward_radiative_flux", "QnetOb", "kJ m-2 h-1", 6),
    ("downward_heat_flux_in_soil", "QgObs", "kJ m-2 h-1", 7),
    ("surface_downwelling_longwave_flux_in_air", "QliObs", "kJ m-2 h-1", 8),
]


def _station_file(build_dir, work, sites, path, *, grid=False):
    """A CF file of `sites` (seed, latitude, longitude, temperature offset, snow density), each a season
    from snowweather, in the model's units: stations on (time, station), or a grid on (time, y, x)."""
    import pandas as pd
    import xarray as xr

    series = []
    for seed, lat, _lon, offset, _density in sites:
        out = work / f"weather_{seed}.dat"
        _snowweather(build_dir, out, "--seed", str(seed), "--latitude", str(lat), "--temperature-offset", str(offset))
        records, start = _records(out)
        series.append(records)
    forcing = np.stack(series, axis=1)  # time x site x 9
    times = pd.date_range(start, periods=len(forcing), freq="h")  # each the start of its step
    table = np.array([s[1:] for s in sites], dtype=np.float64)
    if grid:
        shape, dims, site_dims = (len(times), 2, 2), ("time", "y", "x"), ("y", "x")
    else:
        shape, dims, site_dims = (len(times), len(sites)), ("time", "station"), ("station",)
    data = {}
    for standard, name, unit, item in _STATION_VARIABLES:
        attrs = {"units": unit} | ({"standard_name": standard} if standard else {})
        data[name] = (dims, forcing[:, :, item].reshape(shape), attrs)
    site_shape = shape[1:]
    data["lat"] = (site_dims, table[:, 0].reshape(site_shape), {"standard_name": "latitude", "units": "degrees_north"})
    data["lon"] = (site_dims, table[:, 1].reshape(site_shape), {"standard_name": "longitude", "units": "degrees_east"})
    data["snowDensity"] = (site_dims, table[:, 3].reshape(site_shape), {"units": "kg m-3", "long_name": "snow density"})
    attrs = {"Conventions": "CF-1.8", "title": "pointsnow documentation sample, weather from snowweather"}
    coords = {"time": times}
    if grid:
        data["land_mask"] = (site_dims, np.array([[1, 1], [0, 1]], dtype=np.int8), {"standard_name": "land_binary_mask"})
        coords |= {"y": ("y", [5150000.0, 5151000.0], {"units": "m"}), "x": ("x", [640000.0, 641000.0], {"units": "m"})}
    else:
        data["station_name"] = (site_dims, np.array([f"station{n}" for n in range(len(sites))]), {"cf_role": "timeseries_id"})
        attrs["featureType"] = "timeSeries"
    xr.Dataset(data, coords=coords, attrs=attrs).to_netcdf(path)


def _saturation_pressure(kelvin):
    celsius = kelvin - 273.15
    return 611.2 * np.exp(17.67 * celsius / (celsius + 243.5))  # Pa, over water (Bolton)


def _site_file(build_dir, work, path):
    """One site in the names and units of the land-surface model intercomparisons, from snowweather's 12 columns."""
    import pandas as pd
    import xarray as xr

    text = work / "met_12col.txt"
    _snowweather(build_dir, text, "--seed", "7", "--latitude", "45.3", "--temperature-offset", "-2", "--format", "12col")
    columns = np.loadtxt(text, comments="#")
    times = pd.to_datetime({"year": columns[:, 0], "month": columns[:, 1], "day": columns[:, 2]}) + pd.to_timedelta(
        columns[:, 3], unit="h")
    air = columns[:, 8]
    vapour = columns[:, 9] / 100.0 * _saturation_pressure(air)
    pressure = columns[:, 11]
    specific = 0.622 * vapour / (pressure - 0.378 * vapour)
    values = {
        "SWdown": (columns[:, 4], "W m-2", "surface_downwelling_shortwave_flux_in_air"),
        "LWdown": (columns[:, 5], "W m-2", "surface_downwelling_longwave_flux_in_air"),
        "Snowf": (columns[:, 6], "kg m-2 s-1", "snowfall_flux"),
        "Rainf": (columns[:, 7], "kg m-2 s-1", "rainfall_flux"),
        "Tair": (air, "K", "air_temperature"),
        "Qair": (specific, "kg kg-1", "specific_humidity"),
        "Wind": (columns[:, 10], "m s-1", "wind_speed"),
        "Psurf": (pressure, "Pa", "surface_air_pressure"),
    }
    data = {name: ("time", v.astype(np.float32), {"units": u, "standard_name": s}) for name, (v, u, s) in values.items()}
    data["lat"] = ((), 45.3, {"standard_name": "latitude", "units": "degrees_north"})
    data["lon"] = ((), 5.77, {"standard_name": "longitude", "units": "degrees_east"})
    xr.Dataset(data, coords={"time": times.to_numpy()}, attrs={"Conventions": "CF-1.8"}).to_netcdf(path)


def make_samples(folder, source_dir, build_dir):
    """Makes `folder` with the sample files (see the module's text) from the
    examples of `source_dir` and the programs of `build_dir`."""
    import pointsnow

    folder = Path(folder)
    build_dir = Path(build_dir).resolve()
    folder.mkdir()
    work = folder / ".work"
    work.mkdir()
    # The build folder's programs and package, each a link: what a block writes under build/ (the
    # tutorial's build/try) stays in the sample folder.
    (folder / "build").mkdir()
    for entry in build_dir.iterdir():
        if entry.name not in ("try", "examples"):
            (folder / "build" / entry.name).symlink_to(entry)
    shutil.copytree(Path(source_dir) / "examples", folder / "examples")
    forest = Path(source_dir) / "examples" / "conifer_forest"
    for name in ("control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"):
        shutil.copy(forest / name, folder / name)
    shutil.copytree(forest, folder / "base", ignore=shutil.ignore_patterns("snowweather.args"))
    deck = pointsnow.read_deck(folder / "control.dat")
    _observations_of(deck, folder)
    (folder / "members.csv").write_text("member,snowDensity,canopyCover\nlight,300,\ndense,400,0.5\nopen,,0.2\n")
    # A second season of the same stand (another winter from the generator) and its observations.
    season2 = folder / "season2"
    shutil.copytree(forest, season2, ignore=shutil.ignore_patterns("snowweather.args"))
    _snowweather(build_dir, season2 / "forcing.dat", "--seed", "2023", "--latitude", "46.8", "--temperature-offset",
                 "1.5", "--start", "2022-10-01", "--transmission-file", str(season2 / "tf.dat"))
    _observations_of(pointsnow.read_deck(season2 / "control.dat"), season2, precipitation=0.85, depth=False)
    # seed, latitude, longitude, temperature offset (C), snow density (kg/m3)
    stations = [(2022, 46.8, 9.8, 1.5, 450.0), (7, 45.3, 5.77, -1.0, 300.0), (11, 47.1, 11.4, 0.0, 350.0)]
    _station_file(build_dir, work, stations, folder / "stations.nc")
    _station_file(build_dir, work, stations + [(13, 46.9, 8.6, 2.0, 400.0)], folder / "grid.nc", grid=True)
    _site_file(build_dir, work, folder / "site.nc")
    shutil.rmtree(work)
    return folder


def main(argv=None):
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()),
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("folder", type=Path, help="the folder to make (it must not exist)")
    parser.add_argument("--build-dir", type=Path, default=Path("build"), help="where the programs are built")
    args = parser.parse_args(argv)
    if args.folder.exists():
        parser.error(f"{args.folder} exists: name a folder to make")
    source = Path(__file__).resolve().parent.parent
    make_samples(args.folder, source, args.build_dir)
    print(f"wrote the sample files into {args.folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
