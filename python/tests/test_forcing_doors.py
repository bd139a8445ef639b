"""One forcing converter behind both Python doors: a CF station given to
from_netcdf and to run_sites runs to the same bits, and a planted fault is
refused at both alike; the sites door's values go through the converter's
table of domains, CF's valid bounds and the units of per-site values."""

import subprocess

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow import _core
from pointsnow._forcing import from_netcdf
from conftest import assert_same_bits, program

xr = pytest.importorskip("xarray")

NOON = pd.Timestamp("2022-01-15 12:00")
#: The station's variables: intercomparison name, CF standard name, unit, column of the 12-column text.
VARIABLES = [
    ("SWdown", "surface_downwelling_shortwave_flux_in_air", "W m-2", 4),
    ("LWdown", "surface_downwelling_longwave_flux_in_air", "W m-2", 5),
    ("Snowf", "snowfall_flux", "kg m-2 s-1", 6),
    ("Rainf", "rainfall_flux", "kg m-2 s-1", 7),
    ("Tair", "air_temperature", "K", 8),
    ("Wind", "wind_speed", "m s-1", 10),
    ("PSurf", "surface_air_pressure", "Pa", 11),
]


@pytest.fixture(scope="module")
def season(tmp_path_factory):
    """A generated season of hourly weather in the 12-column format."""
    folder = tmp_path_factory.mktemp("season")
    subprocess.run([str(program("snowweather")), "--seed", "11", "--start", "2021-11-01", "--end", "2022-04-30",
                    "--temperature-offset", "-3", "--format", "12col", "-o", str(folder / "met.txt")], check=True)
    return np.loadtxt(folder / "met.txt")


def station(rows, *, dtype="f4", change=None):
    """One CF station (time, station) of the rows, named both ways: the
    intercomparison names with their CF standard names; Qair from the
    relative humidity through the model's saturation vapour pressure."""
    times = pd.to_datetime({"year": rows[:, 0], "month": rows[:, 1], "day": rows[:, 2]}) + pd.to_timedelta(rows[:, 3], unit="h")
    data = {}
    for name, standard, unit, column in VARIABLES:
        data[name] = rows[:, column].astype(np.float64)
    rh = np.minimum(rows[:, 9], 100.0) / 100.0
    e = rh * np.array([_core.svp_water(np.float32(t - 273.15)) for t in rows[:, 8]])
    data["Qair"] = 0.622 * e / (rows[:, 11] - 0.378 * e)
    attrs = {name: {"units": unit, "standard_name": standard} for name, standard, unit, _ in VARIABLES}
    attrs["Qair"] = {"units": "kg kg-1", "standard_name": "specific_humidity"}
    if change:
        change(data, attrs, list(times))
    variables = {name: (("time", "station"), values.reshape(-1, 1).astype(dtype), attrs[name]) for name, values in data.items()}
    variables["lat"] = (("station",), np.array([46.5], dtype="f4"), {"standard_name": "latitude", "units": "degrees_north"})
    return xr.Dataset(variables, coords={"time": pd.DatetimeIndex(times)}, attrs={"featureType": "timeSeries"})


def _plant(name, value, when=NOON):
    def change(data, attrs, times):
        data[name][times.index(when)] = value

    return change


def _write(dataset, path):
    dataset.to_netcdf(path, encoding={v: {"_FillValue": None} for v in dataset.data_vars})
    return path


# Each fault: the variable, the value planted at noon, and what both doors say of it.
FAULTS = [
    ("shortwave_-50_at_noon", "SWdown", -50.0, "-50.0 W m-2 is not a shortwave flux"),
    ("specific_humidity_0.5", "Qair", 0.5, "kg kg-1 of specific humidity gives a relative humidity of"),
    ("wind_-3", "Wind", -3.0, "-3.0 m s-1 is negative or beyond any wind"),
    ("air_temperature_400_K", "Tair", 400.0, "400.0 is not an air temperature in kelvin"),
]


