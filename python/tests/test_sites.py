"""Many sites from CF NetCDF: each station's results are pointsnow's bits for
that station's text deck; units converted by UDUNITS; CF output; refusals."""

import importlib.util
import os
import shutil
import subprocess
import sys
import warnings
import zlib

import numpy as np
import pandas as pd
import pytest

from conftest import EXAMPLES_DIR, assert_same_bits, run_pointsnow

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import pointsnow  # noqa: E402
from pointsnow import _sites as sites  # noqa: E402
from pointsnow._depth import snow_depth  # noqa: E402

STEPS = 4000  # hours of the example season: snow comes and goes
#: Stations: latitude, slope, aspect, snowDensity, canopyCover, a shift of the air temperature (C).
STATIONS = [
    (46.8, 0.0, 0.0, 450.0, 0.8, 0.0),
    (39.25, 25.0, 180.0, 300.0, 0.3, -1.5),
    (61.5, 10.0, 45.5, 520.0, 0.0, 1.25),
    (52.125, 35.0, 300.0, 380.0, 0.55, -3.0),
]
# (time, station) variables in the model's units: CF standard name (or none), name, unit, record item.
MODEL_UNIT_VARIABLES = [
    ("air_temperature", "Ta", "degC", 0),
    ("lwe_precipitation_rate", "P", "m h-1", 1),
    ("wind_speed", "V", "m s-1", 2),
    ("relative_humidity", "RH", "1", 3),
    (None, "diurnalRange", "degC", 4),
    ("surface_downwelling_shortwave_flux_in_air", "QsiObs", "kJ m-2 h-1", 5),
    ("surface_net_downward_radiative_flux", "QnetOb", "kJ m-2 h-1", 6),
    (None, "QgObs", "kJ m-2 h-1", 7),
    ("surface_downwelling_longwave_flux_in_air", "QliObs", "kJ m-2 h-1", 8),
]


def _base_records():
    lines = (EXAMPLES_DIR / "conifer_forest" / "forcing.dat").read_text().splitlines()
    header = lines[:2]
    records = np.array([[np.float32(v) for v in line.split()] for line in lines[2 : 2 + STEPS]], dtype=np.float32)
    return header, records


def _station_records(records, shift):
    out = records.copy()
    out[:, 0] = (out[:, 0] + np.float32(shift)).astype(np.float32)
    return out


@pytest.fixture(scope="module")
def stations(tmp_path_factory):
    """Text decks of the stations, their pointsnow outputs, and a station file in the model's units."""
    root = tmp_path_factory.mktemp("stations")
    header, records = _base_records()
    base = root / "base"
    shutil.copytree(EXAMPLES_DIR / "conifer_forest", base)
    param = (base / "param.dat").read_text().split()
    site = (base / "site.dat").read_text().split()
    outputs = []
    per_station = []
    for n, (lat, slope, aspect, density, cover, shift) in enumerate(STATIONS):
        folder = root / f"station{n}"
        shutil.copytree(base, folder)
        values = _station_records(records, shift)
        text = "\n".join(header) + "\n" + "\n".join(" ".join(str(v) for v in row) for row in values) + "\n"
        (folder / "forcing.dat").write_text(text)
        p = list(param)
        p[6] = repr(density)
        (folder / "param.dat").write_text(" ".join(p) + "\n")
        s = list(site[:9])
        s[4] = repr(cover)
        (folder / "site.dat").write_text(" ".join(s) + f"\n{slope!r} {aspect!r} {lat!r}\n")
        result = run_pointsnow(folder)
        assert result.status == 0, result.err
        outputs.append(result.output_values())
        per_station.append(values)
    forcing = np.stack(per_station, axis=1)  # time x station x 9
    first = header[0].split()
    start = pd.Timestamp(int(first[2]), int(first[0]), int(first[1])) + pd.Timedelta(hours=float(first[3]))
    times = pd.date_range(start, periods=STEPS, freq="h")
    data_vars = {}
    for standard, name, unit, item in MODEL_UNIT_VARIABLES:
        attrs = {"units": unit}
        if standard:
            attrs["standard_name"] = standard
        data_vars[name] = (("time", "station"), forcing[:, :, item], attrs)
    array = np.array(STATIONS)
    data_vars["lat"] = (("station",), array[:, 0], {"standard_name": "latitude", "units": "degrees_north"})
    data_vars["lon"] = (("station",), np.array([-110.0, -105.5, 20.0, 8.25]), {"standard_name": "longitude", "units": "degrees_east"})
    data_vars["slope"] = (("station",), array[:, 1].astype(np.float32), {"units": "degree"})
    data_vars["aspect"] = (("station",), array[:, 2], {"units": "degree"})
    data_vars["snowDensity"] = (("station",), array[:, 3], {"units": "kg m-3"})
    data_vars["canopyCover"] = (("station",), array[:, 4].astype(np.float32), {"units": "1"})
    data_vars["station_name"] = (("station",), np.array([f"st{n}" for n in range(len(STATIONS))]), {"cf_role": "timeseries_id"})
    dataset = xr.Dataset(data_vars, coords={"time": times}, attrs={"featureType": "timeSeries", "Conventions": "CF-1.8"})
    path = root / "stations.nc"
    dataset.to_netcdf(path)
    return {"root": root, "base": base / "control.dat", "file": path, "dataset": dataset, "outputs": outputs,
            "forcing": forcing, "times": times}


def test_each_station_is_pointsnow_on_its_text_deck(stations, tmp_path):
    out = tmp_path / "sites.nc"
    summary = pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=3, threads=2)
    assert list(summary["status"]) == ["ok"] * len(STATIONS)
    assert list(summary["station_id"]) == [f"st{n}" for n in range(len(STATIONS))]
    with xr.open_dataset(out) as result:
        for n, expected in enumerate(stations["outputs"]):
            assert expected.shape[0] == STEPS
            assert expected[:, 17].max() > 0.01  # snow came
            for name, column in (("SWE", 18), ("Ts", 31), ("Melt", 26), ("SWEc", 57), ("MassError", 67)):
                assert_same_bits(result[name].values[:, n], expected[:, column - 1])
            assert_same_bits(result["depth"].values[:, n], snow_depth(expected[:, 17], STATIONS[n][3]))
            # The peak of the daily values (the last step of each day).
            ends = stations["times"] + pd.Timedelta(hours=1)
            daily = pd.Series(expected[:, 17], index=ends).groupby(ends.date).last()
            assert result["peak_swe"].values[n] == np.float32(daily.max())


