"""Assimilation over a station network: each site is the point assimilation
of its deck (the same numbers alone), on any threads and chunks; the
network's propagation lets a silent station gain from its neighbours; the
output is CF; the refusals."""

import shutil
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from conftest import EXAMPLES_DIR

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import pointsnow  # noqa: E402
from pointsnow import InputError  # noqa: E402

UNITS = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
         "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}


def _deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")


def _stations(deck, shifts, densities, ids, **extra):
    data = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * len(shifts), axis=1), {"units": u})
            for name, u in UNITS.items()}
    data["Ta"][1][:] += np.asarray(shifts, dtype=np.float32)
    data["snowDensity"] = ("station", np.asarray(densities, dtype=np.float64))
    data["station_id"] = ("station", ids, {"cf_role": "timeseries_id"})
    data.update(extra)
    return xr.Dataset(data, coords={"time": deck.forcing.index})


def _daily(swe):
    return swe.groupby(swe.index.normalize()).last()


@pytest.fixture(scope="module")
def network():
    """Three stations: two observed (weekly SWE of a twin whose truth is 2 C), one silent."""
    deck = _deck()
    forcing = _stations(deck, [0.0, 1.0, 0.0], [450.0, 300.0, 350.0], ["A", "B", "C"])
    truth = _daily(pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"])
    observed = truth[truth > 0].iloc[::7]
    values = np.full((len(observed), 3), np.nan)
    values[:, 0] = values[:, 1] = observed.to_numpy()
    ds = xr.Dataset({"swe": (("time", "station"), values, {"units": "m"})},
                    coords={"time": observed.index, "station": ["A", "B", "C"]})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        result = pointsnow.assimilate_sites(forcing, deck, ds, members=16, seed=2, holdout=3, progress=False)
    return {"deck": deck, "forcing": forcing, "observed": observed, "ds": ds, "result": result}


def test_a_site_alone_gives_the_numbers_of_the_point_assimilation(network):
    deck, observed, result = network["deck"], network["observed"], network["result"]
    shifted = deck.forcing.copy()
    shifted["Ta"] = (shifted["Ta"] + np.float32(1.0)).astype(np.float32)
    for k, site in enumerate([deck.replace(snowDensity=450.0), deck.replace(snowDensity=300.0).with_forcing(shifted)]):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            alone = pointsnow.assimilate(site, observed, members=16, seed=2, holdout=3, progress=False)
        for column in ("mean", "p05", "p95"):
            np.testing.assert_array_equal(result.swe[column].values[:, k], alone.swe[column].to_numpy())
            np.testing.assert_array_equal(result.open_loop_depth[column].values[:, k],
                                          alone.open_loop_depth[column].to_numpy())
        scores = result.evaluation[result.evaluation["station"] == "AB"[k]].drop(columns="station")
        pd.testing.assert_frame_equal(scores, alone.evaluation)
    # The silent station: the open loop of the same members, posterior and open loop alike.
    np.testing.assert_array_equal(result.swe["mean"].values[:, 2], result.open_loop_swe["mean"].values[:, 2])
    assert list(result.sites["status"]) == ["ok"] * 3 and result.sites.loc["C", "observations"] == 0
    assert set(result.evaluation.columns) >= {"coverage_90", "inside_90", "crps_mm", "rmse_mm"}


def test_the_same_seed_gives_the_same_numbers_on_any_threads_and_chunks(network):
    again = pointsnow.assimilate_sites(network["forcing"], network["deck"], network["ds"], members=16, seed=2,
                                       holdout=3, threads=1, chunk_sites=1, progress=False)
    for name in ("swe", "depth", "open_loop_swe"):
        xr.testing.assert_identical(getattr(again, name), getattr(network["result"], name))


def test_the_output_is_cf_and_the_tools_read_it_without_a_word(network, tmp_path):
    path = tmp_path / "bands.nc"
    network["result"].to_netcdf(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with xr.open_dataset(path) as opened:
            ds = opened.load()
    assert ds.attrs["Conventions"] == "CF-1.8" and ds.attrs["featureType"] == "timeSeries"
    assert ds["swe_p05"].attrs["standard_name"] == "lwe_thickness_of_surface_snow_amount"
    assert list(ds["station_id"].values) == ["A", "B", "C"]
    np.testing.assert_array_equal(ds["swe_mean"].values, network["result"].swe["mean"].values.astype(np.float32))
    if shutil.which("cdo") and shutil.which("ncks"):
        for command in (["cdo", "-s", "sinfon", str(path)], ["ncks", "-m", str(path)]):
            done = subprocess.run(command, capture_output=True, text=True)
            assert done.returncode == 0 and done.stderr == "", (command, done.stderr)


def _twin(nx=3, ny=3, spacing=20.0):
    """A small twin network: the meadow's season at 9 stations 20 km apart
    whose true precipitation and temperature differ along smooth fields; all
    but the middle station report SWE every 5th day."""
    deck = _deck()
    n = nx * ny
    x = np.array([i * spacing for j in range(ny) for i in range(nx)])
    y = np.array([j * spacing for j in range(ny) for i in range(nx)])
    factor = np.exp(0.3 * np.sin(2 * np.pi * x / 240.0 + 0.5) * np.cos(2 * np.pi * y / 300.0))
    offset = np.sin(2 * np.pi * (x + 0.6 * y) / 260.0)
    ids = [f"S{k}" for k in range(n)]
    forcing = _stations(deck, [0.0] * n, [deck.params["snowDensity"]] * n, ids,
                        x=("station", x, {"units": "km"}), y=("station", y, {"units": "km"}))
    truth = {}
    for k in range(n):
        f = deck.forcing.copy()
        f["P"] = (f["P"] * np.float32(factor[k])).astype(np.float32)
        f["Ta"] = (f["Ta"] + np.float32(offset[k])).astype(np.float32)
        truth[ids[k]] = _daily(pointsnow.run(deck.with_forcing(f)).output["SWE(m)"])
    truth = pd.DataFrame(truth)
    silent = ids[n // 2]
    reported = truth.copy()
    reported.loc[:, :] = np.nan
    reported.iloc[::5] = truth.iloc[::5]
    reported[silent] = np.nan
    observed = xr.Dataset({"swe": (("time", "station"), reported.to_numpy(), {"units": "m"})},
                          coords={"time": truth.index, "station": ids})
    deterministic = _daily(pointsnow.run(deck).output["SWE(m)"])
    return deck, forcing, observed, truth, deterministic, silent


def test_a_silent_station_gains_from_its_neighbours():
    deck, forcing, observed, truth, deterministic, silent = _twin()
    runs = []
    for propagate in ({"length_km": 60}, None, {"length_km": 60}):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            runs.append(pointsnow.assimilate_sites(forcing, deck, observed, members=50, seed=1, propagate=propagate,
                                                   progress=False))

    def rmse(result):
        mean = pd.Series(result.swe["mean"].sel(station=list(truth.columns).index(silent)).values,
                         index=pd.DatetimeIndex(result.swe["time"].values))
        return float(np.sqrt(np.mean((_daily(mean) - truth[silent]) ** 2)))

    unperturbed = float(np.sqrt(np.mean((deterministic - truth[silent]) ** 2)))
    # On this twin 0.26 x the unperturbed run's; alone, the station has only the open loop's 0.97 x.
    assert rmse(runs[0]) < 0.5 * unperturbed
    assert rmse(runs[0]) < 0.5 * rmse(runs[1])
    xr.testing.assert_identical(runs[0].swe, runs[2].swe)  # the same seed, the same numbers


def _in_mm_labelled_m(ds):
    wrong = ds * 1000.0
    wrong["swe"].attrs["units"] = "m"
    return wrong


@pytest.mark.parametrize(
    "observed, change, expected",
    [
        (lambda ds: ds.assign_coords(station=["A", "B", "Z"]), {},
         'observed: station "Z" is not a station of the forcing'),
        (_in_mm_labelled_m, {}, "it looks like mm"),
        (None, {"method": "es-mda"}, "method: expected one of"),
        (None, {"propagate": {"length": 60}}, "propagate: unknown setting 'length'"),
        (None, {"propagate": {"length_km": -1}}, "propagate: length_km: expected a distance above 0 km"),
        (None, {"propagate": {"length_km": 60}}, "propagate: the forcing gives no place of its sites"),
        (None, {"holdout_sites": ["Q"]}, 'holdout_sites: station "Q" is not a station of the forcing'),
        (None, {"propagate": {"length_km": 60}, "client": object()}, "client: with propagate the network runs as one"),
    ],
)
def test_refusals_name_what_is_wrong(network, observed, change, expected):
    given = network["ds"] if observed is None else observed(network["ds"])
    with pytest.raises(InputError, match=expected.replace("(", r"\(")):
        pointsnow.assimilate_sites(network["forcing"], network["deck"], given, members=4, progress=False, **change)


def test_the_command_writes_the_bands(network, tmp_path):
    forcing, observed, output = tmp_path / "stations.nc", tmp_path / "observed.nc", tmp_path / "bands.nc"
    network["forcing"].to_netcdf(forcing)
    network["ds"].to_netcdf(observed)
    command = [sys.executable, "-m", "pointsnow", "assimilate-sites", str(forcing),
               str(EXAMPLES_DIR / "alpine_meadow" / "control.dat"), str(observed), str(output), "--members", "8",
               "--no-progress"]
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with xr.open_dataset(output) as written:
        assert "wrote 3 sites" in done.stdout and written["swe_mean"].shape[1] == 3
    refused = subprocess.run(command[:-4] + [str(forcing)] + command[-3:], capture_output=True, text=True)
    assert refused.returncode == 3 and "refusing" in refused.stderr, refused.stderr


def test_a_grid_assimilates_on_its_cells_alone_and_as_a_network(network, tmp_path):
    deck, observed = network["deck"], network["observed"]
    data = {name: (("time", "y", "x"), np.broadcast_to(deck.forcing[name].to_numpy()[:, None, None],
                                                       (len(deck.forcing), 2, 2)).copy(), {"units": unit})
            for name, unit in UNITS.items()}
    data["lat"] = ("y", [46.0, 46.2], {"standard_name": "latitude", "units": "degrees_north"})
    data["lon"] = ("x", [9.0, 9.2], {"standard_name": "longitude", "units": "degrees_east"})
    grid = xr.Dataset(data, coords={"time": deck.forcing.index, "y": [0, 1], "x": [0, 1]})
    values = np.full((len(observed), 2, 2), np.nan)
    values[:, 0, 0] = observed.to_numpy()
    cells = xr.Dataset({"swe": (("time", "y", "x"), values, {"units": "m"})}, coords={"time": observed.index})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        alone = pointsnow.assimilate_sites(grid, deck, cells, members=16, seed=2, holdout=3, progress=False)
        joined = pointsnow.assimilate_sites(grid, deck, cells, members=16, seed=2, propagate={"length_km": 40},
                                            progress=False)
        cell = pointsnow.assimilate(deck.replace(latitude=46.0), observed, members=16, seed=2, holdout=3,
                                    progress=False)
    assert alone.swe["mean"].dims == ("time", "y", "x")
    np.testing.assert_array_equal(alone.swe["mean"].values[:, 0, 0], cell.swe["mean"].to_numpy())
    assert np.isfinite(joined.swe["mean"].values).all() and list(joined.sites["observations"]) == [33, 0, 0, 0]
    alone.to_netcdf(tmp_path / "grid.nc")
    with xr.open_dataset(tmp_path / "grid.nc") as written:
        assert written["swe_p50"].dims == ("time_end", "y", "x")


def test_on_a_dask_cluster_the_chunks_give_the_same_numbers(network, tmp_path):
    distributed = pytest.importorskip("distributed")
    forcing = tmp_path / "stations.nc"
    network["forcing"].to_netcdf(forcing)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        remote = pointsnow.assimilate_sites(forcing, network["deck"], network["ds"], members=16, seed=2, holdout=3,
                                            chunk_sites=2, client=client, progress=False)
    for name in ("swe", "depth", "open_loop_swe"):
        xr.testing.assert_identical(getattr(remote, name), getattr(network["result"], name))
    pd.testing.assert_frame_equal(remote.evaluation, network["result"].evaluation)