@pytest.mark.parametrize("dtype", ["f4", "f8"])
def test_a_station_runs_to_the_same_bits_through_both_doors(season, tmp_path, dtype):
    path = _write(station(season, dtype=dtype), tmp_path / "station.nc")
    converted = from_netcdf(path)
    deck = converted.deck()
    alone = pointsnow.run(deck).output
    assert alone["SWE(m)"].max() > 0.05  # snow came
    result = pointsnow.run_sites(path, deck, progress=False)
    assert int(result["status"].values[0]) == 0
    assert_same_bits(result["SWE"].values[:, 0], alone["SWE(m)"].to_numpy())
    assert_same_bits(result["Ts"].values[:, 0], alone["Ts(C)"].to_numpy())


@pytest.mark.parametrize("name,variable,value,said", FAULTS, ids=[f[0] for f in FAULTS])
def test_a_planted_fault_is_refused_at_both_doors_alike(season, tmp_path, name, variable, value, said):
    path = _write(station(season, change=_plant(variable, value)), tmp_path / "station.nc")
    step = list(station(season)["time"].values).index(np.datetime64(NOON)) + 1
    where = f"at {NOON:%Y-%m-%d %H:%M} (time {step})"
    with pytest.raises(pointsnow.InputError) as refused:
        from_netcdf(path)
    assert said in str(refused.value) and f"{variable} {where}" in str(refused.value)
    deck = from_netcdf(_write(station(season), tmp_path / "clean.nc")).deck()
    result = pointsnow.run_sites(path, deck, progress=False)
    assert int(result["status"].values[0]) == 2  # failed
    message = str(result["message"].values[0])
    assert said in message and where in message and variable in message
    assert np.isnan(result["SWE"].values).all()


def _set(name, value, attrs=None):
    def change(data, all_attrs, times):
        data[name][times.index(NOON)] = value
        all_attrs[name].update(attrs or {})

    return change


def _units(name, unit, scale):
    def change(data, attrs, times):
        data[name] = data[name] * scale
        attrs[name]["units"] = unit

    return change


def _relative(value):
    """The humidity as relative humidity in %, with one value planted at noon."""
    def change(data, attrs, times):
        data["Qair"] = np.full(len(times), 80.0)
        data["Qair"][times.index(NOON)] = value
        attrs["Qair"] = {"units": "%", "standard_name": "relative_humidity"}

    return change


# Values no measurement takes, or that CF's valid bounds make missing: the site fails, saying why.
SITE_FAULTS = [
    ("humidity_500_percent", _relative(500.0), "5.0 is not a relative humidity"),
    ("humidity_1e30_percent", _relative(1e30), "is not a relative humidity"),
    ("shortwave_-1e6", _set("SWdown", -1e6), "-1000000.0 W m-2 is not a shortwave flux"),
    ("wind_1e39", _set("Wind", 1e39), "1e+39 m s-1 is negative or beyond any wind"),
    ("outside_valid_range", _set("Tair", 300.0, {"valid_range": np.array([200.0, 290.0])}), "Tair (Ta): missing value"),
    ("above_valid_max", _set("Wind", 30.0, {"valid_max": 25.0}), "Wind (V): missing value"),
]


@pytest.mark.parametrize("name,change,said", SITE_FAULTS, ids=[f[0] for f in SITE_FAULTS])
def test_impossible_values_fail_the_site_never_clipped(season, tmp_path, name, change, said):
    deck = from_netcdf(_write(station(season), tmp_path / "clean.nc")).deck()
    result = pointsnow.run_sites(station(season, dtype="f8", change=change), deck, progress=False)
    assert int(result["status"].values[0]) == 2
    assert said in str(result["message"].values[0])