def test_output_follows_cf(stations, tmp_path):
    out = tmp_path / "sites.nc"
    pointsnow.run_sites(stations["file"], stations["base"], out)
    with xr.open_dataset(out) as result:
        assert result.attrs["Conventions"] == "CF-1.8"
        assert result.attrs["featureType"] == "timeSeries"
        history = result.attrs["history"]
        assert f"pointsnow {pointsnow.__version__}" in history
        for name in ("stations.nc", "control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"):
            assert f"{name} sha256:" in history
        assert result["time"].dtype.kind == "M"
        # The states' time coordinate is the end of each step; that of the rates its middle.
        assert result["time_end"].values[0] == np.datetime64(stations["times"][0] + pd.Timedelta(hours=1))
        assert result["time"].values[0] == np.datetime64(stations["times"][0] + pd.Timedelta(minutes=30))
        assert result["SWE"].attrs["standard_name"] == "lwe_thickness_of_surface_snow_amount"
        assert result["SWE"].attrs["units"] == "m"
        assert result["depth"].attrs["standard_name"] == "surface_snow_thickness"
        assert result["Ts"].attrs["units"] == "degC"
        assert result["Melt"].attrs["units"] == "m h-1"
        assert all("long_name" in result[v].attrs for v in result.variables if v != "time")
        assert set(sites.DEFAULT_OUTPUTS) <= set(result.data_vars)
        assert result["lat"].attrs["standard_name"] == "latitude"
        assert list(result["station_id"].values) == [f"st{n}" for n in range(len(STATIONS))]
        for name in ("status", "peak_swe", "melt_out_date"):
            assert result[name].dims == ("station",)
        assert "site_messages" in result["status"].attrs  # the texts of a NetCDF output
    for v in ("m h-1", "degC", "kJ m-2 h-1"):
        assert pointsnow._units.understood(v)


def test_converted_units_within_a_millimetre(stations, tmp_path):
    data = stations["dataset"].copy()
    converted = data.drop_vars(["Ta", "P", "V", "RH", "QsiObs", "QliObs"])
    forcing = stations["forcing"].astype(np.float64)
    converted["Tair"] = (("time", "station"), forcing[:, :, 0] + 273.15, {"units": "K", "standard_name": "air_temperature"})
    converted["precip"] = (("time", "station"), forcing[:, :, 1] * 1000.0 / 3600.0, {"units": "kg m-2 s-1", "standard_name": "precipitation_flux"})
    converted["Wind"] = (("time", "station"), forcing[:, :, 2] * 3.6, {"units": "km h-1"})
    converted["hum"] = (("time", "station"), forcing[:, :, 3] * 100.0, {"units": "%", "standard_name": "relative_humidity"})
    converted["sw"] = (("time", "station"), forcing[:, :, 5] / 3.6, {"units": "W m-2", "standard_name": "surface_downwelling_shortwave_flux_in_air"})
    converted["lw"] = (("time", "station"), forcing[:, :, 8] / 3.6, {"units": "W m-2", "standard_name": "surface_downwelling_longwave_flux_in_air"})
    path = tmp_path / "converted.nc"
    converted.to_netcdf(path)
    result = pointsnow.run_sites(path, stations["base"])  # in memory
    for n, expected in enumerate(stations["outputs"]):
        rmse = float(np.sqrt(np.mean((result["SWE"].values[:, n].astype(np.float64) - expected[:, 17]) ** 2)))
        assert rmse < 0.001, f"station {n}: RMSE {rmse * 1000:.3f} mm"


def test_dataset_in_memory_and_masked_stations(stations, tmp_path):
    data = stations["dataset"].copy(deep=True)
    data["Ta"][:, 1] = np.nan  # no forcing at all: skipped
    values = data["V"].values.copy()
    values[40, 2] = np.nan  # one gap: failed, with the time
    data["V"] = (("time", "station"), values, data["V"].attrs)
    result = pointsnow.run_sites(data, stations["base"], chunk_sites=2)
    status = result["status"].values
    assert list(status) == [0, 3, 2, 0]
    message = str(result["message"].values[2])
    assert "V" in message and "time 41" in message
    assert np.isnan(result["SWE"].values[:, 1]).all()
    assert_same_bits(result["SWE"].values[:, 3], stations["outputs"][3][:, 17])


@pytest.mark.parametrize(
    "change, expected",
    [
        (lambda d: d.assign(Ta=d["Ta"].assign_attrs(units="m")), 'units "m" cannot be converted to "degC"'),
        (lambda d: d.assign(Ta=d["Ta"].assign_attrs(units="blargh")), "not units UDUNITS-2 can read"),
        (lambda d: d.assign(Ta=d["Ta"].assign_attrs(units="C")), "C is the coulomb: degrees Celsius are degC"),
        (lambda d: d.drop_vars("QliObs"), "incoming longwave"),
        (lambda d: d.assign(V=(("station", "time"), d["V"].values.T, {"units": "m s-1"})), None),
    ],
)
def test_refusals_before_anything_runs(stations, tmp_path, change, expected):
    data = change(stations["dataset"])
    if expected is None:  # another order of the same dims is the same variable
        result = pointsnow.run_sites(data, stations["base"])
        assert_same_bits(result["SWE"].values[:, 0], stations["outputs"][0][:, 17])
        return
    with pytest.raises(pointsnow.InputError, match=expected):
        pointsnow.run_sites(data, stations["base"], tmp_path / "never.nc")
    assert not list(tmp_path.iterdir())


