"""Assimilation over a network of stations or a grid: every site's
ensemble is the assimilation engine of one deck (``assimilate``), the
forcing read and converted as ``run_sites`` reads it, chunk by chunk.

    result = pointsnow.assimilate_sites("stations.nc", "base/control.dat", "observed.nc")
    result.swe["mean"]            # (time, station), m
    result.evaluation             # a row per site, method and kind

Each site is run as :func:`pointsnow.assimilate` runs the site's deck alone
(the same members, seed and numbers), on a thread of its own; with
``propagate={"length_km": L}`` the sites are one ensemble instead, whose
members' perturbation constants are spatially correlated fields and whose
weights at each site come from the observations around it (the network
engine in C++, ``assimilate/network.hpp``; docs/assimilation.md).
"""

from __future__ import annotations

import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from . import _cf as cf
from . import _core, _observations, _outputs
from . import _units as units
from ._names import check_keywords
from ._tables import FORCING_NAMES
from ._assimilate_network import evaluation_frame
from ._assimilate import (BAND_COLUMNS, COVER_SCALE_DEPTH, KIND_TABLE, KINDS, METHODS, _check_members,
                         _deterministic_errors, _deterministic_run, _error_scores, _perturbation_draws, _scores,
                         _table, _threads_setting, assimilate)
from ._deck import step_start_index
from ._errors import InputError
from ._sites import (_as_deck, _Plan, _prepare_chunk, _quiet_hdf5_errors, _SiteForcing,
                     _small_chunk_cache, _threads)

#: The kinds a station network observes, by variable name or CF standard name.
_STANDARD_NAMES = {str(row["standard_name"]): kind for kind, row in KIND_TABLE.iterrows() if row["standard_name"]}


def _observed_dataset(observed):
    """The observations as an ``xarray.Dataset`` (a file, a store, a
    Dataset, or a DataFrame indexed by (time, station) or (time, y, x))."""
    import xarray as xr

    if isinstance(observed, xr.Dataset):
        return observed
    if isinstance(observed, pd.DataFrame):
        if not isinstance(observed.index, pd.MultiIndex):
            raise InputError("observed: a DataFrame indexed by (time, station) (or (time, y, x)), a column per kind")
        return xr.Dataset.from_dataframe(observed)
    if isinstance(observed, (str, os.PathLike)):
        path = os.fspath(observed)
        if not os.path.exists(path):
            raise InputError(f'observed: "{path}": no such file or Zarr store')
        try:
            # Read whole and closed here, on this thread: a file left to the garbage collector could be closed on
            # any thread, inside another thread's NetCDF call (the library is not thread-safe).
            opener = xr.open_zarr(path, chunks=None) if os.path.isdir(path) else xr.open_dataset(path, cache=False)
            with opener as opened:
                return opened.load()
        except Exception as error:  # noqa: BLE001 - any reader's failure is this input's fault
            raise InputError(f'observed: "{path}": cannot read it as NetCDF or Zarr: {error}') from None
    raise InputError(f"observed: expected an xarray.Dataset, a CF file or a DataFrame on (time, station), "
                     f"found {type(observed).__name__}")


def _identifiers(values):
    values = np.asarray(values)
    if values.dtype.kind == "S":
        values = np.array([v.decode("utf-8") for v in values], dtype=object)
    return [str(v) for v in values]