def test_small_negative_night_shortwave_is_written_as_zero_at_both_doors(season, tmp_path):
    night = pd.Timestamp("2022-01-15 02:00")
    path = _write(station(season, change=_plant("SWdown", -4.0, night)), tmp_path / "night.nc")
    converted = from_netcdf(path)
    step = list(converted.times).index(night)
    assert converted.forcing["QsiObs"].iloc[step] == 0.0
    result = pointsnow.run_sites(path, converted.deck(), output_variables=["SWE", "Qsi"], progress=False)
    assert int(result["status"].values[0]) == 0
    assert_same_bits(result["SWE"].values[:, 0], pointsnow.run(converted.deck()).output["SWE(m)"].to_numpy())


def _gap(name, hours):
    def change(data, attrs, times):
        start = times.index(NOON)
        data[name][start:start + hours] = np.nan

    return change


def test_gaps_are_filled_up_to_max_gap_linear_for_the_air_and_dry_for_precipitation(season, tmp_path):
    deck = from_netcdf(_write(station(season), tmp_path / "clean.nc")).deck()
    gappy = station(season, dtype="f8", change=lambda d, a, t: (_gap("Tair", 3)(d, a, t), _gap("Snowf", 2)(d, a, t)))
    failed = pointsnow.run_sites(gappy, deck, progress=False)
    assert int(failed["status"].values[0]) == 2 and "missing value" in str(failed["message"].values[0])
    too_short = pointsnow.run_sites(gappy, deck, progress=False, max_gap=2)
    assert int(too_short["status"].values[0]) == 2
    filled = pointsnow.run_sites(gappy, deck, progress=False, max_gap=3)
    assert int(filled["status"].values[0]) == 0
    assert "5 missing values filled in gaps of at most 3 hours" in str(filled["warning"].values[0])

    # The same station with the gaps written out as they are filled: the same bits.
    def by_hand(data, attrs, times):
        start = times.index(NOON)
        before, after = data["Tair"][start - 1], data["Tair"][start + 3]
        for k in range(3):
            data["Tair"][start + k] = before + (after - before) * ((k + 1) / 4)
        data["Snowf"][start:start + 2] = 0.0

    written = pointsnow.run_sites(station(season, dtype="f8", change=by_hand), deck, progress=False)
    assert_same_bits(filled["SWE"].values, written["SWE"].values)


def _stations(season):
    """Two stations of the season's weather, with per-site values."""
    one = station(season, dtype="f4")
    two = xr.concat([one, one], dim="station")
    two["snowDensity"] = (("station",), np.array([450.0, 300.0]), {"units": "kg m-3"})
    two["lat"] = (("station",), np.array([46.5, 40.0]), {"standard_name": "latitude", "units": "degrees_north"})
    return two


def test_per_site_values_are_converted_by_their_units(season, tmp_path):
    deck = from_netcdf(_write(station(season), tmp_path / "clean.nc")).deck()
    two = _stations(season)
    expected = pointsnow.run_sites(two, deck, progress=False)
    assert list(expected["status"].values) == [0, 0]
    other = two.copy()
    other["snowDensity"] = (("station",), np.array([0.45, 0.3]), {"units": "g cm-3"})
    other["lat"] = (("station",), np.radians([46.5, 40.0]), {"standard_name": "latitude", "units": "radian"})
    result = pointsnow.run_sites(other, deck, progress=False)
    np.testing.assert_allclose(result["SWE"].values, expected["SWE"].values, rtol=0, atol=1e-6)
    assert list(result["status"].values) == [0, 0]