def test_unknown_names_are_refused_with_a_suggestion(stations, tmp_path):
    with pytest.raises(pointsnow.InputError, match='did you mean "QsiObs"'):
        pointsnow.run_sites(stations["file"], stations["base"], variables={"Qsiobs": "QsiObs"})
    with pytest.raises(pointsnow.InputError, match='did you mean "Ta"'):
        pointsnow.run_sites(stations["file"], stations["base"], variables={"Ta": "Tb"})
    with pytest.raises(pointsnow.InputError, match='did you mean "SWE"'):
        pointsnow.run_sites(stations["file"], stations["base"], output_variables=["SWF"])
    misspelt = stations["dataset"].assign(snowDensty=("station", np.full(stations["dataset"].sizes["station"], 300.0)))
    with pytest.raises(pointsnow.InputError, match='variable snowDensty .*did you mean "snowDensity"'):
        pointsnow.run_sites(misspelt, stations["base"])
    # Coordinates spelt out are no misspelt values: latitude and longitude
    # with no standard_name are the sites' own.
    spelt = stations["dataset"].rename({"lat": "latitude", "lon": "longitude"})
    for name in ("latitude", "longitude"):
        spelt[name].attrs.pop("standard_name")
    result = pointsnow.run_sites(spelt, stations["base"], solar_time=True)
    expected = pointsnow.run_sites(stations["dataset"], stations["base"], solar_time=True)
    assert_same_bits(result["SWE"].values, expected["SWE"].values)
    with pytest.raises(pointsnow.InputError, match="threads: expected a number of threads from 1 to 1024"):
        pointsnow.run_sites(stations["file"], stations["base"], threads=0)
    with pytest.raises(pointsnow.InputError, match="chunk_sites: expected a number of sites from 1"):
        pointsnow.run_sites(stations["file"], stations["base"], chunk_sites=0.5)


def test_an_output_that_is_an_input_is_refused(stations):
    before = stations["file"].read_bytes()
    with pytest.raises(pointsnow.OutputError, match="is the forcing: refusing to overwrite an input"):
        pointsnow.run_sites(stations["file"], stations["base"], stations["file"])
    link = stations["root"] / "link.nc"
    os.link(stations["file"], link)
    with pytest.raises(pointsnow.OutputError, match="is the forcing"):
        pointsnow.run_sites(stations["file"], stations["base"], link)
    link.unlink()
    with pytest.raises(pointsnow.OutputError, match="is the param file"):
        pointsnow.run_sites(stations["file"], stations["base"], stations["base"].parent / "param.dat")
    assert stations["file"].read_bytes() == before


def test_zarr_output_and_restart(stations, tmp_path):
    pytest.importorskip("zarr")
    out = tmp_path / "sites.zarr"
    pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=1)
    with xr.open_zarr(out) as result:
        for n, expected in enumerate(stations["outputs"]):
            assert_same_bits(result["SWE"].values[:, n], expected[:, 17])
        assert result.attrs["Conventions"] == "CF-1.8"


def test_an_interrupted_zarr_run_started_again_runs_only_the_chunks_not_written(stations, tmp_path, monkeypatch):
    pytest.importorskip("zarr")
    out = tmp_path / "sites.zarr"
    real = sites._prepare_chunk
    ran = []

    def interrupted(plan, index, forcing=None):
        if len(ran) == 3:  # the first chunk is written, the next two were running
            raise KeyboardInterrupt
        ran.append(index)
        return real(plan, index, forcing)

    monkeypatch.setattr(sites, "_prepare_chunk", interrupted)
    with pytest.raises(KeyboardInterrupt) as stop:
        pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=1)
    assert not out.exists()  # nothing claims to be whole
    # What finished is kept: the summary of the sites whose chunks were written.
    assert isinstance(stop.value, pointsnow.Interrupted)
    partial = stop.value.partial
    assert list(partial.index) == [0] and list(partial["status"]) == ["ok"]
    ran.clear()
    monkeypatch.setattr(sites, "_prepare_chunk", lambda plan, index, forcing=None: (ran.append(index), real(plan, index, forcing))[1])
    pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=1)
    assert ran == [1, 2, 3]  # the chunks that were running when the run stopped run again
    with xr.open_zarr(out) as result:
        for n, expected in enumerate(stations["outputs"]):
            assert_same_bits(result["SWE"].values[:, n], expected[:, 17])


def test_a_file_stored_one_time_step_to_a_chunk_is_read_once_through_a_scratch_copy(stations, tmp_path, monkeypatch):
    # An unlimited time stores each step of every station as one chunk:
    # reading a chunk of sites would read the whole file each time.
    path = tmp_path / "by_time.nc"
    stations["dataset"].to_netcdf(path, unlimited_dims=["time"])
    with xr.open_dataset(path) as check:
        assert check["Ta"].encoding["chunksizes"] == (1, len(STATIONS))
    staged = []
    real = sites._SiteForcing.stage
    monkeypatch.setattr(sites._SiteForcing, "stage", lambda self, *a: (staged.append(True), real(self, *a))[1])
    out = tmp_path / "out" / "sites.nc"
    out.parent.mkdir()
    summary = pointsnow.run_sites(path, stations["base"], out, chunk_sites=1)
    assert staged and list(summary["status"]) == ["ok"] * len(STATIONS)
    assert [p.name for p in out.parent.iterdir()] == ["sites.nc"]  # the scratch copy is gone
    with xr.open_dataset(out) as result:
        for n, expected in enumerate(stations["outputs"]):
            assert_same_bits(result["SWE"].values[:, n], expected[:, 17])
            assert_same_bits(result["Ts"].values[:, n], expected[:, 30])


def test_ctrl_c_does_not_wait_for_the_chunks_running(stations, tmp_path):
    # Sites of 150 seasons each, four to a chunk on one thread: a chunk takes
    # seconds, and SIGINT must end the command within one.
    import signal
    import subprocess
    import sys
    import time

    data = stations["dataset"]
    repeats = 150
    long = xr.concat([data.drop_vars("time")] * repeats, dim="time", data_vars="minimal")
    long = long.assign_coords(time=pd.date_range(stations["times"][0], periods=STEPS * repeats, freq="h"))
    for name in data.data_vars:
        long[name].attrs = data[name].attrs
    path = tmp_path / "long.nc"
    long.to_netcdf(path)
    out = tmp_path / "out.nc"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-m", "pointsnow", "sites", str(path), str(stations["base"]), str(out),
                              "--threads", "1", "--chunk-sites", "4", "--no-progress"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(2.5)
    assert child.poll() is None, "the run ended before the signal: make it longer"
    sent = time.perf_counter()
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=60)
    seconds = time.perf_counter() - sent
    assert child.returncode == 130, err
    assert "interrupted" in err
    assert seconds < 1.0
    assert not out.exists()