def _site_observations(observed, source, station_ids):
    """{site number: DataFrame of the site's observations (a column per
    kind, in the kind's unit, NaN where not observed)}, the sites matched by
    the forcing's identifiers (a grid: by its cells' positions). The values
    themselves are checked by the engine's reader as each site's are matched."""
    ds = _observed_dataset(observed)
    time_name = next((n for n, v in ds.variables.items() if v.ndim == 1 and (n == "time" or
                      v.attrs.get("standard_name") == "time" or v.attrs.get("axis") == "T")), None)
    if time_name is None:
        raise InputError("observed: no time coordinate (a variable time, or of standard_name time)")
    time_dim = ds[time_name].dims[0]
    times = pd.DatetimeIndex(np.asarray(ds[time_name].values))
    found = {}
    for name, variable in ds.data_vars.items():
        kind = name if name in KINDS else _STANDARD_NAMES.get(variable.attrs.get("standard_name"))
        if kind is None:
            continue
        if kind in found:
            raise InputError(f"observed: variables {found[kind]} and {name} both give {kind}: keep one")
        found[kind] = name
    if not found:
        raise InputError(f"observed: no variable of an observed kind: name one {', '.join(KINDS)} or give its "
                         f"standard_name ({', '.join(_STANDARD_NAMES)})")
    site_dims = [d for d in ds[next(iter(found.values()))].dims if d != time_dim]
    if source.grid:
        if len(site_dims) != 2 or tuple(ds.sizes[d] for d in site_dims) != tuple(source.shape):
            raise InputError(f"observed: a grid's observations run along (time, y, x) of the forcing's "
                             f"{source.shape}, found dims {tuple(ds[next(iter(found.values()))].dims)}")
        number = np.arange(source.count)
    else:
        if len(site_dims) != 1:
            raise InputError(f"observed: a network's observations run along (time, station), found dims "
                             f"{tuple(ds[next(iter(found.values()))].dims)}")
        dim = site_dims[0]
        ids = None
        for name, variable in ds.variables.items():
            if variable.dims == (dim,) and (variable.attrs.get("cf_role") == "timeseries_id" or name == "station_id"):
                ids = _identifiers(variable.values)
        if ids is None and dim in ds.coords:
            ids = _identifiers(ds[dim].values)
        if ids is None:
            ids = [str(n) for n in range(ds.sizes[dim])]
        place = {s: n for n, s in enumerate(station_ids)}
        unknown = [s for s in ids if s not in place]
        if unknown:
            raise InputError(f'observed: station "{unknown[0]}" is not a station of the forcing '
                             f"(its stations: {', '.join(station_ids[:5])}{', ...' if len(station_ids) > 5 else ''})")
        number = np.array([place[s] for s in ids])
    def station_label(k):
        return f"({', '.join(str(i) for i in np.unravel_index(int(k), source.shape))})" if source.grid \
            else f'"{station_ids[number[k]]}"'

    per_site = {}
    columns = {}
    for kind, name in found.items():
        variable = ds[name].transpose(time_dim, *site_dims)
        values = np.asarray(variable.values, dtype=np.float64).reshape(len(times), -1)
        unit = variable.attrs.get("units")
        target = str(KIND_TABLE.loc[kind, "unit"])
        if unit is not None and not units.same_unit(str(unit), target):
            if not units.convertible(str(unit), target):
                raise InputError(f'observed: variable {name}: units "{unit}" cannot be converted to "{target}", '
                                 f"the unit of {kind}")
            values = units.convert(values, str(unit), target)
        # Every value through the one reader's check of its kind, before anything runs.
        where = np.argwhere(np.isfinite(values))
        _observations.check(kind, values[where[:, 0], where[:, 1]],
                            lambda i: f"observed: variable {name}, station {station_label(where[i][1])}, "
                                      f"{times[where[i][0]]:%Y-%m-%d %H:%M}")
        columns[kind] = values
    for k, site in enumerate(number):
        frame = pd.DataFrame({kind: values[:, k] for kind, values in columns.items()}, index=times)
        frame = frame.dropna(how="all")
        if len(frame):
            per_site[int(site)] = frame
    return per_site


def _site_values(source, plan, index):
    """{value name: the chunk's sites' values (float64, NaN where the base deck's stays)} of chunk `index`."""
    chunk = source.chunks(plan.chunk_sites)[index]
    return {name: np.asarray(source._site_values(variable, chunk), dtype=np.float64)
            for name, variable in source.values.items()}


def _site_deck(base, prepared, s, dt, site_values):
    """The deck of site `s` of a prepared chunk: the base deck with the
    site's values and its converted records (the run_sites inputs)."""
    values = {}
    for name, column in site_values.items():
        if np.isfinite(column[s]):
            values[name] = float(column[s]) if name != "radiationOption" else int(column[s])
    deck = base.replace(**values) if values else base
    year, month, day, hour = prepared["starts"][s]
    start = pd.Timestamp(int(year), int(month), int(day)) + pd.Timedelta(hours=float(hour))
    steps = prepared["records"].shape[1]
    index = pd.date_range(start, periods=steps, freq=pd.Timedelta(hours=dt))
    frame = pd.DataFrame(np.ascontiguousarray(prepared["records"][:, :, s].T), columns=FORCING_NAMES, index=index)
    return deck.with_forcing(frame, header={"dt": dt, "year": start.year, "month": start.month, "day": start.day,
                                            "hour": start.hour + start.minute / 60.0}, keep_skipped=False)