PER_SITE_REFUSALS = [
    ("unknown_units", lambda d: d.assign(snowDensity=d["snowDensity"].assign_attrs(units="bananas")),
     'variable snowDensity: units "bananas" are not units UDUNITS-2 can read'),
    ("units_of_another_quantity", lambda d: d.assign(snowDensity=d["snowDensity"].assign_attrs(units="m")),
     'variable snowDensity: units "m" cannot be converted to "kg m-3"'),
    ("two_latitudes_that_disagree", lambda d: d.assign(latitude=("station", np.array([46.5, 41.0]), {"units": "degrees_north"})),
     "variables lat and latitude both give the latitude of the sites and disagree at site 2"),
    ("longitude_400", lambda d: d.assign(lon=("station", np.array([10.0, 400.0]), {"standard_name": "longitude", "units": "degrees_east"})),
     "variable lon, site 2: longitude 400.0 degrees east is outside -180 to 360"),
    ("zero_stations", lambda d: d.isel(station=slice(0, 0)), "dimension station has size 0"),
    ("a_grid_axis_of_size_0", lambda d: xr.Dataset({name: (("time", "y", "x"), np.zeros((d.sizes["time"], 2, 0)), d[name].attrs)
                                                     for name in d.data_vars if d[name].ndim == 2}, coords={"time": d["time"]}),
     "dimension x has size 0"),
]


@pytest.mark.parametrize("name,change,said", PER_SITE_REFUSALS, ids=[f[0] for f in PER_SITE_REFUSALS])
def test_per_site_values_and_dimensions_that_cannot_run_are_refused(season, tmp_path, name, change, said):
    deck = from_netcdf(_write(station(season), tmp_path / "clean.nc")).deck()
    with pytest.raises(pointsnow.InputError, match=None) as refused:
        pointsnow.run_sites(change(_stations(season)), deck, progress=False)
    assert said in str(refused.value)
    if name == "two_latitudes_that_disagree":  # two that agree are one latitude
        agree = _stations(season).assign(latitude=("station", np.array([46.5, 40.0]), {"units": "degrees_north"}))
        assert list(pointsnow.run_sites(agree, deck, progress=False)["status"].values) == [0, 0]


def test_both_naming_schemes_at_both_doors(season, tmp_path):
    named = station(season)
    by_standard_name = named.rename({"SWdown": "sw", "LWdown": "lw", "Tair": "ta", "Wind": "ws", "Qair": "q", "PSurf": "ps_"})
    plain = named.copy()
    for name in plain.data_vars:
        plain[name].attrs.pop("standard_name", None)
    a = from_netcdf(_write(by_standard_name, tmp_path / "standard.nc")).forcing
    b = from_netcdf(_write(plain, tmp_path / "plain.nc")).forcing
    assert_same_bits(a.to_numpy(), b.to_numpy())
    deck = from_netcdf(tmp_path / "plain.nc").deck()
    for dataset in (by_standard_name, plain):
        assert_same_bits(pointsnow.run_sites(dataset, deck, progress=False)["SWE"].values[:, 0],
                         pointsnow.run(deck).output["SWE(m)"].to_numpy())


def test_one_table_of_quantities():
    from pointsnow import _cf as cf, _sites as sites

    assert cf.STANDARD_NAMES["Ta"] == sites.QUANTITIES["Ta"][0][0] == "air_temperature"
    assert "Tair" in sites.QUANTITIES["Ta"][1] and "SWdown" in sites.QUANTITIES["QsiObs"][1]
    assert not hasattr(sites, "_SHORTWAVE_NIGHT_OFFSET")


def test_a_refused_value_given_in_other_units_names_them_at_both_doors(season, tmp_path):
    def in_celsius(data, attrs, times):
        data["Tair"] = data["Tair"] - 273.15
        data["Tair"][times.index(NOON)] = 126.85  # 400 K
        attrs["Tair"]["units"] = "degC"

    path = _write(station(season, dtype="f8", change=in_celsius), tmp_path / "celsius.nc")
    said = 'is not an air temperature in kelvin (converted from the variable\'s units "degC" to "K")'
    with pytest.raises(pointsnow.InputError, match=None) as refused:
        from_netcdf(path)
    assert said in str(refused.value)
    deck = from_netcdf(_write(station(season), tmp_path / "clean.nc")).deck()
    assert said in str(pointsnow.run_sites(path, deck, progress=False)["message"].values[0])