def test_a_failed_netcdf_run_leaves_no_output(stations, tmp_path, monkeypatch):
    def broken(plan, prepared, control=None):
        raise RuntimeError("disk gone")

    monkeypatch.setattr(sites, "_finish_chunk", broken)
    with pytest.raises(RuntimeError):
        pointsnow.run_sites(stations["file"], stations["base"], tmp_path / "out.nc")
    assert list(tmp_path.iterdir()) == []


def test_the_command_line(stations, tmp_path, capsys):
    from pointsnow.__main__ import main

    out = tmp_path / "cli.nc"
    assert main(["sites", str(stations["file"]), str(stations["base"]), str(out), "--no-progress", "--threads", "2"]) == 0
    assert f"wrote {len(STATIONS)} sites" in capsys.readouterr().out
    with xr.open_dataset(out) as result:
        assert_same_bits(result["SWE"].values[:, 1], stations["outputs"][1][:, 17])
    bad = stations["dataset"].copy(deep=True)
    bad["snowDensity"][0] = -1.0
    bad.to_netcdf(tmp_path / "bad.nc")
    assert main(["sites", str(tmp_path / "bad.nc"), str(stations["base"]), str(tmp_path / "bad_out.nc"), "--no-progress"]) == 1
    assert "3 ok, 1 failed" in capsys.readouterr().out
    assert main(["sites", str(stations["file"]), str(stations["base"]), str(out), "--variable", "Tair=Ta"]) == 2
    assert 'unknown quantity Tair (did you mean "Ta"?)' in capsys.readouterr().err


def test_a_dask_cluster_with_a_worker_killed(stations, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    pytest.importorskip("zarr")
    import signal
    import time

    from distributed import Client, LocalCluster

    out = tmp_path / "cluster.zarr"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=40,
                      worker_class=distributed.Nanny) as cluster, Client(cluster) as client:
        killed = []

        def kill_one():
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not killed:
                busy = [a for a, keys in client.processing().items() if keys]
                if busy:
                    pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)
                time.sleep(0.005)

        import threading

        killer = threading.Thread(target=kill_one)
        killer.start()
        summary = pointsnow.run_sites(stations["file"], stations["base"], out, client=client, chunk_sites=1)
        killer.join()
        assert killed, "no worker was busy to be killed"
        assert list(summary["status"]) == ["ok"] * len(STATIONS)
        with xr.open_zarr(out) as result:
            for n, expected in enumerate(stations["outputs"]):
                assert_same_bits(result["SWE"].values[:, n], expected[:, 17])
        # NetCDF through one writer: the chunks come back to the caller.
        nc = tmp_path / "cluster.nc"
        pointsnow.run_sites(stations["file"], stations["base"], nc, client=client, chunk_sites=3)
        with xr.open_dataset(nc) as result:
            assert_same_bits(result["SWE"].values[:, 3], stations["outputs"][3][:, 17])
        # ... which takes up the chunks an interrupted run wrote, as a run on this machine does.
        resumed = tmp_path / "resumed.nc"
        _written_chunks(monkeypatch, 2)
        with pytest.raises(KeyboardInterrupt):
            pointsnow.run_sites(stations["file"], stations["base"], resumed, chunk_sites=1)
        monkeypatch.undo()
        tasks = []
        real_map = client.map
        monkeypatch.setattr(client, "map", lambda task, *lists, **options: (tasks.extend(lists[1]), real_map(task, *lists, **options))[1])
        pointsnow.run_sites(stations["file"], stations["base"], resumed, client=client, chunk_sites=1)
        assert sorted(tasks) == [2, 3]
        with xr.open_dataset(resumed) as result:
            for n, expected in enumerate(stations["outputs"]):
                assert_same_bits(result["SWE"].values[:, n], expected[:, 17])


def test_tasks_on_worker_threads_print_no_hdf5_diagnostics(stations, tmp_path, capfd):
    # HDF5 reports the optional attributes netCDF looks for on every thread
    # but the one netCDF set up: a worker's tasks must not fill the terminal.
    pytest.importorskip("distributed")
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None,
                      silence_logs=40) as cluster, Client(cluster) as client:
        summary = pointsnow.run_sites(stations["file"], stations["base"], tmp_path / "out.nc", client=client,
                                      chunk_sites=1, progress=False)
    assert list(summary["status"]) == ["ok"] * len(STATIONS)
    assert "HDF5-DIAG" not in capfd.readouterr().err


