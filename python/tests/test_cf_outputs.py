"""The outputs as the field's tools read them: xarray with warnings as errors,
CDO (sinfon, daymean, daysum) and NCO (ncks) without a word on standard
error; a day's mean or total holds exactly the steps of that day."""

import re
import shutil
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest

from conftest import EXAMPLES_DIR

xr = pytest.importorskip("xarray")
netCDF4 = pytest.importorskip("netCDF4")  # imported before warnings become errors (its module's own warning)

import pointsnow  # noqa: E402
from pointsnow import _cf as cf  # noqa: E402

TOOLS = pytest.mark.skipif(not (shutil.which("cdo") and shutil.which("ncks")),
                           reason="CDO and NCO (Debian packages cdo, nco) are not installed")


def _deck(hours):
    """The meadow's season on steps of `hours`: the hourly records averaged (rates and means)."""
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    if hours == 1:
        return deck
    forcing = deck.forcing.astype(np.float64).resample(f"{hours}h").mean().astype(np.float32)
    return deck.with_forcing(forcing, header={"dt": float(hours)})


@pytest.fixture(scope="module", params=[1, 3], ids=["hourly", "3-hourly"])
def season(request, tmp_path_factory):
    hours = request.param
    folder = tmp_path_factory.mktemp(f"cf_{hours}h")
    deck = _deck(hours)
    result = pointsnow.run(deck)
    run_file = folder / "run.nc"
    result.to_netcdf(run_file)
    # Two stations of the deck's forcing, the second masked out (no run: no peak, no melt-out).
    units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
             "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    data = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
            for name, unit in units.items()}
    data["mask"] = ("station", np.array([1, 0], dtype=np.int8), {"standard_name": "land_binary_mask"})
    data["station_name"] = ("station", ["Meadow", "Glacier"], {"cf_role": "timeseries_id"})
    data["alt"] = ("station", [2150.0, 400.0], {"standard_name": "surface_altitude", "units": "m"})
    data["lat"] = ("station", [46.8, 46.8], {"standard_name": "latitude", "units": "degrees_north"})
    data["lon"] = ("station", [9.5, 9.75], {"standard_name": "longitude", "units": "degrees_east"})
    stations = xr.Dataset(data, coords={"time": deck.forcing.index})
    forcing_file = folder / "stations.nc"
    stations.to_netcdf(forcing_file)
    sites_file = folder / "sites.nc"
    pointsnow.run_sites(forcing_file, deck, sites_file, progress=False, output_variables=["SWE", "Melt", "depth"])
    return {"hours": hours, "deck": deck, "result": result, "run": run_file, "sites": sites_file, "folder": folder}


def _quiet(*command, cwd=None):
    """Runs a tool and returns its standard output; it must end well and write nothing on standard error."""
    done = subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    assert done.returncode == 0 and done.stderr == "", (command, done.returncode, done.stderr)
    return done.stdout