def _open_loop_site(deck, observed, settings):
    """The open-loop ensemble of a site that assimilates nothing, with the
    members a point assimilation of its deck draws, scored on `observed`."""
    from ._assimilate import match_observations

    members, seed = settings["members"], settings["seed"]
    rng = np.random.default_rng(np.random.SeedSequence([int(seed), 20]))
    constants, _spreads, ar = _perturbation_draws(settings.get("perturbations"), int(members), rng)
    table = _table(constants, ar, [], np.zeros((int(members), 0)), int(seed))
    ends = step_start_index(deck.header, len(deck.forcing) + 1, skipped=len(deck.skipped_records))[1:]
    held = None
    if observed is not None:
        held = match_observations(deck, observed=observed, daily=settings["daily"]).frame
    steps = [] if held is None else [int(s) for s in held["step"]]
    options = _core.AssimilationSettings()
    options.method, options.threshold, options.threads, options.seed = "open-loop", 0.5, 1, int(seed)
    options.jitter, options.open_loop, options.evaluation_steps = [0.0] * len(constants[0]), True, steps
    options.cover_scale_depth = float(settings["cover_scale_depth"])
    raw = _core.assimilate(deck.inputs(), deck._records(), table._to_core(), _core.Observations([], [], [], []),
                           options)
    bands = {kind: pd.DataFrame(np.asarray(raw["bands"][kind]), index=ends, columns=BAND_COLUMNS)
             for kind in ("swe", "depth")}
    evaluation = None
    if held is not None and len(held):
        deterministic = _deterministic_errors(_deterministic_run(deck, ends, settings["cover_scale_depth"]), held)
        rows_out = []
        for kind in [k for k in KINDS if (held["kind"] == k).any()]:
            for method in ("posterior", "open_loop"):
                rows_out.append(_scores(method, kind, held, raw["evaluation"], bands, ends))
            rows_out.append(_error_scores("deterministic", kind, deterministic[(held["kind"] == kind).to_numpy()]))
        evaluation = evaluation_frame(rows_out)
    return {"swe": bands["swe"], "depth": bands["depth"], "open_swe": bands["swe"], "open_depth": bands["depth"],
            "evaluation": evaluation, "message": "", "collapsed": False, "failed": 0}


def _run_site(deck, observed, settings, holdout_site):
    """One site: the point assimilation of its deck (the open loop where it
    assimilates nothing)."""
    import warnings

    if observed is None or holdout_site:
        return _open_loop_site(deck, observed, settings)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = assimilate(deck, observed, method=settings["method"], members=settings["members"],
                            seed=settings["seed"], threads=1, holdout=settings["holdout"], progress=False,
                            perturbations=settings.get("perturbations"), cover_scale_depth=settings["cover_scale_depth"])
    return {"swe": result.swe, "depth": result.depth, "open_swe": result.open_loop_swe,
            "open_depth": result.open_loop_depth, "evaluation": result.evaluation,
            "message": "; ".join(dict.fromkeys(str(w.message) for w in caught)), "collapsed": bool(result.collapsed),
            "failed": int(result.failed)}


def _run_chunk_sites(plan, index, observations, source=None):
    """Every site of chunk `index`: ({site number: its result or an error
    text}); on a Dask worker it opens the forcing itself."""
    opened = source is None
    if opened:  # a task on a Dask worker's thread opens the file
        _quiet_hdf5_errors()
        with _small_chunk_cache():
            source = _SiteForcing(plan.forcing, plan.variables, forcing_time=plan.forcing_time, max_gap=plan.max_gap)
    try:
        prepared = _prepare_chunk(plan, index, source)
        site_values = _site_values(source, plan, index)
    finally:
        if opened:
            source.close()
    a, b = prepared["a"], prepared["b"]
    out = {}

    def one(s):
        site = a + s
        if not prepared["run"][s]:
            return site, {"status": prepared["status"][s], "message": prepared["message"][s]}
        try:
            deck = _site_deck(plan.base, prepared, s, plan.dt, site_values)
            result = _run_site(deck, observations.get(site), plan.settings, site in plan.holdout_sites)
        except InputError as error:
            return site, {"status": "failed", "message": str(error)}
        result["status"] = "ok"
        return site, result

    workers = _threads(plan) if opened else (plan.threads or len(os.sched_getaffinity(0)))
    workers = workers or len(os.sched_getaffinity(0))
    with ThreadPoolExecutor(min(workers, b - a)) as pool:
        for site, result in pool.map(one, range(b - a)):
            out[site] = result
    return out