def test_a_grid_of_cells_with_a_mask(stations, tmp_path):
    data = stations["dataset"]
    grid = xr.Dataset(attrs={"Conventions": "CF-1.8"})
    for name in [v for v in data.data_vars if data[v].dims == ("time", "station")]:
        grid[name] = (("time", "y", "x"), data[name].values.reshape(STEPS, 2, 2), data[name].attrs)
    for name in ("lat", "lon", "slope", "aspect", "snowDensity", "canopyCover"):
        grid[name] = (("y", "x"), data[name].values.reshape(2, 2), data[name].attrs)
    grid["land_mask"] = (("y", "x"), np.array([[1, 1], [0, 1]], dtype=np.int8), {"standard_name": "land_binary_mask"})
    grid = grid.assign_coords(time=data["time"], y=("y", [10.0, 20.0]), x=("x", [5.0, 6.0]))
    path = tmp_path / "grid.nc"
    grid.to_netcdf(path)
    out = tmp_path / "grid_out.nc"
    summary = pointsnow.run_sites(path, stations["base"], out, chunk_sites=2)
    assert list(summary["status"]) == ["ok", "ok", "skipped", "ok"]
    with xr.open_dataset(out) as result:
        assert result["SWE"].dims == ("time_end", "y", "x")
        assert "featureType" not in result.attrs
        for n in (0, 1, 3):
            assert_same_bits(result["SWE"].values[:, n // 2, n % 2], stations["outputs"][n][:, 17])
        assert np.isnan(result["SWE"].values[:, 1, 0]).all()
        assert "masked" in pointsnow.site_summary(out)["message"].iloc[2]
    if importlib.util.find_spec("zarr"):  # a grid into a Zarr store, row by row
        store = tmp_path / "grid.zarr"
        pointsnow.run_sites(path, stations["base"], store, chunk_sites=2)
        with xr.open_zarr(store) as result:
            assert result["SWE"].dims == ("time_end", "y", "x")
            assert_same_bits(result["SWE"].values[:, 1, 1], stations["outputs"][3][:, 17])
            assert list(result["status"].values.reshape(-1)) == [0, 0, 3, 0]


def test_solar_time_from_longitude(stations, tmp_path):
    """A site at 105.5 W runs on a clock 7 hours behind the file's: the deck whose header starts 7 hours earlier."""
    folder = tmp_path / "local"
    shutil.copytree(stations["root"] / "station1", folder)
    lines = (folder / "forcing.dat").read_text().splitlines()
    first = lines[0].split()
    start = pd.Timestamp(int(first[2]), int(first[0]), int(first[1])) + pd.Timedelta(hours=float(first[3]) - 6)
    lines[0] = " ".join([str(start.month), str(start.day), str(start.year), str(start.hour)] + first[4:])
    (folder / "forcing.dat").write_text("\n".join(lines) + "\n")
    expected = run_pointsnow(folder).output_values()
    data = stations["dataset"].copy()
    data["lon"] = data["lon"].copy(data=np.array([-110.0, -90.0, 20.0, 8.25]))  # 90 W: 6 hours behind
    result = pointsnow.run_sites(data, stations["base"], solar_time=True)
    assert_same_bits(result["SWE"].values[:, 1], expected[:, 17])
    assert result["time_end"].values[0] == np.datetime64(stations["times"][0] + pd.Timedelta(hours=1))  # still the file's time


def test_humidity_from_specific_humidity_or_dew_point(stations):
    data = stations["dataset"]
    forcing = stations["forcing"].astype(np.float64)
    pressure = 88500.0  # the base site's pressure, Pa
    celsius = forcing[:, :, 0]
    saturation = np.vectorize(lambda t: float(pointsnow._core.svp_water(float(t))))(celsius)
    vapour = forcing[:, :, 3] * saturation
    specific = 0.622 * vapour / (pressure - 0.378 * vapour)
    moist = data.drop_vars("RH").assign(
        q=(("time", "station"), specific, {"units": "kg kg-1", "standard_name": "specific_humidity"}),
        ps=(("time", "station"), np.full(specific.shape, pressure / 100.0), {"units": "hPa", "standard_name": "surface_air_pressure"}))
    result = pointsnow.run_sites(moist, stations["base"])
    for n, expected in enumerate(stations["outputs"]):
        rmse = float(np.sqrt(np.mean((result["SWE"].values[:, n].astype(np.float64) - expected[:, 17]) ** 2)))
        assert rmse < 0.001
    # Air at its dew point is saturated.
    dew = data.drop_vars("RH").assign(Td=data["Ta"].assign_attrs(standard_name="dew_point_temperature"))
    saturated = pointsnow.run_sites(dew, stations["base"], output_variables=["RH"])
    assert (saturated["RH"].values == np.float32(1.0)).all()


def test_rmse_against_observations_in_the_file(stations, tmp_path):
    expected = stations["outputs"][0][:, 17].astype(np.float64)
    observed = np.full((STEPS, len(STATIONS)), np.nan)
    observed[:, 0] = (expected + 0.01) * 1000.0  # kg m-2, 10 mm above the model
    data = stations["dataset"].assign(
        swe_obs=(("time", "station"), observed, {"units": "kg m-2", "standard_name": "surface_snow_amount"}))
    out = tmp_path / "observed.nc"
    summary = pointsnow.run_sites(data, stations["base"], out)
    assert summary["swe_rmse"].iloc[0] == pytest.approx(10.0, abs=1e-4)
    assert summary["swe_bias"].iloc[0] == pytest.approx(-10.0, abs=1e-4)
    assert summary["days_compared"].iloc[0] > 100
    assert np.isnan(summary["swe_rmse"].iloc[1]) and summary["days_compared"].iloc[1] == 0
    # The comparison of pointsnow-ensemble on the station's own deck, with the same days.
    ends = stations["times"] + pd.Timedelta(hours=1)
    daily = pd.Series(observed[:, 0] / 1000.0, index=ends).groupby(ends.normalize()).last()
    deck = pointsnow.read_deck(stations["root"] / "station0" / "control.dat")
    ensemble = pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["s0"]}), observed=daily)
    assert summary["days_compared"].iloc[0] == ensemble["days_compared"].iloc[0]
    assert summary["swe_rmse"].iloc[0] == pytest.approx(ensemble["swe_rmse_mm"].iloc[0], rel=1e-12)
    assert summary["swe_bias"].iloc[0] == pytest.approx(ensemble["swe_bias_mm"].iloc[0], rel=1e-12)


def test_per_site_values_the_model_refuses_fail_that_site_alone(stations):
    data = stations["dataset"].copy(deep=True)
    data["snowDensity"][1] = -5.0
    data["radiationOption"] = (("station",), np.array([1.0, 1.0, np.nan, 1.0]))  # whole numbers stored as reals
    result = pointsnow.run_sites(data, stations["base"], chunk_sites=3)
    assert list(result["status"].values) == [0, 2, 0, 0]
    assert "changed by the dataset, site:2: snowDensity (item 7) = -5 is not possible: expected above 0 and below 917 kg/m3" in str(result["message"].values[1])
    data["radiationOption"] = (("station",), np.array([1.0, 1.5, np.nan, 1.0]))
    with pytest.raises(pointsnow.InputError, match="radiationOption, site 2: expected an integer, found 1.5"):
        pointsnow.run_sites(data, stations["base"])


def test_seldom_values_are_the_site_s_warning(stations):
    data = stations["dataset"].copy(deep=True)
    data["V"][3, 1] = 45.0  # a wind that is possible but seldom
    result = pointsnow.run_sites(data, stations["base"])
    assert list(result["status"].values) == [0] * len(STATIONS)
    warning = str(result["warning"].values[1])
    assert warning.startswith("the dataset, site:2: V (item 3): 1 record with a value possible but seldom") and "(45)" in warning
    assert str(result["warning"].values[0]) == ""


