"""NetCDF forcing: converted as metconvert converts the same hours, refused
where metconvert refuses, and written as a deck the program runs."""

import subprocess
import sys
from pathlib import Path

import netCDF4
import numpy as np
import pytest

import pointsnow
from pointsnow import _core
from pointsnow._forcing import from_netcdf
from conftest import BUILD_DIR, assert_same_bits, program, run_pointsnow

START_HOURS = 0


@pytest.fixture(scope="module")
def met12(tmp_path_factory):
    """Three weeks of generated hourly weather in the 12-column format, and metconvert's conversion of it."""
    folder = tmp_path_factory.mktemp("met12")
    subprocess.run([str(program("snowweather")), "--seed", "7", "--start", "2022-01-10", "--end", "2022-01-31",
                    "--temperature-offset", "-2", "--format", "12col", "-o", str(folder / "met.txt")], check=True)
    converted = subprocess.run([str(program("metconvert")), str(folder / "met.txt"), str(folder / "forcing.dat"),
                                "--transmission-file", str(folder / "tf.dat")], check=True, capture_output=True, text=True)
    return folder, np.loadtxt(folder / "met.txt"), converted.stdout


def write_netcdf(path, rows, *, change=None, lat=46.5):
    """A CF NetCDF file of the 12-column rows, with Qair made from the relative
    humidity through the model's saturation vapour pressure; `change(ds,
    variables)` may spoil it before it is closed."""
    import datetime

    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("time", len(rows))
        ds.createDimension("x", 1)
        time = ds.createVariable("time", "f8", ("time",))
        time.units = "hours since 2022-01-01 00:00:00"
        time.calendar = "standard"
        base = datetime.datetime(2022, 1, 1)
        time[:] = [(datetime.datetime(int(r[0]), int(r[1]), int(r[2])) - base).total_seconds() / 3600 + r[3] for r in rows]
        variables = {}

        def var(name, values, units):
            v = ds.createVariable(name, "f8", ("time", "x"), fill_value=1.0e20)
            v.units = units
            v[:] = np.asarray(values).reshape(-1, 1)
            variables[name] = v

        var("SWdown", rows[:, 4], "W m-2")
        var("LWdown", rows[:, 5], "W m-2")
        var("Snowf", rows[:, 6], "kg m-2 s-1")
        var("Rainf", rows[:, 7], "kg m-2 s-1")
        var("Tair", rows[:, 8], "K")
        var("Wind", rows[:, 10], "m s-1")
        var("Psurf", rows[:, 11], "Pa")
        rh = np.minimum(rows[:, 9], 100.0) / 100.0
        es = np.array([_core.svp_water(np.float32(t - 273.15)) for t in rows[:, 8]])
        e = rh * es
        var("Qair", 0.622 * e / (rows[:, 11] - 0.378 * e), "kg kg-1")
        if lat is not None:
            latitude = ds.createVariable("lat", "f4", ())
            latitude[:] = lat
        if change:
            change(ds, variables)
    return path


def test_conversion_is_metconverts(tmp_path, met12):
    folder, rows, summary = met12
    converted = from_netcdf(write_netcdf(tmp_path / "met.nc", rows))
    assert converted.forcing_text == (folder / "forcing.dat").read_text()
    assert converted.transmission_text == (folder / "tf.dat").read_text()
    assert f"mean air pressure {converted.pressure_text} Pa" in summary
    assert converted.latitude == np.float32(46.5)
    assert len(converted.forcing) == len(rows)
    assert converted.forcing.dtypes.eq(np.float32).all()
    assert converted.forcing.index[0].hour == 0 and converted.forcing.index[0].day == 10


def test_hour_offset_moves_the_start_and_the_days(tmp_path, met12):
    folder, rows, _ = met12
    shifted = from_netcdf(write_netcdf(tmp_path / "met.nc", rows), hour_offset=-1)
    assert shifted.header["day"] == 9 and shifted.header["hour"] == 23
    command = [str(program("metconvert")), str(folder / "met.txt"), str(tmp_path / "f.dat"), "--hour-offset", "-1"]
    subprocess.run(command, check=True, capture_output=True)
    assert shifted.forcing_text == (tmp_path / "f.dat").read_text()