class SitesAssimilation:
    """The result of :func:`assimilate_sites`.

    Attributes
    ----------
    swe, depth : xarray.Dataset
        The posterior bands (m): ``mean``, ``p05``, ``p25``, ``p50``,
        ``p75``, ``p95`` on (time, station) (or (time, y, x)), time the end
        of each step.
    open_loop_swe, open_loop_depth : xarray.Dataset
        The same of the ensemble without assimilation.
    evaluation : pandas.DataFrame or None
        With withheld observations: a row per site, method (``posterior``,
        ``open_loop``, ``deterministic``) and kind, the columns of the point
        assimilation's evaluation (``rmse_mm``, ``bias_mm``, ``crps_mm``,
        ``inside_90``, ``coverage_90``, ``withheld``) and ``station``.
    sites : pandas.DataFrame
        Per site: ``status`` (``ok``, ``failed``, ``skipped``), ``message``,
        ``observations`` assimilated, ``collapsed``, ``failed`` members.
    method, members, seed, seconds
        As called, and the seconds the call took.

    Parameters
    ----------
    method, members, seed, propagate
        The call's settings.
    bands : dict
        {"swe", "depth", "open_swe", "open_depth": xarray.Dataset}.
    evaluation : pandas.DataFrame or None
        The scores of every site.
    sites : pandas.DataFrame
        The table of the sites.
    layout : dict
        The sites output's description (coordinates, times) the NetCDF form follows.
    seconds : float
        The seconds of the call.

    Examples
    --------
    >>> import numpy as np, xarray as xr
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
    ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
    ...        for name, unit in units.items()}  # two stations of the deck's forcing
    >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> weekly = swe.groupby(swe.index.normalize()).last().pipe(lambda d: d[d > 0].iloc[::7])
    >>> values = np.stack([weekly.to_numpy(), np.full(len(weekly), np.nan)], axis=1)  # station 1 observes nothing
    >>> observed = xr.Dataset({"swe": (("time", "station"), values, {"units": "m"})}, coords={"time": weekly.index})
    >>> result = pointsnow.assimilate_sites(stations, deck, observed, members=10, progress=False)
    >>> result.swe["p95"].dims, list(result.sites["observations"])
    (('time', 'station'), [33, 0])
    """

    def __init__(self, method, members, seed, bands, evaluation, sites, layout, propagate, seconds):
        self.method, self.members, self.seed, self.propagate, self.seconds = method, members, seed, propagate, seconds
        self.swe, self.depth = bands["swe"], bands["depth"]
        self.open_loop_swe, self.open_loop_depth = bands["open_swe"], bands["open_depth"]
        self.evaluation = evaluation
        self.sites = sites
        self._layout = layout
        self._results = None

    def to_xarray(self):
        """The bands as one CF Dataset in the form of the sites output:
        ``swe_mean``, ..., ``depth_p95``, ``open_loop_swe_mean``, ... on
        (``time_end``, station), ``time_end`` the end of each step
        (``cell_methods = "time_end: point"``), the forcing's station
        identifiers and coordinates, ``status`` per site.

        Returns
        -------
        xarray.Dataset

        Examples
        --------
        >>> import numpy as np, xarray as xr
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
        ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
        >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
        ...        for name, unit in units.items()}  # two stations of the deck's forcing
        >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> weekly = swe.groupby(swe.index.normalize()).last().pipe(lambda d: d[d > 0].iloc[::7])
        >>> values = np.stack([weekly.to_numpy(), np.full(len(weekly), np.nan)], axis=1)  # station 1 observes nothing
        >>> observed = xr.Dataset({"swe": (("time", "station"), values, {"units": "m"})}, coords={"time": weekly.index})
        >>> result = pointsnow.assimilate_sites(stations, deck, observed, members=10, progress=False)
        >>> result.to_xarray()["swe_p05"].attrs["standard_name"]
        'lwe_thickness_of_surface_snow_amount'
        """
        import xarray as xr

        layout = self._layout
        coords = {name: (dims, values, dict(attrs)) for name, (dims, values, attrs) in layout["coords"].items()}
        named = [c for c in coords if c not in layout["site_dims"]]
        coordinate_text = " ".join(sorted(named, key=lambda c: np.asarray(coords[c][1]).dtype.kind in "OUS"))
        end = (cf.END_TIME,)
        data = {}
        quantities = {"swe": ("SWE", "snow water equivalent on the ground"), "depth": ("depth", "snow depth")}
        what = {"mean": "weighted mean of the members", "p50": "median of the weighted members"}
        for prefix, which, sets in (("", "posterior", (self.swe, self.depth)),
                                    ("open_loop_", "open-loop", (self.open_loop_swe, self.open_loop_depth))):
            for kind, band in zip(("swe", "depth"), sets):
                name, meaning = quantities[kind]
                for column in BAND_COLUMNS:
                    attrs = cf.output_attributes(name, "m", meaning, "model")
                    part = what[column] if column in what else f"{int(column[1:])}th percentile of the weighted members"
                    attrs["long_name"] = f"{which} {meaning}: {part}"
                    attrs["cell_methods"] = f"{cf.END_TIME}: point"
                    if coordinate_text:
                        attrs["coordinates"] = coordinate_text
                    values = band[column].values.astype(np.float32)
                    data[f"{prefix}{kind}_{column}"] = (end + tuple(layout["site_dims"]), values, attrs)
        status = np.array([{"ok": 0, "failed": 1, "skipped": 2}.get(s, 1) for s in self.sites["status"]], np.int8)
        data["status"] = (tuple(layout["site_dims"]), status.reshape(layout["shape"]),
                          {"long_name": "what became of the site's assimilation", "flag_values": np.array([0, 1, 2], np.int8),
                           "flag_meanings": "ok failed skipped", **({"coordinates": coordinate_text} if coordinate_text else {})})
        coords[cf.END_TIME] = ((cf.END_TIME,), pd.DatetimeIndex(layout["ends"]), dict(cf.END_TIME_ATTRIBUTES))
        title = "pointsnow: the assimilation of every site of the forcing; bands of the members at the end of each step"
        attrs = cf.global_attributes(title, cf.history_line("assimilate-sites", []),
                                     None if layout["grid"] else "timeSeries")
        attrs.update(method=self.method, seed=int(self.seed), members=int(self.members))
        return xr.Dataset(data, coords=coords, attrs=attrs)

    def to_netcdf(self, path):
        """Writes :meth:`to_xarray` to the NetCDF file `path`, through the
        output rules of the package (checked, locked, written whole).

        Parameters
        ----------
        path : str or path
            The NetCDF file.

        Returns
        -------
        None

        Raises
        ------
        OutputError
            A file that cannot be written, or an input of the call.

        Examples
        --------
        >>> import numpy as np, xarray as xr
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
        ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
        >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
        ...        for name, unit in units.items()}  # two stations of the deck's forcing
        >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> weekly = swe.groupby(swe.index.normalize()).last().pipe(lambda d: d[d > 0].iloc[::7])
        >>> values = np.stack([weekly.to_numpy(), np.full(len(weekly), np.nan)], axis=1)  # station 1 observes nothing
        >>> observed = xr.Dataset({"swe": (("time", "station"), values, {"units": "m"})}, coords={"time": weekly.index})
        >>> result = pointsnow.assimilate_sites(stations, deck, observed, members=10, progress=False)
        >>> result.to_netcdf("bands.nc")
        """
        dataset = self.to_xarray()
        inputs, folders = getattr(self, "_inputs", ((), ()))
        _outputs.write_whole(os.fspath(path), lambda partial: _write_dataset(dataset, partial), inputs=inputs,
                             folders=folders, hdf5=True)