def _open(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return xr.open_dataset(path).load()


def _daily(result, column, how):
    """The mean or total over the steps that lie in each day (a step lies in the day of its start)."""
    values = result.output[column].astype(np.float64)
    starts = values.index - pd.Timedelta(hours=float(result.deck.header["dt"]))
    grouped = values.groupby(starts.normalize())
    return grouped.mean() if how == "mean" else grouped.sum()


def test_every_output_opens_in_xarray_without_a_warning_and_says_what_each_value_is(season):
    for name in ("run", "sites"):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            ds = xr.open_dataset(season[name])
            ds.load()
            ds.close()
        assert ds.attrs["Conventions"] == cf.CONVENTIONS
        bounds = ds["time_bnds"].values
        step = np.timedelta64(int(season["hours"] * 3600), "s")
        assert (bounds[:, 1] - bounds[:, 0] == step).all() and (bounds[1:, 0] == bounds[:-1, 1]).all()
        assert ds["time"].attrs["bounds"] == "time_bnds"
        assert (ds["time"].values == bounds[:, 0] + step / 2).all()  # the middle of the step
        assert (ds["time_end"].values == bounds[:, 1]).all()  # the states' instant
        for variable in ds.data_vars.values():
            if variable.dims and variable.dims[0] in ("time", "time_end") and variable.name != "time_bnds":
                expected = "time_end: point" if cf.is_state(variable.name) else "time: mean"
                assert variable.attrs["cell_methods"] == expected, variable.name
                assert variable.dims[0] == expected.split(":")[0], variable.name
        assert ds["Melt"].attrs["cell_methods"] == "time: mean" and ds["SWE"].attrs["cell_methods"] == "time_end: point"


def test_the_station_identifier_is_a_coordinate_with_the_inputs_altitude_and_names(season):
    ds = _open(season["sites"])
    assert "station_id" in ds.coords and "lat" in ds.coords and "lon" in ds.coords
    assert list(ds["station_id"].values) == ["Meadow", "Glacier"]
    assert list(ds["alt"].values) == [2150.0, 400.0] and ds["alt"].attrs["standard_name"] == "surface_altitude"
    by_name = ds.set_xindex("station_id").sel(station_id="Meadow")
    assert float(by_name["SWE"].max()) == float(ds["SWE"].isel(station=0).max()) > 0
    summary = pointsnow.site_summary(season["sites"])
    assert list(summary["station_id"]) == ["Meadow", "Glacier"] and list(summary["status"]) == ["ok", "skipped"]
    # The masked station has no dates, and the file still opened without a warning.
    assert np.isnan(ds["peak_date"].values[1]) and pd.isna(summary["peak_date"].iloc[1])
    assert pd.isna(summary["melt_out_date"].iloc[1])
    peak = summary["peak_date"].iloc[0]
    assert ds["peak_date"].values[0] == peak.year * 10000 + peak.month * 100 + peak.day


@TOOLS
def test_cdo_and_nco_read_every_variable_without_a_word(season, tmp_path):
    for name in ("run", "sites"):
        path = season[name]
        listing = _quiet("cdo", "-s", "sinfon", str(path))
        ds = _open(path)
        for variable in ds.data_vars:
            if variable != "time_bnds":
                assert re.search(rf": {variable}\s*$", listing, re.M), (name, variable)
        _quiet("ncks", "-m", str(path))
        for operator in ("daymean", "daysum"):
            _quiet("cdo", "-s", operator, str(path), str(tmp_path / f"{name}_{operator}.nc"))


@TOOLS
@pytest.mark.parametrize("how", ["mean", "sum"])
def test_a_days_mean_or_total_by_cdo_and_by_xarray_holds_the_steps_of_that_day(season, tmp_path, how):
    expected = _daily(season["result"], "Melt(m/hr)", how)
    assert expected.max() > 0  # the season melts
    for name in ("run", "sites"):
        out = tmp_path / f"{name}_{how}.nc"
        _quiet("cdo", "-s", f"day{how}", "-selname,Melt", str(season[name]), str(out))
        with netCDF4.Dataset(out) as f:
            days = netCDF4.num2date(f["time"][:], f["time"].units, only_use_cftime_datetimes=False)
            melt = np.asarray(f["Melt"][:], dtype=np.float64)
        melt = melt[:, 0] if melt.ndim > 1 else melt
        assert [d.date() for d in days] == [d.date() for d in expected.index]
        np.testing.assert_allclose(melt, expected.to_numpy(), rtol=1e-5, atol=1e-9)
        ds = _open(season[name])
        series = ds["Melt"] if name == "run" else ds["Melt"].isel(station=0)
        by_xarray = series.astype(np.float64).resample(time="1D")
        by_xarray = by_xarray.mean() if how == "mean" else by_xarray.sum()
        assert list(pd.DatetimeIndex(by_xarray["time"].values)) == list(expected.index)
        np.testing.assert_allclose(by_xarray.values, expected.to_numpy(), rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("name, unit, convert", [
    ("SWE", "kg m-2", lambda v: v * 1000.0),
    ("Melt", "kg m-2 s-1", lambda v: v * 1000.0 / 3600.0),
    ("Ta", "K", lambda v: v + 273.15),
    ("Qh", "W m-2", lambda v: v / 3.6),
    ("depth", "m", lambda v: v),
])
def test_si_units_beside_the_model_units(name, unit, convert, tmp_path):
    deck = _deck(1).with_forcing(_deck(1).forcing.iloc[: 24 * 120])
    result = pointsnow.run(deck)
    model = result.to_xarray()
    si = result.to_xarray(output_units="si")
    assert si[name].attrs["units"] == unit and si[name].attrs["cell_methods"] == model[name].attrs["cell_methods"]
    assert si[name].dtype == np.float32
    np.testing.assert_allclose(si[name].values, convert(model[name].values.astype(np.float64)), rtol=2e-7, atol=1e-9)
    assert si["SWE"].attrs["standard_name"] == "surface_snow_amount"
    # The text output and the console stay as they are; the default is the model's bits.
    assert model["SWE"].values.tobytes() == result.output["SWE(m)"].to_numpy().tobytes()


def test_compression_and_the_options_refused(season, tmp_path):
    result = season["result"]
    packed = tmp_path / "packed.nc"
    result.to_netcdf(packed, compression=5, output_units="si")
    ds = _open(packed)
    assert ds["Melt"].encoding["zlib"] and ds["Melt"].encoding["complevel"] == 5
    assert ds["Melt"].attrs["units"] == "kg m-2 s-1"
    assert packed.stat().st_size < season["run"].stat().st_size
    sites_packed = tmp_path / "sites_packed.nc"
    forcing = season["folder"] / "stations.nc"
    pointsnow.run_sites(forcing, season["deck"], sites_packed, progress=False, compression=4, output_units="si",
                        output_variables=["SWE"])
    ds = _open(sites_packed)
    assert ds["SWE"].encoding["zlib"] and ds["SWE"].attrs["units"] == "kg m-2"
    np.testing.assert_allclose(ds["SWE"].values, _open(season["sites"])["SWE"].values * 1000.0, rtol=2e-7)
    for options, message in (({"compression": 0}, "compression: expected a zlib level from 1 to 9"),
                             ({"compression": True}, "compression: expected a zlib level from 1 to 9"),
                             ({"output_units": "SI"}, 'output_units: "model" or "si", found \'SI\'')):
        with pytest.raises(pointsnow.InputError, match=message):
            result.to_netcdf(tmp_path / "refused.nc", **options)
        with pytest.raises(pointsnow.InputError, match=message):
            pointsnow.run_sites(forcing, season["deck"], tmp_path / "refused_sites.nc", progress=False, **options)
    assert not (tmp_path / "refused.nc").exists() and not (tmp_path / "refused_sites.nc").exists()


@TOOLS
@pytest.mark.parametrize("method", ["pf", "pbs", "es-mda"])
def test_the_assimilation_output_is_cf_and_cdo_reads_every_variable(tmp_path, method):
    deck = _deck(1)
    swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]
    daily = swe.groupby(swe.index.normalize()).last()
    observed = daily[daily > 0].iloc[::7]
    options = {"parameters": {"rainThreshold": (0.0, 3.0)}} if method == "es-mda" else {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a smoother that collapses says so; its output is still CF
        result = pointsnow.assimilate(deck, observed, method=method, members=12, seed=3, progress=False, **options)
    path = tmp_path / "bands.nc"
    result.to_netcdf(path)
    ds = _open(path)
    assert ds.attrs["Conventions"] == cf.CONVENTIONS and float(ds["lat"]) == float(np.float32(deck.latitude))
    assert ds["swe_p05"].attrs["standard_name"] == "lwe_thickness_of_surface_snow_amount"
    assert ds["depth_mean"].attrs["standard_name"] == "surface_snow_thickness"
    assert "5th percentile" in ds["swe_p05"].attrs["long_name"] and "median" in ds["swe_p50"].attrs["long_name"]
    assert ds["swe_mean"].attrs["cell_methods"] == "time: point"
    assert (ds["time_bnds"].values[:, 1] == ds["time"].values).all()
    np.testing.assert_array_equal(ds["swe_p95"].values, result.swe["p95"].to_numpy())
    listing = _quiet("cdo", "-s", "sinfon", str(path))
    for variable in set(ds.data_vars) - {"time_bnds"}:
        assert re.search(rf": {variable}\s*$", listing, re.M), variable
    assert sum(1 for v in ds.data_vars if v.startswith("member_")) >= 3
    _quiet("ncks", "-m", str(path))
    si = result.to_xarray(output_units="si")
    assert si["swe_mean"].attrs["units"] == "kg m-2" and si["depth_mean"].attrs["units"] == "m"


def test_a_zarr_store_and_a_dataset_in_memory_have_the_same_layout(season, tmp_path):
    pytest.importorskip("zarr")
    forcing = season["folder"] / "stations.nc"
    store = tmp_path / "sites.zarr"
    pointsnow.run_sites(forcing, season["deck"], store, progress=False, output_variables=["SWE", "Melt"])
    in_memory = pointsnow.run_sites(forcing, season["deck"], progress=False, output_variables=["SWE", "Melt"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        stored = xr.open_zarr(store).load()
    netcdf = _open(season["sites"])
    for ds in (stored, in_memory):
        assert ds["Melt"].dims == ("time", "station") and ds["SWE"].dims == ("time_end", "station")
        assert "station_id" in ds.coords and list(ds["station_id"].values) == ["Meadow", "Glacier"]
        assert (ds["time_bnds"].values == netcdf["time_bnds"].values).all()
        assert ds["Melt"].attrs["cell_methods"] == "time: mean"
        np.testing.assert_array_equal(ds["Melt"].values, netcdf["Melt"].values)
    assert np.isnan(stored["peak_date"].values[1]) and pd.isna(in_memory["peak_date"].values[1])
    from_store, from_netcdf = pointsnow.site_summary(store), pointsnow.site_summary(season["sites"])
    pd.testing.assert_frame_equal(from_store, from_netcdf)


@pytest.mark.parametrize("names_role, expected_id, kept", [
    (None, ["Meadow", "Glacier"], None),  # the names are the identifier
    ("timeseries_id", ["Meadow", "Glacier"], None),
    ("beside", ["A1", "B2"], ["Meadow", "Glacier"]),  # an identifier, and the names kept beside it
])
def test_station_names_are_the_identifier_or_kept_beside_it(season, names_role, expected_id, kept):
    with xr.open_dataset(season["folder"] / "stations.nc") as forcing:
        forcing = forcing.isel(time=slice(0, 48)).load()
    forcing["station_name"].attrs.pop("cf_role")
    if names_role == "timeseries_id":
        forcing["station_name"].attrs["cf_role"] = "timeseries_id"
    elif names_role == "beside":
        forcing["code"] = ("station", ["A1", "B2"], {"cf_role": "timeseries_id"})
    deck = season["deck"].with_forcing(season["deck"].forcing.iloc[:48])
    result = pointsnow.run_sites(forcing, deck, progress=False, output_variables=["SWE"])
    assert list(result["station_id"].values) == expected_id and "station_id" in result.coords
    assert list(result["alt"].values) == [2150.0, 400.0]
    if kept is None:
        assert "station_name" not in result.variables
    else:
        assert list(result["station_name"].values) == kept and "station_name" in result.coords