def test_convert_command_writes_a_deck_the_program_runs(tmp_path, met12):
    _, rows, _ = met12
    nc = write_netcdf(tmp_path / "met.nc", rows)
    done = subprocess.run([sys.executable, "-m", "pointsnow", "convert", str(nc), str(tmp_path / "deck")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    deck_folder = tmp_path / "deck"
    assert (deck_folder / "control.dat").read_text().splitlines()[-1] == "2"
    site = (deck_folder / "site.dat").read_text().split()
    assert site[-1] == "46.5" and site[1] == from_netcdf(nc).pressure_text
    program_run = run_pointsnow(deck_folder)
    assert program_run.status == 0, program_run.err
    deck = pointsnow.read_deck(deck_folder / "control.dat")
    assert_same_bits(pointsnow.run(deck).output.to_numpy(), program_run.output_values())
    # the in-memory deck is the written one
    in_memory = from_netcdf(nc).deck()
    assert_same_bits(pointsnow.run(in_memory).output.to_numpy(), program_run.output_values())


def _set(name, index, value):
    def change(ds, variables):
        variables[name][index, 0] = value

    return change


def _drop_time(index):
    def change(ds, variables):
        t = ds.variables["time"]
        values = t[:]
        values[index:] = values[index:] + 1
        t[:] = values

    return change


def _repeat_time(index):
    def change(ds, variables):
        t = ds.variables["time"]
        values = t[:]
        values[index] = values[index - 1]
        t[:] = values

    return change


def _units(name, units):
    def change(ds, variables):
        if units is None:
            variables[name].delncattr("units")
        else:
            variables[name].units = units

    return change


def _rename(name, new):
    def change(ds, variables):
        ds.renameVariable(name, new)

    return change


REFUSALS = [
    ("missing_variable", _rename("Qair", "humidity"), r"no variable Qair \(specific humidity, kg kg-1\)"),
    ("wrong_units", _units("Tair", "m"), r'variable Tair has units "m": expected "K" or units UDUNITS-2 converts to it'),
    ("unreadable_units", _units("Wind", "furlongs per"), r'variable Wind has units "furlongs per": expected "m s-1"'),
    ("no_units", _units("Rainf", None), r"variable Rainf has no units attribute"),
    ("nan", _set("Tair", 30, np.nan), r"Tair at 2022-01-11 06:00 \(time 31\): missing value"),
    ("fill_value", _set("Rainf", 40, 1.0e20), r"Rainf at 2022-01-11 16:00 \(time 41\): missing value"),
    ("masked", _set("Wind", 5, np.ma.masked), r"Wind at 2022-01-10 05:00 \(time 6\): missing value"),
    ("negative_wind", _set("Wind", 12, -1.0), r"Wind at 2022-01-10 12:00 \(time 13\): -1.0 m s-1 is negative"),
    ("temperature_in_celsius", _set("Tair", 3, -5.0), r"Tair at 2022-01-10 03:00 \(time 4\): -5.0 is not an air temperature in kelvin"),
    ("gap", _drop_time(50), r"time 2022-01-12 03:00 \(time 51\) leaves a gap after 2022-01-12 01:00"),
    ("repeated_time", _repeat_time(20), r"time 2022-01-10 19:00 \(time 21\) does not come after 2022-01-10 19:00"),
    ("wind_beyond_the_float_range", _set("Wind", 50, 1.0e39), r"Wind at 2022-01-12 02:00 \(time 51\): 1e\+39 m s-1 is negative or beyond any wind"),
    ("pressure_in_hpa", _set("Psurf", 7, 780.0), r"Psurf at 2022-01-10 07:00 \(time 8\): 780.0 Pa is not an air pressure where snow lies"),
    ("rain_in_mm_per_hour", _set("Rainf", 9, 2.5), r"Rainf at 2022-01-10 09:00 \(time 10\): 2.5 kg m-2 s-1 is negative or beyond any rainfall"),
    ("earliest_fault_first", lambda ds, v: (_set("Wind", 12, -1.0)(ds, v), _set("Tair", 8, np.nan)(ds, v)),
     r"Tair at 2022-01-10 08:00 \(time 9\)"),
]


@pytest.mark.parametrize("name,change,message", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_refusals_name_the_variable_and_the_time(tmp_path, met12, name, change, message):
    _, rows, _ = met12
    nc = write_netcdf(tmp_path / "bad.nc", rows, change=change)
    with pytest.raises(pointsnow.InputError, match=message):
        from_netcdf(nc)
    done = subprocess.run([sys.executable, "-m", "pointsnow", "convert", str(nc), str(tmp_path / "deck")],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert done.stderr.startswith("pointsnow convert: ") and done.stdout == ""
    assert not (tmp_path / "deck").exists()


def test_no_latitude_needs_one_given(tmp_path, met12):
    _, rows, _ = met12
    nc = write_netcdf(tmp_path / "met.nc", rows, lat=None)
    with pytest.raises(pointsnow.InputError, match="no latitude"):
        from_netcdf(nc).write(tmp_path / "deck")
    assert not (tmp_path / "deck").exists()
    paths = from_netcdf(nc).write(tmp_path / "deck", latitude=45.3)
    assert Path(paths["site"]).read_text().split()[-1] == "45.3"


def _in_other_units(ds, variables):
    """The same quantities in other units UDUNITS converts: degC, mm h-1, km h-1, hPa, kJ m-2 h-1, g kg-1."""
    for name, unit, scale, offset in (("Tair", "degC", 1.0, -273.15), ("Rainf", "mm h-1", 3600.0, 0.0),
                                      ("Snowf", "kg m-2 h-1", 3600.0, 0.0), ("Wind", "km h-1", 3.6, 0.0),
                                      ("Psurf", "hPa", 0.01, 0.0), ("SWdown", "kJ m-2 h-1", 3.6, 0.0),
                                      ("Qair", "g kg-1", 1000.0, 0.0)):
        variable = variables[name]
        variable[:] = variable[:] * scale + offset
        variable.units = unit


def test_units_are_converted_and_a_dataset_is_read(tmp_path, met12):
    _, rows, _ = met12
    expected = from_netcdf(write_netcdf(tmp_path / "met.nc", rows)).forcing
    other = from_netcdf(write_netcdf(tmp_path / "other.nc", rows, change=_in_other_units)).forcing
    np.testing.assert_allclose(other.to_numpy(), expected.to_numpy(), rtol=1e-5, atol=1e-5)
    xr = pytest.importorskip("xarray")
    with xr.open_dataset(tmp_path / "met.nc") as dataset:
        in_memory = from_netcdf(dataset.load())
    assert_same_bits(in_memory.forcing.to_numpy(), expected.to_numpy())
    with pytest.raises(pointsnow.InputError, match="expected a NetCDF file or an xarray.Dataset, found int"):
        from_netcdf(3)