def _write_dataset(dataset, partial):
    encoding = {}
    for name, variable in dataset.variables.items():
        if variable.dtype == np.float32:
            encoding[name] = {"_FillValue": np.float32(np.nan)}
        elif variable.dtype.kind in "OUS":
            encoding[name] = {"dtype": "S1"}  # characters: CDO reads a text coordinate of chars
        elif name in (cf.END_TIME,):
            encoding[name] = dict(cf.TIME_ENCODING, _FillValue=None)
        else:
            encoding[name] = {"_FillValue": None}
    dataset.to_netcdf(partial, encoding=encoding)


def assimilate_sites(forcing, base, observed, *, method="pf", members=100, seed=0, propagate=None, holdout=None,
                     holdout_sites=None, threads=None, client=None, output=None, progress=None, **options):
    """Assimilates observed snow at every site of a station network or grid.

    Parameters
    ----------
    forcing : str, path or xarray.Dataset
        As :func:`pointsnow.run_sites` takes it (stations or a grid, NetCDF,
        Zarr or a Dataset), read and converted as it reads it.
    base : Deck, str or path
        The base deck of every site.
    observed : xarray.Dataset, str, path or pandas.DataFrame
        On (time, station) (or (time, y, x)): a variable per kind (``swe``,
        ``depth`` m, ``fsca`` 1, ``ts`` degC or K; or by standard name),
        NaN where nothing was observed, the stations named as the forcing
        names them (its ``station_id``).
    method : str
        ``"pf"``, ``"pbs"``, ``"apbs"`` or ``"open-loop"`` (with
        `propagate`: ``"pf"``).
    members, seed : int
        As :func:`pointsnow.assimilate`.
    propagate : dict, optional
        ``{"length_km": L}`` (and ``"vertical_km": H`` where the forcing has
        an altitude, ``"radius_km": R``, default 2 L): the sites as one
        ensemble, spatially correlated perturbations and a localised update.
    holdout : int, dict or (date, date), optional
        As :func:`pointsnow.assimilate`, at every site.
    holdout_sites : list, optional
        Stations (identifiers) whose observations are all withheld and scored.
    threads : int, optional
        Sites run at once (default: every core).
    client : dask.distributed.Client, optional
        Each chunk of sites a task on its cluster (the forcing a file every
        worker reads).
    output : str or path, optional
        A NetCDF file the result is written to (:meth:`SitesAssimilation.to_netcdf`).
    progress : bool, optional
        A bar of the sites done.
    **options
        ``chunk_sites`` (default 64), ``variables``, ``forcing_time``,
        ``max_gap`` as :func:`pointsnow.run_sites`; ``daily``,
        ``perturbations``, ``cover_scale_depth`` as
        :func:`pointsnow.assimilate`.

    Returns
    -------
    SitesAssimilation

    Raises
    ------
    InputError
        The forcing's or the observations' problems, settings out of range.
    OutputError
        An output that is an input, or that cannot be written.

    Examples
    --------
    >>> import numpy as np, xarray as xr
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
    ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
    ...        for name, unit in units.items()}  # two stations of the deck's forcing
    >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> weekly = swe.groupby(swe.index.normalize()).last().pipe(lambda d: d[d > 0].iloc[::7])
    >>> values = np.stack([weekly.to_numpy(), np.full(len(weekly), np.nan)], axis=1)  # station 1 observes nothing
    >>> observed = xr.Dataset({"swe": (("time", "station"), values, {"units": "m"})}, coords={"time": weekly.index})
    >>> result = pointsnow.assimilate_sites(stations, deck, observed, members=10, progress=False)
    >>> result.evaluation is None, result.sites.loc["1", "status"]  # nothing withheld: no scores
    (True, 'ok')
    """
    check_keywords("assimilate_sites", options, _assimilate_sites)
    return _assimilate_sites(forcing, base, observed, method, members, seed, propagate, holdout, holdout_sites,
                             threads, client, output, progress, **options)