def test_a_progress_bar_when_asked(stations, tmp_path, capsys):
    pytest.importorskip("tqdm")
    pointsnow.run_sites(stations["file"], stations["base"], tmp_path / "p.nc", chunk_sites=2, progress=True)
    assert "pointsnow sites" in capsys.readouterr().err
    pointsnow.run_sites(stations["file"], stations["base"], tmp_path / "q.nc", chunk_sites=2)  # not a terminal: none
    assert capsys.readouterr().err == ""


def test_a_zarr_store_in_and_times_that_end_their_steps(stations, tmp_path):
    pytest.importorskip("zarr")
    store = tmp_path / "stations.zarr"
    data = stations["dataset"]
    data.assign_coords(time=data["time"] + np.timedelta64(1, "h")).to_zarr(store)
    result = pointsnow.run_sites(store, stations["base"], tmp_path / "out.nc", forcing_time="end")
    assert list(result["status"]) == ["ok"] * len(STATIONS)
    with xr.open_dataset(tmp_path / "out.nc") as out:
        assert_same_bits(out["SWE"].values[:, 2], stations["outputs"][2][:, 17])
        assert out["time_end"].values[0] == np.datetime64(stations["times"][0] + pd.Timedelta(hours=1))
        assert "stations.zarr sha256:" in out.attrs["history"]


def test_a_calendar_the_clock_cannot_count_is_refused(stations, tmp_path):
    data = stations["dataset"].isel(time=slice(0, 48))
    path = tmp_path / "noleap.nc"
    data.to_netcdf(path, encoding={"time": {"calendar": "noleap", "units": "hours since 2021-10-01"}})
    with pytest.raises(pointsnow.InputError, match='times in "noleap" cannot be read'):
        pointsnow.run_sites(path, stations["base"], tmp_path / "out.nc")


def test_a_restart_with_other_choices_starts_afresh(stations, tmp_path, monkeypatch):
    pytest.importorskip("zarr")
    out = tmp_path / "sites.zarr"
    real = sites._prepare_chunk
    ran = []

    def interrupted(plan, index, forcing=None):
        if len(ran) == 3:
            raise KeyboardInterrupt
        ran.append(index)
        return real(plan, index, forcing)

    monkeypatch.setattr(sites, "_prepare_chunk", interrupted)
    with pytest.raises(KeyboardInterrupt):
        pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=1)
    ran.clear()
    monkeypatch.setattr(sites, "_prepare_chunk", lambda plan, index, forcing=None: (ran.append(index), real(plan, index, forcing))[1])
    base = pointsnow.read_deck(stations["base"]).replace(snowDensity=300)  # another base deck: nothing is kept
    with pytest.warns(RuntimeWarning, match="sites.zarr.partial\" was written with other inputs or choices: starting afresh"):
        pointsnow.run_sites(stations["file"], base, out, chunk_sites=1)
    assert ran == [0, 1, 2, 3]


_NETCDF_WRITE = sites._NetcdfWriter.write


def _written_chunks(monkeypatch, stop_after=None, stop=KeyboardInterrupt):
    """The chunks each run writes into a NetCDF output; with `stop_after`,
    `stop` is raised in place of the chunk after that many."""
    real = _NETCDF_WRITE
    written = []

    def write(self, index, chunk, data, summary):
        if stop_after is not None and len(written) == stop_after:
            raise stop("disk gone" if stop is RuntimeError else None)
        real(self, index, chunk, data, summary)
        written.append(index)

    monkeypatch.setattr(sites._NetcdfWriter, "write", write)
    return written


def _assert_same_output(path, expected_path):
    """Two outputs hold the same variables, attributes and values (all but the time in the history)."""
    import netCDF4

    with xr.open_dataset(path) as got, xr.open_dataset(expected_path) as expected:
        xr.testing.assert_identical(got.assign_attrs(history=""), expected.assign_attrs(history=""))
        for name in expected.data_vars:
            if expected[name].dtype.kind == "f":
                assert_same_bits(got[name].values, expected[name].values)
    with netCDF4.Dataset(path) as got, netCDF4.Dataset(expected_path) as expected:
        assert got.ncattrs() == expected.ncattrs()  # no bookkeeping of the restart is left


@pytest.mark.parametrize("stop", ["ctrl-c", "error", "killed"])
def test_an_interrupted_netcdf_run_started_again_runs_only_the_chunks_not_written(stations, tmp_path, monkeypatch, stop):
    whole = tmp_path / "whole.nc"
    pointsnow.run_sites(stations["file"], stations["base"], whole, chunk_sites=1)
    out = tmp_path / "sites.nc"
    if stop == "killed":  # the process dies just after its second chunk is on disk
        script = ("import os, signal, sys\nimport pointsnow\nfrom pointsnow import _sites as sites\nreal = sites._NetcdfWriter.write\n"
                  "def write(self, *args):\n    real(self, *args)\n"
                  "    if len(self.done) == 2: os.kill(os.getpid(), signal.SIGKILL)\n"
                  "sites._NetcdfWriter.write = write\npointsnow.run_sites(*sys.argv[1:4], chunk_sites=1)\n")
        done = subprocess.run([sys.executable, "-c", script, str(stations["file"]), str(stations["base"]), str(out)],
                              env=os.environ, capture_output=True, text=True)
        assert done.returncode == -9, done.stderr
    else:
        _written_chunks(monkeypatch, 2, KeyboardInterrupt if stop == "ctrl-c" else RuntimeError)
        with pytest.raises(KeyboardInterrupt if stop == "ctrl-c" else RuntimeError):
            pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=1)
    assert not out.exists()  # nothing claims to be whole
    # A killed run leaves its lock file, which no process holds any more.
    left = ["sites.nc.lock"] if stop == "killed" else []
    assert sorted(p.name for p in tmp_path.iterdir()) == left + ["sites.nc.partial", "whole.nc"]
    written = _written_chunks(monkeypatch)
    pointsnow.run_sites(stations["file"], stations["base"], out, chunk_sites=1)
    assert sorted(written) == [2, 3]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sites.nc", "whole.nc"]
    _assert_same_output(out, whole)