def _assimilate_sites(forcing, base, observed, method, members, seed, propagate, holdout, holdout_sites, threads,
                      client, output, progress, *, chunk_sites=64, variables=None, forcing_time=None, max_gap=None,
                      daily=True, perturbations=None, cover_scale_depth=COVER_SCALE_DEPTH):
    started = time.perf_counter()
    if method not in METHODS or method == "es-mda":
        raise InputError(f"method: expected one of 'pf', 'pbs', 'apbs', 'open-loop', found {method!r}")
    _check_members(members)
    _threads_setting(threads)
    if isinstance(chunk_sites, bool) or not isinstance(chunk_sites, (int, np.integer)) or chunk_sites < 1:
        raise InputError(f"chunk_sites: expected a number of sites from 1, found {chunk_sites!r}")
    deck = _as_deck(base)
    source = _SiteForcing(forcing, variables, forcing_time=forcing_time, dt=deck.header.get("dt"), max_gap=max_gap)
    target = None
    try:
        if output is not None:
            inputs, folders = _outputs.deck_files(deck)
            if source.path:
                inputs.insert(0, ("the forcing", source.path))
            if isinstance(observed, (str, os.PathLike)):
                inputs.insert(0, ("the observations", os.fspath(observed)))
            target = _outputs.claim(os.fspath(output), "the output", "file", inputs, folders)
            target.lock()
        if client is not None and propagate is not None:
            raise InputError("client: with propagate the network runs as one on this machine's cores (its sites "
                             "share their members at every observation time): call without a client")
        if client is not None and source.path is None:
            raise InputError("client: the forcing must be a file or store every worker can read, not a Dataset in memory")
        inputs = deck.inputs()
        slices = source.chunks(int(chunk_sites))
        plan = _Plan(on_cluster=client is not None, forcing=source.path, variables=variables, solar_time=False,
                     forcing_time=forcing_time,
                     max_gap=max_gap, chunk_sites=int(chunk_sites), inputs=inputs, outputs=["SWE"], threads=threads,
                     chunk_slices=slices, base=deck, dt=source.dt)
        from ._sites_layout import _layout

        layout = _layout(source, plan, [], False)
        station_ids = (_identifiers(layout["coords"]["station_id"][1]) if "station_id" in layout["coords"]
                       else [str(n) for n in range(source.count)])
        per_site = _site_observations(observed, source, station_ids)
        held_sites = set()
        for name in holdout_sites or []:
            if str(name) not in station_ids:
                raise InputError(f'holdout_sites: station "{name}" is not a station of the forcing')
            held_sites.add(station_ids.index(str(name)))
        plan.holdout_sites = held_sites
        plan.settings = {"method": method, "members": int(members), "seed": seed, "holdout": holdout,
                         "daily": daily, "perturbations": perturbations, "cover_scale_depth": cover_scale_depth}
        if propagate is not None:
            from ._assimilate_network import run_network

            results = run_network(plan, source, per_site, propagate, layout)
        else:
            results = _run_chunks(plan, source, slices, per_site, client, progress)
        bands, evaluation, sites = _gather(results, source, layout, station_ids, per_site)
    finally:
        source.close()
        if target is not None:
            target.release()
    result = SitesAssimilation(method, int(members), seed, bands, evaluation, sites, layout, propagate,
                               time.perf_counter() - started)
    result._results = results
    # The call's inputs, which no output of the result replaces.
    inputs, folders = _outputs.deck_files(deck)
    if isinstance(forcing, (str, os.PathLike)):
        inputs.insert(0, ("the forcing", os.fspath(forcing)))
    if isinstance(observed, (str, os.PathLike)):
        inputs.insert(0, ("the observations", os.fspath(observed)))
    result._inputs = (inputs, folders)
    if output is not None:
        result.to_netcdf(output)
    return result


def _run_chunks(plan, source, slices, per_site, client, progress):
    from ._progress import ProgressBar

    results = {}
    with ProgressBar(progress, total=source.count, unit="site", desc="assimilate sites") as bar:
        done = 0

        def chunk_observations(index):
            a, b = source.site_range(slices[index])
            return {s: per_site[s] for s in range(a, b) if s in per_site}

        if client is None:
            for index in range(len(slices)):
                results.update(_run_chunk_sites(plan, index, chunk_observations(index), source))
                done = len(results)
                bar.update_to(done)
        else:
            from dask.distributed import as_completed

            futures = [client.submit(_run_chunk_sites, plan, n, chunk_observations(n), pure=False, retries=3)
                       for n in range(len(slices))]
            for future in as_completed(futures):
                results.update(future.result())
                bar.update_to(len(results))
        bar.finish()
    return results


def _gather(results, source, layout, station_ids, per_site):
    """The bands of every site as Datasets, the evaluation and the sites' table."""
    import xarray as xr

    steps, count = source.steps, source.count
    site_dims = layout["site_dims"]
    ends = pd.DatetimeIndex(layout["ends"])
    arrays = {key: {c: np.full((steps, count), np.nan) for c in BAND_COLUMNS}
              for key in ("swe", "depth", "open_swe", "open_depth")}
    rows, frames = [], []
    for site in range(count):
        r = results.get(site, {"status": "failed", "message": "not run"})
        for key in arrays:
            frame = r.get(key)
            if frame is None:
                continue
            for c in BAND_COLUMNS:
                arrays[key][c][:len(frame), site] = frame[c].to_numpy(dtype=np.float64)
        evaluation = r.get("evaluation")
        if evaluation is not None:
            e = evaluation.copy()
            e.insert(0, "station", station_ids[site])
            frames.append(e)
        rows.append({"station": station_ids[site], "status": r["status"], "message": r.get("message", ""),
                     "observations": 0 if site not in per_site else int(per_site[site].notna().sum().sum()),
                     "collapsed": bool(r.get("collapsed", False)), "failed": int(r.get("failed", 0))})
    coords = {name: (dims, values, attrs) for name, (dims, values, attrs) in layout["coords"].items()}
    coords["time"] = ends
    bands = {}
    for key, columns in arrays.items():
        data = {c: (("time", *site_dims), values.reshape((steps, *layout["shape"])), {"units": "m"})
                for c, values in columns.items()}
        bands[key] = xr.Dataset(data, coords=coords)
    evaluation = pd.concat(frames) if frames else None
    sites = pd.DataFrame(rows).set_index("station")
    return bands, evaluation, sites