def _edited_with_its_time_put_back(forcing, scratch):
    # One value changed in place (a longitude, which the runs here do not
    # use), the file's size and times as they were: only its content tells
    # the runs apart.
    import netCDF4

    before = forcing.stat()
    with netCDF4.Dataset(forcing, "a") as f:
        f["lon"][0] = f["lon"][0] + 1.0
    os.utime(forcing, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert forcing.stat().st_size == before.st_size


def _values_lost(forcing, scratch):
    # A chunk marked written whose values are gone: its site is marked ok.
    import netCDF4

    with netCDF4.Dataset(scratch, "a") as f:
        f["SWE"][:, 0] = np.nan


def _truncated(forcing, scratch):
    scratch.write_bytes(scratch.read_bytes()[: scratch.stat().st_size // 3])


def _not_netcdf(forcing, scratch):
    scratch.write_text("not a NetCDF file\n")


@pytest.mark.parametrize("change, restart, warned", [
    (_edited_with_its_time_put_back, True, "was written with other inputs or choices (inputs of other content): starting afresh"),
    (_values_lost, True, "chunk 0 is marked written but variable SWE is missing where a site ran: starting afresh"),
    (_truncated, True, "cannot be read"),
    (_not_netcdf, True, "cannot be read"),
    (lambda forcing, scratch: None, False, None),
    (lambda forcing, scratch: None, "--no-restart", None),
])
def test_a_netcdf_restart_that_cannot_take_up_the_chunks_starts_afresh(stations, tmp_path, monkeypatch, change, restart, warned):
    forcing = tmp_path / "stations.nc"
    shutil.copy(stations["file"], forcing)
    out = tmp_path / "sites.nc"
    _written_chunks(monkeypatch, 2)
    with pytest.raises(KeyboardInterrupt):
        pointsnow.run_sites(forcing, stations["base"], out, chunk_sites=1)
    change(forcing, tmp_path / "sites.nc.partial")
    written = _written_chunks(monkeypatch)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if restart == "--no-restart":
            from pointsnow.__main__ import main

            assert main(["sites", str(forcing), str(stations["base"]), str(out), "--chunk-sites", "1", "--no-progress", restart]) == 0
        else:
            pointsnow.run_sites(forcing, stations["base"], out, chunk_sites=1, restart=restart)
    told = [str(w.message) for w in caught if "starting afresh" in str(w.message)]
    if warned is None:
        assert told == []
    else:
        assert len(told) == 1 and warned in told[0], told
    assert sorted(written) == [0, 1, 2, 3]
    with xr.open_dataset(out) as result:
        for n, expected in enumerate(stations["outputs"]):
            assert_same_bits(result["SWE"].values[:, n], expected[:, 17])


@pytest.mark.skipif(os.environ.get("HDF5_USE_FILE_LOCKING", "").upper() == "FALSE", reason="HDF5 locks no files")
def test_a_scratch_file_another_run_has_open_is_left_alone(stations, tmp_path):
    import netCDF4

    out = tmp_path / "sites.nc"
    with netCDF4.Dataset(f"{out}.partial", "w") as other:
        with pytest.raises(pointsnow.OutputError, match="is being written by another run"):
            pointsnow.run_sites(stations["file"], stations["base"], out)
        assert other.isopen()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["sites.nc.partial"]


def _with_bounds(data, label, starts=None, lengths=None):
    """The stations' forcing with CF time bounds, each time labelling the
    `label` ("start", "end" or "middle") of its step; the steps start at
    `starts` and last `lengths` (default: those of the file)."""
    starts = pd.DatetimeIndex(data["time"].values) if starts is None else starts
    ends = starts + (pd.Timedelta(hours=1) if lengths is None else lengths)
    times = {"start": starts, "end": ends, "middle": starts + pd.Timedelta(minutes=30)}[label]
    bounded = data.assign_coords(time=("time", times, {"bounds": "time_bnds"}))
    bounded["time"].encoding["units"] = "minutes since 1970-01-01"  # time and its bounds in one unit
    return bounded.assign(time_bnds=(("time", "nv"), np.stack([starts, ends], axis=1)))


@pytest.mark.parametrize("label, forcing_time", [("start", None), ("end", None), ("middle", None), ("end", "end")])
def test_time_bounds_say_where_each_step_starts_and_ends(stations, tmp_path, label, forcing_time):
    path = tmp_path / "bounded.nc"
    _with_bounds(stations["dataset"], label).to_netcdf(path)
    result = pointsnow.run_sites(path, stations["base"], forcing_time=forcing_time)
    for n, expected in enumerate(stations["outputs"]):
        assert_same_bits(result["SWE"].values[:, n], expected[:, 17])
    assert result["time_end"].values[0] == np.datetime64(stations["times"][0] + pd.Timedelta(hours=1))  # the end of the step


_AN_HOUR = pd.Timedelta(hours=1)


@pytest.mark.parametrize("label, steps, forcing_time, message", [
    ("start", lambda starts: (starts.where(np.arange(STEPS) < 10, starts + _AN_HOUR), None), None,
     r"variable time_bnds: time 11 \(.*\) starts at .*, not where time 10 ends \(.*\): the steps are contiguous"),
    ("start", lambda starts: (starts, pd.to_timedelta(np.where(np.arange(STEPS) == 5, 2, 1), unit="h")), None,
     r"variable time_bnds: time 6 \(.*\) spans 2 hours, time 1 1 hours: the steps are of one length"),
    ("end", lambda starts: (starts, None), "start",
     r'forcing_time="start", but variable time_bnds says time 1 \(.*\) is not the start of its step \(.* to .*\)'),
])
def test_time_bounds_that_are_not_steps_are_refused(stations, label, steps, forcing_time, message):
    data = stations["dataset"]
    bounded = _with_bounds(data, label, *steps(pd.DatetimeIndex(data["time"].values)))
    with pytest.raises(pointsnow.InputError, match=message):
        pointsnow.run_sites(bounded, stations["base"], forcing_time=forcing_time)


def _grid_of(data):
    """The four stations as a 2 x 2 grid."""
    grid = xr.Dataset(attrs={"Conventions": "CF-1.8"})
    for _, name, _, _ in MODEL_UNIT_VARIABLES:
        grid[name] = (("time", "y", "x"), data[name].values.reshape(STEPS, 2, 2), data[name].attrs)
    for name in ("lat", "slope", "aspect", "snowDensity", "canopyCover"):
        grid[name] = (("y", "x"), data[name].values.reshape(2, 2), data[name].attrs)
    return grid.assign_coords(time=data["time"], y=("y", [10.0, 20.0]), x=("x", [5.0, 6.0]))


@pytest.mark.parametrize("form, stored, chunk_sites", [
    ("netcdf", (1500, 3), 1),  # compressed chunks of three stations: chunks of sites cut across them
    ("netcdf", (STEPS, 4), 2),  # one stored chunk of every station, read once for the two chunks of sites
    ("netcdf", (1000, 2), 2),  # as wide as a chunk of sites: read chunk by chunk
    ("netcdf-grid", (1500, 2, 1), 2),  # a grid stored in chunks of two rows, one column: chunks of one row
    ("zarr", (1500, 3), 1),
])
def test_a_compressed_chunked_file_is_read_each_stored_chunk_once_with_the_same_bits(stations, tmp_path, monkeypatch,
                                                                                   form, stored, chunk_sites):
    data = stations["dataset"]
    forcing = _grid_of(data) if form == "netcdf-grid" else data
    path = tmp_path / ("in.zarr" if form == "zarr" else "in.nc")
    forcing_names = [name for _, name, _, _ in MODEL_UNIT_VARIABLES]
    if form == "zarr":
        pytest.importorskip("zarr")
        forcing.to_zarr(path, encoding={name: {"chunks": stored} for name in forcing_names})
    else:
        forcing.to_netcdf(path, encoding={name: {"zlib": True, "complevel": 4, "chunksizes": stored} for name in forcing_names})
    from pointsnow import _sites_forcing

    reads = []  # (variable, sites, times) read: a chunk of sites as it is, or a column's stored chunk
    real = sites._SiteForcing._read_slab
    monkeypatch.setattr(sites._SiteForcing, "_read_slab",
                        lambda self, name, a, b, times=slice(None): (times == slice(None) and reads.append((name, a, b, None, None)),
                                                                     real(self, name, a, b, times))[1])
    real_piece = _sites_forcing._ColumnScratch._stage_piece
    monkeypatch.setattr(_sites_forcing._ColumnScratch, "_stage_piece",
                        lambda self, raw, name, first, stop, a, b, t0, t1: (reads.append((name, a, b, t0, t1)),
                                                                           real_piece(self, raw, name, first, stop, a, b, t0, t1))[1])
    decoded = []  # stored chunks decompressed by the package (on its threads), not by HDF5
    real_decoded = _sites_forcing._RawChunks.decoded
    monkeypatch.setattr(_sites_forcing._RawChunks, "decoded",
                        lambda self, name, item: (decoded.append(name), real_decoded(self, name, item))[1])
    out = tmp_path / "out" / "sites.nc"
    out.parent.mkdir()
    summary = pointsnow.run_sites(path, stations["base"], out, chunk_sites=chunk_sites, threads=2)
    assert list(summary["status"]) == ["ok"] * len(STATIONS)
    assert [p.name for p in out.parent.iterdir()] == ["sites.nc"]  # no scratch is left
    # A NetCDF file's stored chunks (zlib, shuffled) wider than a chunk of sites are decompressed by the package.
    assert bool(decoded) == (form != "zarr" and stored[1] > (chunk_sites // 2 if form == "netcdf-grid" else chunk_sites))
    # Every stored chunk of every forcing variable is read once, whole (by HDF5, or as stored).
    width = stored[1]  # along the first site dimension (stations, or the rows of a grid)
    rows, per_chunk = (2, chunk_sites // 2) if form == "netcdf-grid" else (len(STATIONS), chunk_sites)
    for name in forcing_names:
        mine = sorted(r[1:] for r in reads if r[0] == name)
        if width <= per_chunk:  # read as the chunks of sites ask
            assert [(a, b) for a, b, _, _ in mine] == [(a, min(a + per_chunk, rows)) for a in range(0, rows, per_chunk)]
            continue
        expected = sorted((a, min(a + width, rows), t, min(t + stored[0], STEPS))
                          for a in range(0, rows, width) for t in range(0, STEPS, stored[0]))
        assert mine == expected
    with xr.open_dataset(out) as result:
        for n, expected in enumerate(stations["outputs"]):  # a grid's cells in C order are the stations
            assert_same_bits(result["SWE"].values.reshape(STEPS, -1)[:, n], expected[:, 17])
            assert_same_bits(result["Ts"].values.reshape(STEPS, -1)[:, n], expected[:, 30])


@pytest.mark.parametrize("label, planted", [
    ("a zlib bomb", lambda size: zlib.compress(bytes(size * 1000))),  # a thousand times the chunk, from a few kB
    ("too short", lambda size: zlib.compress(bytes(size - 4))),
    ("not zlib", lambda size: bytes(64)),
])
def test_a_stored_chunk_that_does_not_inflate_to_its_size_is_refused(stations, tmp_path, label, planted):
    h5py = pytest.importorskip("h5py")
    path = tmp_path / "in.nc"
    names = [name for _, name, _, _ in MODEL_UNIT_VARIABLES]
    stations["dataset"].to_netcdf(path, encoding={n: {"zlib": True, "chunksizes": (1500, 3)} for n in names})
    with h5py.File(path, "r+") as f:  # the stored chunk of stations 0 to 2, times 1500 to 2999, of the first variable
        f[names[0]].id.write_direct_chunk((1500, 0), planted(4 * 1500 * 3))
    out = tmp_path / "out" / "sites.nc"
    out.parent.mkdir()
    with pytest.raises(pointsnow.InputError) as refused:
        pointsnow.run_sites(path, stations["base"], out, chunk_sites=1, threads=2)
    assert str(refused.value) == (f'"{path}": variable {names[0]}: a stored chunk (the one at index (1500, 0)) does not '
                                  f"inflate to its size (18000 bytes): the file is damaged")
    assert not out.exists()


def test_a_per_site_air_pressure_runs_each_site_at_its_own(stations):
    data = stations["dataset"].isel(station=[0, 0])
    data["airPressure"] = ("station", [70000.0, 101325.0], {"units": "Pa"})
    result = pointsnow.run_sites(data, stations["base"], progress=False)
    assert list(result["status"].values) == [0, 0]  # ok
    low, high = result["SWE"].values[:, 0], result["SWE"].values[:, 1]
    assert not np.array_equal(low, high)  # the same weather at two pressures