def _add_command(commands):
    """The ``assimilate-sites`` subcommand."""
    command = commands.add_parser(
        "assimilate-sites", help="assimilate observed snow at every site of a CF NetCDF or Zarr forcing",
        description="Assimilates OBSERVED (CF NetCDF on time, station: swe, depth, fsca or ts) into an ensemble of "
        "BASE_CONTROL at every site of FORCING, and writes the bands (mean and percentiles of SWE and depth, the "
        "open loop beside them) to OUTPUT (CF NetCDF).")
    command.add_argument("forcing", metavar="FORCING")
    command.add_argument("base", metavar="BASE_CONTROL")
    command.add_argument("observed", metavar="OBSERVED")
    command.add_argument("output", metavar="OUTPUT")
    command.add_argument("--method", choices=("pf", "pbs", "apbs", "open-loop"), default="pf")
    command.add_argument("--members", type=int, default=100)
    command.add_argument("--seed", type=int, default=0)
    command.add_argument("--length-km", type=float, default=None, metavar="L",
                         help="propagate between sites: the correlation length of the members' perturbations and "
                              "the localisation (km)")
    command.add_argument("--vertical-km", type=float, default=None, metavar="H",
                         help="with --length-km: the vertical scale of the terrain distance (km)")
    command.add_argument("--keep-every", type=int, default=None, metavar="K",
                         help="assimilate every K-th observation only and score the others")
    command.add_argument("--holdout-sites", default=None, metavar="A,B,...",
                         help="stations whose observations are all withheld and scored")
    command.add_argument("--threads", type=int, default=None)
    command.add_argument("--chunk-sites", type=int, default=64, metavar="N")
    command.add_argument("--scheduler", default=None, metavar="ADDRESS", help="run the chunks on this Dask scheduler")
    command.add_argument("--no-progress", action="store_true", help="no progress bar, even on a terminal")
    command.set_defaults(action=_command)


def _command(args):
    """Runs the command of parsed `args`; returns its exit status."""
    propagate = None
    if args.length_km is not None:
        propagate = {"length_km": args.length_km}
        if args.vertical_km is not None:
            propagate["vertical_km"] = args.vertical_km
    elif args.vertical_km is not None:
        raise InputError("option --vertical-km: give --length-km too")
    client = None
    if args.scheduler:
        from dask.distributed import Client

        client = Client(args.scheduler)
    try:
        result = assimilate_sites(args.forcing, args.base, args.observed, method=args.method, members=args.members,
                                  seed=args.seed, propagate=propagate,
                                  holdout=None if args.keep_every is None else {"keep_every": args.keep_every},
                                  holdout_sites=args.holdout_sites.split(",") if args.holdout_sites else None,
                                  threads=args.threads, client=client, output=args.output,
                                  progress=False if args.no_progress else None, chunk_sites=args.chunk_sites)
    finally:
        if client is not None:
            client.close()
    counts = result.sites["status"].value_counts()
    told = ", ".join(f"{counts[k]} {k}" for k in ("ok", "failed", "skipped") if k in counts)
    print(f"wrote {len(result.sites)} sites to {args.output}: {told}")
    return 1 if (result.sites["status"] == "failed").any() else 0
