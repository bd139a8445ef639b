"""Many sites at once: station networks and grids of points from CF NetCDF
(or Zarr, or an ``xarray.Dataset``) into CF NetCDF or Zarr.

Every site is the base deck with its own forcing and its own values: the
variables on the site dimensions named as the columns of a members file of
``pointsnow-ensemble`` (``snowDensity``, ``canopyCover``, ``param7``,
``slope``, ``aspect``, ``latitude`` or a variable of standard_name
``latitude``, ...). The sites run in chunks, each chunk on the C++ runner's
threads with the interpreter lock released; each chunk reads only its slice
of the forcing and writes only its slice of the output.

    summary = pointsnow.run_sites("stations.nc", "base/control.dat", "swe.nc")

The forcing variables are found by CF standard_name, then by the names of
the intercomparison files and of the model's own record, then by the
caller's ``variables`` map (a name the caller maps wins over both). Units are
converted with UDUNITS-2; a variable already in the model's unit and stored
as 4-byte floats passes through untouched, so a file in the model's units
gives exactly the bits of the text deck.
"""

from __future__ import annotations

import contextlib
import difflib
import functools
import hashlib
import os
import sys
import threading

import numpy as np
import pandas as pd

from . import _core, _outputs, cf, units
from ._names import check_keywords, did_you_mean
from ._tables import FORCING_NAMES, OUTPUT_COLUMNS, PARAM_NAMES, SITE_NAMES
from .deck import Deck, read_deck
from .depth import snow_depth
from .errors import InputError, OutputError
from .interrupt import Interrupted

#: Quantities of the forcing, from the forcing converter's one table (C++):
#: CF standard names, names read besides (the model's own, the
#: intercomparison names such as Tair, SWdown, Qair, Psurf), the model's unit.
_QUANTITY_ROWS = {row["key"]: row for row in _core.forcing_quantities if row["read"]}
QUANTITIES = {
    row["key"]: (tuple(row["standard_names"]), tuple(row["other_names"]) + tuple(row["intercomparison_names"]),
                 row["model_unit"])
    for row in _core.forcing_quantities if row["read"]
}
_CHUNK_CACHE_BYTES = 1 << 20  # per variable of an open NetCDF file
_CHUNKS_AT_ONCE = 2  # chunks the runner's threads have at once
# A forcing whose stored chunks reading the chunks of sites would read this
# many times over is first copied, chunk by chunk, into a scratch file.
_STAGE_AMPLIFICATION = 4.0
_WORKER_RUNNER = threading.Lock()  # one chunk at a time on the runner of a Dask worker process
_STATUS = {"ok": 0, "stopped": 1, "failed": 2, "skipped": 3}

#: Output variables by default: SWE, snow depth, surface temperature, melt outflow, canopy SWE, mass-balance error.
DEFAULT_OUTPUTS = ("SWE", "depth", "Ts", "Melt", "SWEc", "MassError")
_COLUMN_BY_NAME = {name: (n + 1, unit, long_name) for n, (_, name, unit, long_name) in enumerate(OUTPUT_COLUMNS)}
_SWE_COLUMN = _COLUMN_BY_NAME["SWE"][0]



def _value_names():
    names = set(PARAM_NAMES) | set(SITE_NAMES) | {"slope", "aspect", "latitude", "radiationOption"}
    names |= {f"param{n}" for n in range(1, 33)} | {f"site{n}" for n in range(1, 10)}
    return names


#: The model's units of the parameter and site tables in UDUNITS-2's spelling.
_VALUE_UNITS = {"-": "1", "1/hr": "h-1", "C": "degC", "Pa": "Pa", "kJ/kg/K": "kJ kg-1 K-1", "kJ/m/K/hr": "kJ m-1 K-1 h-1",
                "kJ/m2/hr": "kJ m-2 h-1", "kg/m2": "kg m-2", "kg/m3": "kg m-3", "m": "m", "m/hr": "m h-1"}


def _value_unit(name):
    """The unit (UDUNITS-2) of a per-site value, or None when it has none to convert."""
    if name in ("slope", "aspect", "latitude"):
        return "degree"
    if name == "radiationOption":
        return None
    params = {n: u for n, _, u in _core.param_table}
    site = {n: u for n, _, u in _core.site_table}
    table = dict(params, **site)
    if name.startswith("param") and name[5:].isdigit():
        name = _core.param_table[int(name[5:]) - 1][0]
    elif name.startswith("site") and name[4:].isdigit():
        name = _core.site_table[int(name[4:]) - 1][0]
    unit = table.get(name)
    return _VALUE_UNITS.get(unit) if unit is not None else None


def _units_note(unit, key):
    """Where a refused value was converted to its domain's unit: the
    variable's own units, so that the message names both."""
    row = _QUANTITY_ROWS[key]
    if units.same_unit(unit, row["domain_unit"]):
        return ""
    return f' (converted from the variable\'s units "{unit}" to "{row["domain_unit"]}")'


def _suggest(name, choices):
    return did_you_mean(name, sorted(str(c) for c in choices), quoted=True, cutoff=0.5)


def _cell(value):
    """Members-file text of a value: it reads back to the same float32 (the
    shortest text of a float32, repr of a double)."""
    if isinstance(value, (np.floating, float)) and not np.isfinite(value):
        return ""
    if isinstance(value, np.float32):
        return str(value)
    if isinstance(value, (np.integer, int)):
        return str(int(value))
    return repr(float(value))


@contextlib.contextmanager
def _small_chunk_cache():
    """NetCDF's chunk cache is per variable (16 MB by default): with many
    variables open it, not the chunk, would set the memory. The chunks of
    sites are read and written whole, so a small cache loses nothing."""
    try:
        import netCDF4
    except ImportError:  # pragma: no cover
        yield
        return
    before = netCDF4.get_chunk_cache()
    netCDF4.set_chunk_cache(_CHUNK_CACHE_BYTES, before[1], before[2])
    try:
        yield
    finally:
        netCDF4.set_chunk_cache(*before)


@functools.lru_cache(maxsize=1)
def _hdf5_error_switch():
    """HDF5's H5Eset_auto2 from the library netCDF4 loaded, or None."""
    import ctypes

    import netCDF4  # noqa: F401 - loads the HDF5 library netCDF uses

    try:
        with open("/proc/self/maps") as maps:
            paths = {line.split()[-1] for line in maps if "libhdf5" in line and "/" in line}
    except OSError:  # pragma: no cover - not Linux: the diagnostics stay as they are
        return None
    for path in sorted(paths):
        library = ctypes.CDLL(path)
        if hasattr(library, "H5Eset_auto2"):
            switch = library.H5Eset_auto2
            switch.argtypes = [ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p]
            return switch
    return None


def _quiet_hdf5_errors():
    """Stops HDF5 printing its error stack on this thread. netCDF looks for
    optional attributes as a matter of course; HDF5 reports each miss on
    every thread but the one netCDF set up, so each task of a Dask worker
    would print pages of them. Real failures still reach us as exceptions."""
    switch = _hdf5_error_switch()
    if switch is not None:
        switch(0, None, None)  # H5E_DEFAULT: this thread's error stack


def _open(forcing):
    """(dataset, name for messages, path or None)."""
    import xarray as xr

    if isinstance(forcing, xr.Dataset):
        return forcing, "the dataset", None
    if not isinstance(forcing, (str, os.PathLike)):
        raise InputError(f"forcing: expected a NetCDF file, a Zarr store or an xarray.Dataset, found {type(forcing).__name__}")
    path = os.fspath(forcing)
    if not os.path.exists(path):
        raise InputError(f'"{path}": no such file or Zarr store')
    try:
        if os.path.isdir(path):
            dataset = xr.open_zarr(path, chunks=None)
        else:
            dataset = xr.open_dataset(path, chunks=None, cache=False)
    except Exception as error:  # noqa: BLE001 - any reader's failure is this input's fault
        raise InputError(f'"{path}": cannot read it as NetCDF or Zarr: {error}') from None
    return dataset, f'"{path}"', path


class _SiteForcing:
    """The forcing of many sites as a file, store or Dataset holds it: the
    variables found and their units checked, read a chunk of sites at a time."""

    def close(self):
        """Closes the file or store it opened (a Dataset of the caller's stays open)."""
        if self.path is not None:
            self.dataset.close()

    def __init__(self, forcing, variables=None, *, solar_time=False, forcing_time=None, dt=None, max_gap=None):
        self.dataset, self.name, self.path = _open(forcing)
        self._staged = None  # the scratch copy of stage(), when there is one
        self._observed = None  # the observed SWE of the chunk last read
        if max_gap is not None and (isinstance(max_gap, bool) or not isinstance(max_gap, (int, float, np.integer, np.floating))
                                    or not 0 <= float(max_gap) <= 24 * 366):
            raise InputError(f"max_gap: expected the hours of the longest gap to fill, from 0 to a year, or None, found {max_gap!r}")
        self.max_gap = None if max_gap is None else float(max_gap)
        ds = self.dataset
        if forcing_time not in (None, "start", "end"):
            raise InputError('forcing_time: "start" (each time is the start of its step) or "end"')
        mapping = dict(variables or {})
        for key, target in mapping.items():
            if key not in QUANTITIES:
                raise InputError(f"variables: unknown quantity {key}{_suggest(key, QUANTITIES)}: the quantities are {', '.join(QUANTITIES)}")
            if target not in ds.variables:
                raise InputError(f"variables: {key} = {target}: {self.name} has no variable {target}{_suggest(target, ds.variables)}")

        # The time dimension.
        time_name = None
        for name, variable in ds.variables.items():
            if variable.attrs.get("standard_name") == "time" or variable.attrs.get("axis") == "T" or name == "time":
                if variable.ndim == 1:
                    time_name = name
                    break
        if time_name is None:
            raise InputError(f"{self.name}: no time coordinate (a variable time, or of standard_name time)")
        self.time_dim = ds[time_name].dims[0]
        values = np.asarray(ds[time_name].values)
        if values.dtype.kind != "M":
            calendar = ds[time_name].encoding.get("calendar", ds[time_name].attrs.get("calendar", "its calendar"))
            raise InputError(f'{self.name}: variable {time_name}: times in "{calendar}" cannot be read as the '
                             "model's clock, which counts the days of the proleptic Gregorian calendar")
        times = pd.DatetimeIndex(values)
        if len(times) == 0:
            raise InputError(f"{self.name}: the file holds no times")

        # The forcing variables.
        self.found = {}
        for key, (standard_names, names, _unit) in QUANTITIES.items():
            name = mapping.get(key)
            if name is None:
                for candidate, variable in ds.data_vars.items():
                    if variable.attrs.get("standard_name") in standard_names and self.time_dim in variable.dims:
                        name = candidate
                        break
            if name is None:
                for candidate in names:
                    if candidate in ds.data_vars and self.time_dim in ds[candidate].dims:
                        name = candidate
                        break
            if name is not None:
                self.found[key] = name
        missing = [key for key in ("Ta", "V") if key not in self.found]
        if "P" not in self.found and not ("rainfall" in self.found and "snowfall" in self.found):
            missing.append("P")
        if not {"RH", "specific_humidity", "dew_point_temperature"} & set(self.found):
            missing.append("RH")
        for key in ("QsiObs", "QliObs"):
            if key not in self.found:
                missing.append(key)
        if missing:
            described = {"Ta": "air temperature (standard_name air_temperature)",
                         "P": "precipitation (lwe_precipitation_rate, precipitation_flux, or Rainf and Snowf)",
                         "V": "wind speed (wind_speed)",
                         "RH": "humidity (relative_humidity, specific_humidity or dew_point_temperature)",
                         "QsiObs": "incoming shortwave (surface_downwelling_shortwave_flux_in_air)",
                         "QliObs": "incoming longwave (surface_downwelling_longwave_flux_in_air)"}
            raise InputError(f"{self.name}: no variable of " + "; ".join(described[k] for k in missing)
                             + "; name others with variables={quantity: name}")

        # The site dimensions: those of the air temperature besides time.
        first = ds[self.found["Ta"]]
        self.site_dims = tuple(d for d in first.dims if d != self.time_dim)
        if len(self.site_dims) not in (1, 2):
            raise InputError(f"{self.name}: variable {self.found['Ta']} has dims {first.dims}: expected (time, station) or (time, y, x)")
        for key, name in self.found.items():
            dims = ds[name].dims
            if set(dims) != {self.time_dim, *self.site_dims}:
                raise InputError(f"{self.name}: variable {name} has dims {dims}; the air temperature has {first.dims}: every forcing variable runs along the same dims")
            unit = ds[name].attrs.get("units", ds[name].encoding.get("units"))
            if unit is None:
                raise InputError(f'{self.name}: variable {name} has no units attribute: expected units convertible to "{QUANTITIES[key][2]}"')
            self._check_units(key, name, str(unit))
        self.shape = tuple(ds.sizes[d] for d in self.site_dims)
        for dim, size in zip(self.site_dims, self.shape):
            if size == 0:
                raise InputError(f"{self.name}: dimension {dim} has size 0: the file holds no sites to run")
        self.count = int(np.prod(self.shape))
        self.grid = len(self.site_dims) == 2

        # Times: the steps of their CF bounds, else regular steps; the step of
        # the base deck when there is one time.
        bounds = self._time_bounds(time_name, times, forcing_time)
        spacing = np.diff(times.asi8) / 3.6e12 if len(times) > 1 else np.array([])
        if bounds is not None:
            step = float(bounds[1][0] - bounds[0][0]) / 3.6e12
        elif len(spacing):
            if not np.all(spacing == spacing[0]):
                index = int(np.flatnonzero(spacing != spacing[0])[0]) + 1
                raise InputError(f"{self.name}: time {index + 1} ({times[index]}) breaks the regular step of {spacing[0]:g} hours")
            step = float(spacing[0])
        else:
            step = float(dt) if dt else 1.0
        if not (0 < step <= 24):
            raise InputError(f"{self.name}: a step of {step:g} hours: the model takes steps above 0 and at most 24 hours")
        self.dt = step
        if bounds is not None:
            self.starts, self.ends = pd.DatetimeIndex(bounds[0]), pd.DatetimeIndex(bounds[1])
        else:
            self.starts = times if forcing_time != "end" else times - pd.Timedelta(hours=step)
            self.ends = self.starts + pd.Timedelta(hours=step)
        self.steps = len(times)

        # Per-site values, coordinates, the mask and the names of the stations.
        names = _value_names()
        self.values = {}
        self.latitude_name = self.longitude_name = None
        self._value_units = {}  # per-site variable -> (its units, the model's) where they are not one unit
        coordinates = {"latitude": [], "longitude": []}
        for name, variable in ds.variables.items():
            if not set(variable.dims) or not set(variable.dims) <= set(self.site_dims):
                continue
            standard = variable.attrs.get("standard_name")
            if standard == "latitude" or name in ("lat", "latitude"):
                self.latitude_name = self.latitude_name or name
                coordinates["latitude"].append(name)
                self._check_value_units(name, "degree")
            elif standard == "longitude" or name in ("lon", "longitude"):
                self.longitude_name = self.longitude_name or name
                coordinates["longitude"].append(name)
                self._check_value_units(name, "degree")
            elif name in names:
                self._check_value_units(name, _value_unit(name))
            if name in names and name != "latitude":
                self.values[name] = name
            elif standard is None and name not in ("lat", "latitude", "lon", "longitude"):
                # A per-site value under a misspelt name would be one the run
                # never sees: a name this close to a value's is refused.
                close = difflib.get_close_matches(str(name), sorted(names), n=1, cutoff=0.85)
                folded = [known for known in names if known.lower() == str(name).lower()]
                if folded or close:
                    raise InputError(
                        f'{self.name}: variable {name} on the site dimensions is not a value the run knows '
                        f'(did you mean "{(folded or close)[0]}"?): rename it, or drop it from the forcing'
                    )
        for what, found in coordinates.items():
            self._agree(what, found)
        if self.longitude_name is not None:
            longitude = self._site_values(self.longitude_name, slice(0, self.shape[0])).astype(np.float64)
            bad = np.flatnonzero(~np.isnan(longitude) & ~((longitude >= -180.0) & (longitude <= 360.0)))
            if len(bad):
                raise InputError(f"{self.name}: variable {self.longitude_name}, site {int(bad[0]) + 1}: longitude "
                                 f"{longitude[bad[0]]!r} degrees east is outside -180 to 360")
        if self.latitude_name is not None:
            self.values["latitude"] = self.latitude_name
        if "radiationOption" in self.values:
            options = np.asarray(ds["radiationOption"].values, dtype=np.float64).reshape(-1)
            bad = np.flatnonzero(np.isfinite(options) & (options != np.round(options)))
            if len(bad):
                raise InputError(f"{self.name}: variable radiationOption, site {int(bad[0]) + 1}: "
                                 f"expected an integer, found {options[bad[0]]!r}")
        self.mask_name = None
        for name, variable in ds.variables.items():
            if set(variable.dims) == set(self.site_dims) and (
                variable.attrs.get("standard_name") == "land_binary_mask" or name in ("mask", "land_mask")
            ):
                self.mask_name = name
        self.station_ids = None
        if not self.grid:
            for name, variable in ds.variables.items():
                if variable.dims == self.site_dims and variable.attrs.get("cf_role") == "timeseries_id":
                    self.station_ids = np.asarray(variable.values)
        self.solar_time = bool(solar_time)
        if self.solar_time and self.longitude_name is None:
            raise InputError(f"{self.name}: solar_time=True needs the longitude of each site (a variable lon or of standard_name longitude)")

    def _check_value_units(self, name, target):
        """A per-site value is in the model's unit, or in one UDUNITS-2
        converts to it (radians, g cm-3, ...); others are refused. One with
        no units attribute is taken in the model's unit."""
        unit = self.dataset[name].attrs.get("units", self.dataset[name].encoding.get("units"))
        if unit is None or target is None:
            return
        unit = str(unit)
        what = f"{self.name}: variable {name}"
        if not units.understood(unit):
            raise InputError(f'{what}: units "{unit}" are not units UDUNITS-2 can read: expected "{target}"')
        if not units.convertible(unit, target):
            raise InputError(f'{what}: units "{unit}" cannot be converted to "{target}", the unit of {name}')
        if not units.same_unit(unit, target):
            self._value_units[name] = (unit, target)

    def _agree(self, what, names):
        """Two variables that both give the latitude (or longitude) of each
        site must give the same one."""
        if len(names) < 2:
            return
        every = slice(0, self.shape[0])
        first = self._site_values(names[0], every).astype(np.float64)
        for other in names[1:]:
            values = self._site_values(other, every).astype(np.float64)
            differ = np.flatnonzero(~np.isclose(first, values, rtol=0.0, atol=1e-6) & ~(np.isnan(first) & np.isnan(values)))
            if len(differ):
                s = int(differ[0])
                raise InputError(f"{self.name}: variables {names[0]} and {other} both give the {what} of the sites and "
                                 f"disagree at site {s + 1} ({first[s]!r}, {values[s]!r}): drop one")

    def _time_bounds(self, time_name, times, forcing_time):
        """(starts, ends) in ns since 1970 from the CF bounds of the time
        coordinate, or None when it has none. The steps they give are
        contiguous and of one length; a `forcing_time` given must say what
        they say."""
        ds = self.dataset
        name = ds[time_name].attrs.get("bounds", ds[time_name].encoding.get("bounds"))
        if name is None:
            return None
        what = f"{self.name}: variable {name}"
        if name not in ds.variables:
            raise InputError(f'{self.name}: variable {time_name} has bounds = "{name}", a variable the file lacks')
        variable = ds[name]
        if variable.ndim != 2 or variable.dims[0] != self.time_dim or variable.shape[1] != 2:
            raise InputError(f"{what}: time bounds have dims ({self.time_dim}, 2), found {variable.dims} of {variable.shape}")
        values = np.asarray(variable.values)
        if values.dtype.kind != "M":
            raise InputError(f"{what}: the time bounds cannot be read as times (units and calendar of {time_name})")
        starts, ends = values[:, 0].astype("datetime64[ns]").astype(np.int64), values[:, 1].astype("datetime64[ns]").astype(np.int64)
        nat = np.iinfo(np.int64).min
        lengths = ends - starts
        if (starts == nat).any() or (ends == nat).any():
            t = int(np.flatnonzero((starts == nat) | (ends == nat))[0])
            raise InputError(f"{what}: time {t + 1} ({times[t]}) has no bounds")
        if (lengths != lengths[0]).any():
            t = int(np.flatnonzero(lengths != lengths[0])[0])
            raise InputError(f"{what}: time {t + 1} ({times[t]}) spans {lengths[t] / 3.6e12:g} hours, time 1 "
                             f"{lengths[0] / 3.6e12:g} hours: the steps are of one length")
        gaps = np.flatnonzero(starts[1:] != ends[:-1])
        if len(gaps):
            t = int(gaps[0]) + 1
            raise InputError(f"{what}: time {t + 1} ({times[t]}) starts at {pd.Timestamp(starts[t])}, not where time {t} "
                             f"ends ({pd.Timestamp(ends[t - 1])}): the steps are contiguous")
        stamps = times.asi8
        outside = np.flatnonzero((stamps < starts) | (stamps > ends))
        if len(outside):
            t = int(outside[0])
            raise InputError(f"{what}: time {t + 1} ({times[t]}) lies outside its bounds "
                             f"({pd.Timestamp(starts[t])} to {pd.Timestamp(ends[t])})")
        if forcing_time is not None:
            labelled = starts if forcing_time == "start" else ends
            differ = np.flatnonzero(stamps != labelled)
            if len(differ):
                t = int(differ[0])
                raise InputError(f'{self.name}: forcing_time="{forcing_time}", but variable {name} says time {t + 1} ({times[t]}) '
                                 f"is not the {forcing_time} of its step ({pd.Timestamp(starts[t])} to "
                                 f"{pd.Timestamp(ends[t])}): leave forcing_time out to take the bounds")
        return starts, ends

    def _check_units(self, key, name, unit):
        """Units the forcing converter converts: the model's, its domain's, or
        a depth of water standing for its mass."""
        row = _QUANTITY_ROWS[key]
        target = row["model_unit"]
        what = f"{self.name}: variable {name}"
        if not units.understood(unit):
            raise InputError(f'{what}: units "{unit}" are not units UDUNITS-2 can read')
        for other in (target, row["domain_unit"], row["water_unit"]):
            if other and units.convertible(unit, other):
                return
        hint = " (C is the coulomb: degrees Celsius are degC)" if unit.strip() == "C" else ""
        raise InputError(f'{what}: units "{unit}" cannot be converted to "{target}"{hint}')

    # --- a chunk of sites ---------------------------------------------------------
    def chunks(self, size):
        """Slices of the first site dimension, each about `size` sites."""
        if self.grid:
            rows, columns = self.shape
            per = max(1, int(size) // max(columns, 1))
            return [slice(a, min(a + per, rows)) for a in range(0, rows, per)]
        return [slice(a, min(a + int(size), self.count)) for a in range(0, self.count, int(size))]

    def site_range(self, chunk):
        """The chunk's first site and the site after its last, counting the sites in C order."""
        per = self.shape[1] if self.grid else 1
        return chunk.start * per, chunk.stop * per

    def _site_values(self, name, chunk):
        variable = self.dataset[name]
        part = variable.isel({self.site_dims[0]: chunk}) if self.site_dims[0] in variable.dims else variable
        target = self.dataset[self.found["Ta"]].isel({self.time_dim: 0}).isel({self.site_dims[0]: chunk})
        import xarray as xr

        part, _ = xr.broadcast(part, target)
        values = np.asarray(part.transpose(*self.site_dims).values).reshape(-1)
        if name in self._value_units:  # in the model's unit, as the run takes it
            unit, target = self._value_units[name]
            values = units.convert(values.astype(np.float64), unit, target, f"{self.name}: variable {name}")
        return values

    def _series(self, key, chunk):
        """(time, sites) values of a quantity in the file's dtype and units."""
        if self._staged is not None and key in self._staged.regions:
            return self._staged.read(key, chunk)
        variable = self.dataset[self.found[key]].isel({self.site_dims[0]: chunk})
        values = np.asarray(variable.transpose(self.time_dim, *self.site_dims).values)
        return values.reshape(values.shape[0], -1)

    def read_amplification(self, chunks):
        """How many times over reading `chunks` of sites one after the other
        would read the file's stored chunks of the forcing (1: each once): a
        file stored in chunks wider than ours along the sites (all stations
        of one time step, as an unlimited time gives by default) is read
        whole for every chunk of sites."""
        widths = [c.stop - c.start for c in chunks]
        worst = 1.0
        for name in set(self.found.values()):
            variable = self.dataset[name]
            stored = variable.encoding.get("chunksizes") or variable.encoding.get("chunks")
            if not stored or len(stored) != variable.ndim:
                continue  # contiguous, or in memory: a slice reads what it needs
            along = dict(zip(variable.dims, stored))[self.site_dims[0]]
            worst = max(worst, float(along) / max(1, min(widths)))
        return worst

    def stage(self, chunks, folder=None):
        """Reads the forcing once, in blocks of whole time steps, into a
        scratch file beside the output laid out chunk by chunk, from which
        each chunk of sites is then read in one piece (see read_amplification)."""
        self._staged = _StagedForcing(self, chunks, folder)

    def close_stage(self):
        """Removes the scratch copy of :meth:`stage`, if there is one."""
        staged, self._staged = self._staged, None
        if staged is not None:
            staged.close()

    def _valid_bounds(self, name):
        """CF valid_min and valid_max (or valid_range) of a variable in its
        unpacked values; values outside are missing, never used."""
        variable = self.dataset[name]
        attrs = {**variable.encoding, **variable.attrs}
        low, high = -np.inf, np.inf
        if "valid_range" in attrs:
            bounds = np.asarray(attrs["valid_range"], dtype=np.float64).reshape(-1)
            if bounds.size != 2:
                raise InputError(f"{self.name}: variable {name}: valid_range holds {bounds.size} values: expected 2")
            low, high = float(bounds[0]), float(bounds[1])
        if "valid_min" in attrs:
            low = float(np.asarray(attrs["valid_min"], dtype=np.float64).reshape(-1)[0])
        if "valid_max" in attrs:
            high = float(np.asarray(attrs["valid_max"], dtype=np.float64).reshape(-1)[0])
        scale = float(attrs.get("scale_factor", 1.0))
        offset = float(attrs.get("add_offset", 0.0))
        if scale != 1.0 or offset != 0.0:  # the bounds of packed values are packed too
            low, high = sorted((low * scale + offset, high * scale + offset))
        if not low <= high:
            raise InputError(f"{self.name}: variable {name}: valid_min {low!r} is above valid_max {high!r}")
        return max(low, -1e300), min(high, 1e300)

    def offsets(self, chunk):
        """Whole hours from the file's time to each site's local solar time."""
        a, b = self.site_range(chunk)
        if not self.solar_time:
            return np.zeros(b - a)
        longitude = self._site_values(self.longitude_name, chunk).astype(np.float64)
        return np.round(longitude / 15.0)

    def read(self, chunk, site_pressure):
        """The forcing of a chunk as 9 tables (9 x steps x sites float32, in
        the order of a record) made by the forcing converter (C++, the one of
        metconvert and from_netcdf), which sites run, the reason of each that
        does not, the offsets of their clocks and the gaps filled."""
        a, b = self.site_range(chunk)
        n = b - a
        series = []
        units_of = {}
        for key, name in self.found.items():
            unit = str(self.dataset[name].attrs.get("units", self.dataset[name].encoding.get("units")))
            units_of[name] = unit
            values = np.ascontiguousarray(self._series(key, chunk), dtype=np.float64)
            series.append((key, name, unit, values, *self._valid_bounds(name)))
        run = np.ones(n, dtype=bool)
        status = [""] * n
        message = [""] * n
        if self.mask_name is not None:
            mask = self._site_values(self.mask_name, chunk)
            for s in np.flatnonzero(~(np.nan_to_num(mask.astype(np.float64)) > 0)):
                run[s], status[s], message[s] = False, "skipped", "masked: no land here"
        offsets = self.offsets(chunk)
        pressure = np.ascontiguousarray(np.broadcast_to(np.asarray(site_pressure, dtype=np.float64), (n,)))
        hours = (self.starts.asi8 // 1_000_000_000) / 3600.0
        try:
            done = _core.convert_sites(series, pressure, hours, offsets.astype(np.float64), run, self.dt, self.max_gap)
        except InputError as error:
            raise InputError(f"{self.name}: {error}") from None
        self._observed = done["observed"]
        for s in range(n):
            if not run[s]:
                continue
            outcome = done["status"][s]
            if outcome == "ok":
                continue
            key, name, t = done["key"][s], done["variable"][s], done["step"][s]
            run[s], status[s] = False, outcome
            if done["kind"][s] == "everywhere":
                message[s] = f"no forcing here: variable {name} ({key}) is missing at every time"
                continue
            where = f"at {self.starts[t]:%Y-%m-%d %H:%M} (time {t + 1})"
            if done["kind"][s] == "missing":
                message[s] = f"variable {name} ({key}): missing value {where}"
            else:
                message[s] = (f"variable {name} ({key}): {done['value'][s]!r} {done['reason'][s]}"
                              f"{_units_note(units_of[name], key)} {where}")
        return done["records"], run, status, message, offsets, list(done["warning"])

    def site_starts(self, offsets):
        """Start of each site's first step on its clock (sites x 4)."""
        out = np.empty((len(offsets), 4), dtype=np.float64)
        for offset in np.unique(offsets):
            moment = self.starts[0] + pd.Timedelta(hours=float(offset))
            hour = moment.hour + moment.minute / 60.0 + moment.second / 3600.0
            out[offsets == offset] = (moment.year, moment.month, moment.day, hour)
        return out

    def cells(self, chunk):
        """(columns, rows of text cells) of the per-site values of a chunk."""
        a, b = self.site_range(chunk)
        columns = ["member"] + list(self.values)
        data = [self._site_values(self.values[c], chunk) for c in columns[1:]]
        integers = [c == "radiationOption" for c in columns[1:]]
        rows = []
        for s in range(b - a):
            rows.append([f"s{a + s}"] + [_cell(int(d[s]) if i and np.isfinite(d[s]) else d[s])
                                         for d, i in zip(data, integers)])
        return columns, rows

    def observed(self, chunk):
        """(dates, sites x days) of the observed SWE (m) of the chunk last
        read: the last value of each day."""
        if "observed_swe" not in self.found or self._observed is None:
            return [], None
        values = self._observed  # doubles, as an observation file's
        days = self.ends.normalize()
        unique = days.unique()
        out = np.full((values.shape[1], len(unique)), np.nan)
        position = unique.get_indexer(days)
        for t in range(values.shape[0]):
            row = values[t]
            good = np.isfinite(row)
            out[good, position[t]] = row[good]
        return [(d.year, d.month, d.day) for d in unique], out


class _StagedForcing:
    """The forcing of every chunk of sites in an unnamed scratch file: for each
    quantity and chunk a (time, sites) block in the file's dtype, written
    from blocks of whole time steps read from the forcing."""

    _BLOCK_BYTES = 4 << 20  # of one quantity's block of time steps read at a time

    def __init__(self, forcing, chunks, folder):
        import tempfile

        self.folder = folder or tempfile.gettempdir()
        try:
            self.handle = tempfile.TemporaryFile(dir=self.folder, prefix=".pointsnow-staging-")
        except OSError as error:
            raise self._refusal(error) from None
        self.steps = forcing.steps
        self.chunks = {(c.start, c.stop): forcing.site_range(c) for c in chunks}
        self.regions = {}  # quantity -> (dtype, {chunk: offset})
        offset = 0
        try:
            for key in QUANTITIES:
                if key not in forcing.found:
                    continue
                variable = forcing.dataset[forcing.found[key]].transpose(forcing.time_dim, *forcing.site_dims)
                dtype = np.dtype(variable.dtype)
                where = {}
                for chunk, (a, b) in self.chunks.items():
                    where[chunk] = offset
                    offset += self.steps * (b - a) * dtype.itemsize
                self.regions[key] = (dtype, where)
                per_step = max(1, forcing.count * dtype.itemsize)
                block = max(1, self._BLOCK_BYTES // per_step)
                for t0 in range(0, self.steps, block):
                    t1 = min(self.steps, t0 + block)
                    values = np.asarray(variable.isel({forcing.time_dim: slice(t0, t1)}).values, dtype=dtype)
                    values = values.reshape(t1 - t0, -1)
                    for chunk, (a, b) in self.chunks.items():
                        part = memoryview(np.ascontiguousarray(values[:, a:b])).cast("B")
                        at = where[chunk] + t0 * (b - a) * dtype.itemsize
                        while len(part):  # a write may take less than it was given (a full disk)
                            wrote = os.pwrite(self.handle.fileno(), part, at)
                            if wrote <= 0:
                                raise OSError(28, "no space left on the device")
                            part, at = part[wrote:], at + wrote
                    del values
        except OSError as error:
            self.close()
            raise self._refusal(error) from None
        except BaseException:
            self.close()
            raise

    def _refusal(self, error):
        return OutputError(f'cannot write a scratch copy of the forcing in "{self.folder}": {error.strerror or error}')

    def read(self, key, chunk):
        dtype, where = self.regions[key]
        a, b = self.chunks[(chunk.start, chunk.stop)]
        out = np.empty((self.steps, b - a), dtype=dtype)
        view = memoryview(out).cast("B")
        done = 0
        while done < len(view):
            got = os.preadv(self.handle.fileno(), [view[done:]], where[(chunk.start, chunk.stop)] + done)
            if got <= 0:
                raise OSError("the scratch copy of the forcing ended early")
            done += got
        return out

    def close(self):
        self.handle.close()


# --- writers --------------------------------------------------------------------------


#: Attributes of a NetCDF scratch file that a restart reads: the layout's
#: signature (under the name the Zarr store uses) and the chunks written.
#: Neither is left in the output.
_LAYOUT_ATTRIBUTE = "pointsnow_layout"
_WRITTEN_ATTRIBUTE = "pointsnow_chunks_written"


def _chunk_ranges(done):
    """The chunks written as ranges of numbers ("0-5,7,9-10"): short, since chunks finish nearly in order."""
    parts = []
    for n in sorted(done):
        if parts and parts[-1][1] == n - 1:
            parts[-1][1] = n
        else:
            parts.append([n, n])
    return ",".join(f"{a}" if a == b else f"{a}-{b}" for a, b in parts)


def _read_chunk_ranges(text, count):
    done = set()
    for part in filter(None, str(text).split(",")):
        a, _, b = part.partition("-")
        first, last = int(a), int(b or a)
        if not 0 <= first <= last < count:
            raise ValueError(f"chunks {part} out of the {count} of the run")
        done.update(range(first, last + 1))
    return done


def _starting_afresh(scratch, reason):
    import warnings

    warnings.warn(f'pointsnow sites: "{scratch}" {reason}: starting afresh', RuntimeWarning, stacklevel=4)


#: Attribute of a scratch file or store: the digests of the inputs' content
#: (forcing, base deck) it was written from; not left in the output.
_INPUTS_ATTRIBUTE = "pointsnow_inputs"


class _InputDigests:
    """The SHA-256 digests of the inputs' content (the forcing file or every
    file of its store, and the base deck's files), read on a thread of their
    own beside the run (hashlib releases the interpreter lock): they go into
    the output's history, and a restart takes up only chunks written from
    inputs of the same content, whatever their times say."""

    def __init__(self, source, deck):
        self._value = self._error = None
        self._done = threading.Event()
        # A daemon: Ctrl-C does not wait for the digest of a large file.
        thread = threading.Thread(target=self._read, args=(source, deck), name="pointsnow-checksum", daemon=True)
        thread.start()

    def _read(self, source, deck):
        try:
            self._value = _input_checksums(source, deck)
        except BaseException as error:  # noqa: BLE001 - told by result()
            self._error = error
        finally:
            self._done.set()

    def ready(self):
        return self._done.is_set()

    def result(self):
        """[(name, hex digest)], waiting for them."""
        while not self._done.wait(0.25):  # in steps, so that Ctrl-C is seen
            pass
        if self._error is not None:
            error = self._error
            raise InputError(f'cannot read an input to know its content: {getattr(error, "strerror", None) or error}')
        return self._value

    def text(self):
        return "; ".join(f"{name} sha256:{digest}" for name, digest in self.result())


def _disagreement(layout, status, steps, values, chunk_index):
    """Why the marked chunk's values cannot be those a run wrote (None when
    they can): a site marked ok ran every step and every value it has is a
    number; a status must be one of the flags."""
    status = np.asarray(status).reshape(-1)
    if not np.isin(status, list(_STATUS.values())).all():
        return f"chunk {chunk_index} is marked written but its sites have no status"
    ok = status == _STATUS["ok"]
    if not ok.any():
        return None
    if (np.asarray(steps).reshape(-1)[ok] != layout["steps"]).any():
        return f"chunk {chunk_index} is marked written but a site marked ok did not run every step"
    for name, array in values.items():
        array = np.asarray(array)
        per_site = array.reshape(array.shape[0], -1) if array.ndim > 1 else array.reshape(1, -1)
        if not np.isfinite(per_site[:, ok]).all():
            return f"chunk {chunk_index} is marked written but variable {name} is missing where a site ran"
    return None


class _NetcdfWriter:
    """A NetCDF file written chunk by chunk into `<output>.partial` and renamed
    over the output when every chunk is in: an output that is there is whole.
    Each chunk is marked written once its values are on disk, so that a run
    interrupted (Ctrl-C, an error, a killed process) and started again with
    inputs of the same content and the same choices runs only the others.
    `output` is the checked and locked output (``_core.Output``)."""

    def __init__(self, output, layout, restart=True, digests=None):
        self.output = output
        self.path = output.name
        self.scratch = output.partial
        self.layout = layout
        self.digests = digests
        self.file = None
        self.done = set()
        self._digest_noted = False
        if os.path.exists(self.scratch):
            if restart:
                self._reopen()
            if self.file is None:
                output.remove_partial()
        if self.file is None:
            import netCDF4

            _outputs.check_room(output, 0)
            try:
                self.file = netCDF4.Dataset(self.scratch, "w", format="NETCDF4")
                self._create()
            except Exception as error:  # noqa: BLE001 - one line naming the output
                _outputs.hdf5_file_left_open = True
                raise _outputs.failure(output, error) from None

    def _reopen(self):
        """Takes up the scratch file of an interrupted run when it is this
        run's layout and inputs and can be read; else leaves self.file None."""
        import netCDF4

        layout = self.layout
        try:
            f = netCDF4.Dataset(self.scratch, "a")
        except Exception as error:  # noqa: BLE001 - a damaged file is started again
            _starting_afresh(self.scratch, f"cannot be read ({error})")
            return
        try:
            attributes = f.ncattrs()
            if _LAYOUT_ATTRIBUTE not in attributes or f.getncattr(_LAYOUT_ATTRIBUTE) != layout["signature"]:
                reason = "was written with other inputs or choices"
            elif _INPUTS_ATTRIBUTE not in attributes or f.getncattr(_INPUTS_ATTRIBUTE) != self.digests.text():
                reason = "was written with other inputs or choices (inputs of other content)"
            else:
                done = _read_chunk_ranges(f.getncattr(_WRITTEN_ATTRIBUTE), layout["chunk_count"])
                shape = (layout["steps"], *layout["shape"])
                for name in layout["variables"]:
                    if f.variables[name].shape != shape:
                        raise ValueError(f"variable {name} has shape {f.variables[name].shape}, not {shape}")
                reason = None
                for n in sorted(done):
                    chunk = self.chunk_slice(n)
                    # Read back, a chunk and a variable at a time: a file a
                    # killed process left damaged fails here, not in the output,
                    # and values that are not what the marks say start afresh.
                    values = {name: np.ma.filled(f.variables[name][:, chunk], np.nan) for name in layout["variables"]}
                    for name, (kind, _) in layout["summary"].items():
                        if kind is not str:  # the texts are attributes of status
                            f.variables[name][chunk]
                    reason = _disagreement(layout, f.variables["status"][chunk], f.variables["steps"][chunk], values, n)
                    if reason is not None:
                        break
                if reason is None:
                    self.file, self.done, self._digest_noted = f, done, True
                    return
        except Exception as error:  # noqa: BLE001
            reason = f"cannot be read ({error})"
        with contextlib.suppress(Exception):
            f.close()
        _starting_afresh(self.scratch, reason)

    def chunk_slice(self, index):
        return self.layout["chunk_slices"][index]

    def _create(self):
        import netCDF4

        layout = self.layout
        f = self.file
        f.setncatts(layout["attrs"])
        for name, (dims, values, attrs) in _time_variables(layout).items():
            if dims[-1] not in f.dimensions:
                f.createDimension(dims[-1], values.shape[-1])
            variable = f.createVariable(name, "f8", dims)
            variable.setncatts(attrs)
            variable[:] = values
        for dim, size in zip(layout["site_dims"], layout["shape"]):
            f.createDimension(dim, size)
        for name, (dims, values, attrs) in layout["coords"].items():
            if values.dtype.kind in "OUS":
                # Text as characters: CDO reads a text coordinate of chars, not of NetCDF-4 strings.
                texts = np.array([str(v).encode("utf-8") for v in values.reshape(-1)], dtype=object)
                width = max([1] + [len(t) for t in texts])
                f.createDimension(f"{name}_length", width)
                variable = f.createVariable(name, "S1", (*dims, f"{name}_length"))
                variable.set_auto_chartostring(False)
                variable.setncatts({**attrs, "_Encoding": "utf-8"})
                variable[:] = netCDF4.stringtochar(texts.astype(f"S{width}")).reshape(*values.shape, width)
                continue
            kind = "f8" if values.dtype.kind == "f" else values.dtype.str[1:]
            variable = f.createVariable(name, kind, dims)
            variable.setncatts(attrs)
            variable[:] = values
        chunk = layout["chunk_shape"]
        packed = {"zlib": True, "complevel": layout["compression"]} if layout["compression"] else {}
        for name, attrs in layout["variables"].items():
            variable = f.createVariable(name, "f4", (layout["variable_dims"][name], *layout["site_dims"]),
                                        fill_value=np.float32(np.nan), chunksizes=(min(layout["steps"], 8784), *chunk),
                                        **packed)
            variable.setncatts(attrs)
        for name, (kind, attrs) in layout["summary"].items():
            if kind is str:
                continue  # attributes of status (_TEXT_ATTRIBUTES)
            elif np.dtype(kind).kind == "f":
                variable = f.createVariable(name, kind, tuple(layout["site_dims"]), fill_value=np.dtype(kind).type(np.nan),
                                            **packed)
            else:
                variable = f.createVariable(name, kind, tuple(layout["site_dims"]), **packed)
            variable.setncatts(attrs)
        f.setncattr(_LAYOUT_ATTRIBUTE, layout["signature"])
        f.setncattr(_WRITTEN_ATTRIBUTE, "")
        f.sync()

    def done_chunks(self):
        return set(self.done)

    def note_digests(self):
        """Records the inputs' digests in the scratch file, waiting for them:
        a chunk is marked written only in a file that says what it was written from."""
        if not self._digest_noted:
            self.file.setncattr(_INPUTS_ATTRIBUTE, self.digests.text())
            self._digest_noted = True

    def write(self, index, chunk, data, summary):
        needed = sum(np.asarray(v).nbytes for v in data.values())
        needed += sum(np.asarray(v).nbytes if np.asarray(v).dtype.kind not in "OU" else sum(len(str(x)) + 8 for x in np.asarray(v).reshape(-1))
                      for v in summary.values())
        _outputs.check_room(self.output, needed)  # HDF5 cannot close a file whose write failed
        try:
            f = self.file
            for name, values in data.items():
                f.variables[name][:, chunk] = values
            per = self.layout["shape"][1] if self.layout["grid"] else 1
            for name, values in summary.items():
                if name in _TEXT_ATTRIBUTES:
                    # Each chunk's texts once, in an attribute of its own (rewriting one
                    # growing attribute would leave the space of each old copy in the file).
                    f.variables["status"].setncattr(f"{_TEXT_ATTRIBUTES[name]}_{index}",
                                                    "\n".join(_text_lines(values, chunk.start * per)))
                    continue
                f.variables[name][chunk] = np.asarray(values)
            self.note_digests()
            f.sync()  # the chunk's values are on disk before it is marked written
            self.done.add(index)
            f.setncattr(_WRITTEN_ATTRIBUTE, _chunk_ranges(self.done))
            f.sync()
        except InputError:
            raise
        except Exception as error:  # noqa: BLE001 - a full disk, a folder removed: one line
            _outputs.hdf5_file_left_open = True
            raise _outputs.failure(self.output, error) from None

    def close(self, history):
        f = self.file
        try:
            f.history = history
            for name in (_LAYOUT_ATTRIBUTE, _WRITTEN_ATTRIBUTE, _INPUTS_ATTRIBUTE):
                if name in f.ncattrs():
                    f.delncattr(name)
            _gather_texts(f.variables["status"], self.layout["chunk_count"])
            f.close()
        except Exception as error:  # noqa: BLE001
            _outputs.hdf5_file_left_open = True
            raise _outputs.failure(self.output, error) from None
        self.output.finish()

    def abort(self):
        """Closes the scratch file, kept for a restart when it holds a chunk."""
        with contextlib.suppress(Exception):
            self.file.close()
        if not self.done:
            with contextlib.suppress(OutputError):
                self.output.remove_partial()


def _json_attrs(attrs):
    return {k: (v.tolist() if isinstance(v, np.ndarray) else v.item() if isinstance(v, np.generic) else v)
            for k, v in attrs.items()}


class _ZarrWriter:
    """A Zarr store written region by region into `<output>.partial` (a
    folder marked as a store of ours) and renamed to the output when every
    chunk is in; the chunks written are recorded, so that a run started
    again with inputs of the same content runs only the others."""

    def __init__(self, output, layout, restart=True, digests=None):
        import zarr

        self.output = output
        self.path = output.name
        self.scratch = output.partial
        self.layout = layout
        self.digests = digests
        self._digest_noted = False
        fresh = not (restart and os.path.isdir(self.scratch))
        if not fresh:
            try:
                group = zarr.open_group(self.scratch, mode="r+")
                if group.attrs.get("pointsnow_layout") != layout["signature"]:
                    fresh = True
                    _starting_afresh(self.scratch, "was written with other inputs or choices")
                elif group.attrs.get(_INPUTS_ATTRIBUTE) != digests.text():
                    fresh = True
                    _starting_afresh(self.scratch, "was written with other inputs or choices (inputs of other content)")
                else:
                    reason = self._disagreement(group)
                    if reason is not None:
                        fresh = True
                        _starting_afresh(self.scratch, reason)
                    self._digest_noted = True
            except InputError:
                raise
            except Exception as error:  # noqa: BLE001 - a damaged store is started again
                fresh = True
                _starting_afresh(self.scratch, f"cannot be read ({error})")
        if fresh:
            output.remove_partial()  # only a store of ours: the checks refused anything else
            output.start_store()
            try:
                group = zarr.open_group(self.scratch, mode="w-")
                self._create(group)
            except Exception as error:  # noqa: BLE001
                raise _outputs.failure(output, error) from None
        self.group = group

    def _disagreement(self, group):
        layout = self.layout
        for n in np.flatnonzero(group["chunk_written"][:]):
            chunk = layout["chunk_slices"][int(n)]
            values = {name: group[name][:, chunk] for name in layout["variables"]}
            reason = _disagreement(layout, group["status"][chunk], group["steps"][chunk], values, int(n))
            if reason is not None:
                return reason
        return None

    def _create(self, group):
        layout = self.layout
        dims = ["time", *layout["site_dims"]]
        group.attrs.update(_json_attrs(layout["attrs"]))
        for name, (tdims, values, attrs) in _time_variables(layout).items():
            array = group.create_dataset(name, data=values)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": list(tdims)}))
        for name, (cdims, values, attrs) in layout["coords"].items():
            values = values.astype(str) if values.dtype.kind in "OU" else values
            array = group.create_dataset(name, data=values)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": list(cdims)}))
        chunk = layout["chunk_shape"]
        shape = (layout["steps"], *layout["shape"])
        for name, attrs in layout["variables"].items():
            array = group.full(name, shape=shape, chunks=(layout["steps"], *chunk), dtype="f4", fill_value=np.nan)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": [layout["variable_dims"][name], *dims[1:]]}))
        for name, (kind, attrs) in layout["summary"].items():
            if kind is str:
                import numcodecs

                array = group.full(name, shape=layout["shape"], chunks=chunk, dtype=object, fill_value="",
                                   object_codec=numcodecs.VLenUTF8())
            else:
                # Integers have no fill value: xarray would read it as missing; every chunk is written.
                fill = np.nan if np.dtype(kind).kind == "f" else None
                array = group.create_dataset(name, shape=layout["shape"], chunks=chunk, dtype=kind, fill_value=fill)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": list(layout["site_dims"])}))
        done = group.zeros("chunk_written", shape=(layout["chunk_count"],), chunks=(1,), dtype="i1")
        done.attrs.update({"_ARRAY_DIMENSIONS": ["chunk"], "long_name": "1 where the chunk of sites is written"})
        group.attrs["pointsnow_layout"] = layout["signature"]

    def done_chunks(self):
        return {int(n) for n in np.flatnonzero(self.group["chunk_written"][:])}

    def note_digests(self):
        """Records the inputs' digests in the store, waiting for them."""
        if not self._digest_noted:
            try:
                self.group.attrs[_INPUTS_ATTRIBUTE] = self.digests.text()
            except InputError:
                raise
            except Exception as error:  # noqa: BLE001
                raise _outputs.failure(self.output, error) from None
            self._digest_noted = True

    def write(self, index, chunk, data, summary):
        try:
            group = self.group
            for name, values in data.items():
                group[name][:, chunk] = values
            for name, values in summary.items():
                values = np.asarray(values)
                group[name][chunk] = values
            self.note_digests()
            group["chunk_written"][index] = 1
        except (InputError, OutputError):
            raise
        except Exception as error:  # noqa: BLE001 - a full disk, a folder removed: one line
            raise _outputs.failure(self.output, error) from None

    def close(self, history):
        import zarr

        try:
            self.group.attrs["history"] = history
            self.group.attrs.pop(_INPUTS_ATTRIBUTE, None)
            del self.group["chunk_written"]
            zarr.consolidate_metadata(self.scratch)
        except Exception as error:  # noqa: BLE001
            raise _outputs.failure(self.output, error) from None
        self.output.finish()  # a finished store of ours that is there is exchanged with it, then removed

    def abort(self):
        pass  # the written chunks stay in <output>.partial for a restart


# --- the run --------------------------------------------------------------------------


def _as_deck(base):
    if isinstance(base, Deck):
        return base
    if isinstance(base, (str, os.PathLike)):
        return read_deck(base)
    raise InputError("base: expected a Deck or the path of a control file")


def _output_choice(names):
    names = list(DEFAULT_OUTPUTS if names is None else names)
    known = set(_COLUMN_BY_NAME) | {"depth"}
    for name in names:
        if name not in known:
            raise InputError(f"output_variables: unknown variable {name}{_suggest(name, known)}")
    return names


def _variable_attributes(name, output_units="model"):
    if name == "depth":
        return cf.output_attributes("depth", "m", "snow depth from the snow water equivalent and the snow density",
                                    output_units)
    _, unit, long_name = _COLUMN_BY_NAME[name]
    return cf.output_attributes(name, unit, long_name, output_units)


_SUMMARY = {
    "status": (np.int8, {"long_name": "how the site's run ended", "flag_values": np.array([0, 1, 2, 3], dtype=np.int8),
                         "flag_meanings": "ok stopped failed skipped"}),
    "message": (str, {"long_name": "why the site's run did not end well (empty when it did)"}),
    "warning": (str, {"long_name": "the run's warnings about values that are possible but seldom (empty for none)"}),
    "steps": (np.int32, {"long_name": "steps run", "units": "1"}),
    "peak_swe": (np.float32, {"long_name": "largest daily snow water equivalent", "units": "m"}),
    # Days as YYYYMMDD numbers, NaN where there is none: a time variable with
    # missing values makes xarray warn on every open.
    "peak_date": (np.float64, {"long_name": "day of the largest daily snow water equivalent (YYYYMMDD)", "units": "1",
                               "comment": "year * 10000 + month * 100 + day; missing where the season has no snow"}),
    "melt_out_date": (np.float64, {"long_name": "first day after the peak below 0.001 m of snow water equivalent (YYYYMMDD)",
                                   "units": "1", "comment": "year * 10000 + month * 100 + day; missing where the snow "
                                   "does not melt out"}),
    "final_mass_balance_error": (np.float32, {"long_name": "running mass-balance error after the last step", "units": "m"}),
}
_OBSERVED_SUMMARY = {
    "days_compared": (np.int32, {"long_name": "days with both a model and an observed snow water equivalent", "units": "1"}),
    "swe_rmse": (np.float64, {"long_name": "root mean square difference of daily snow water equivalent, model minus observed",
                              "units": "mm"}),
    "swe_bias": (np.float64, {"long_name": "mean difference of daily snow water equivalent, model minus observed",
                              "units": "mm"}),
}


def _days(texts):
    """YYYYMMDD numbers of dates given as text ("" for none: NaN)."""
    out = np.full(len(texts), np.nan)
    for n, text in enumerate(texts):
        if text:
            day = pd.Timestamp(text)
            out[n] = day.year * 10000 + day.month * 100 + day.day
    return out


def _dates_of_days(values):
    """Timestamps (NaT for NaN) of YYYYMMDD numbers."""
    values = np.asarray(values, dtype=np.float64).reshape(-1)
    texts = [f"{int(v):08d}" if np.isfinite(v) else None for v in values]
    return pd.to_datetime(pd.Series(texts, dtype=object), format="%Y%m%d").to_numpy()


#: The per-site texts of a NetCDF output are attributes of ``status`` (a
#: text variable other than the station identifier is one CDO refuses):
#: one line "<site number><tab><text>" per site with a text, sites numbered
#: from 0 in the order of the site dimensions.
_TEXT_ATTRIBUTES = {"message": "site_messages", "warning": "site_warnings"}


def _text_lines(texts, first):
    return [f"{first + n}\t{' '.join(str(t).splitlines())}" for n, t in enumerate(np.asarray(texts).reshape(-1)) if t]


def _gather_texts(status, chunk_count):
    """The per-chunk text attributes of `status` made its attributes of every site, in site order."""
    present = set(status.ncattrs())
    for attribute in _TEXT_ATTRIBUTES.values():
        parts = []
        for index in range(chunk_count):
            name = f"{attribute}_{index}"
            if name in present:
                parts.append(str(status.getncattr(name)))
                status.delncattr(name)
        lines = [line for part in parts for line in part.split("\n") if line]
        status.setncattr(attribute, "\n".join(sorted(lines, key=lambda line: int(line.partition("\t")[0]))))


def _texts_of_lines(text, count):
    out = np.full(count, "", dtype=object)
    for line in filter(None, str(text).split("\n")):
        number, _, value = line.partition("\t")
        out[int(number)] = value
    return out


def _refuse_output_over_inputs(output, forcing, deck, form="file"):
    """The checked output (``_core.Output``, not yet locked): an output that
    is an input (the same file or store by any spelling or link), lies inside
    the forcing's store, names a folder (but a store of ours, for a store), a
    device, a pipe or a link to nothing, or lies in a folder that does not
    exist is refused before anything runs."""
    inputs, folders = _outputs.deck_files(deck)
    if forcing.path:
        inputs.insert(0, ("the forcing", forcing.path))
    return _outputs.claim(output, "the output", form, inputs, folders)


class _Plan:
    """Everything a chunk needs, small enough to send to a Dask worker: the
    forcing's name (each worker opens it), the base deck's inputs, the choices."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def _run_chunk(plan, index, forcing=None):
    """Runs the chunk `index`: its forcing read from the file, the sites on
    every thread; returns (data, summary) for the output."""
    return _finish_chunk(plan, _prepare_chunk(plan, index, forcing))


def _prepare_chunk(plan, index, forcing=None):
    """What the runner needs for the chunk `index`, read from the forcing."""
    if forcing is None:
        _quiet_hdf5_errors()  # a task on a worker's thread opens the file
        with _small_chunk_cache():
            forcing = _SiteForcing(plan.forcing, plan.variables, solar_time=plan.solar_time, forcing_time=plan.forcing_time,
                                   max_gap=getattr(plan, "max_gap", None))
    chunk = forcing.chunks(plan.chunk_sites)[index]
    a, b = forcing.site_range(chunk)
    inputs = plan.inputs
    columns, rows = forcing.cells(chunk)
    site_pressure = np.float32(inputs["site"][1])
    if "airPressure" in forcing.values or "site2" in forcing.values:
        name = forcing.values.get("airPressure", forcing.values.get("site2"))
        values = forcing._site_values(name, chunk).astype(np.float64)
        site_pressure = np.where(np.isfinite(values), values, float(site_pressure))
    records, run, status, message, offsets, filled = forcing.read(chunk, site_pressure)
    dates, observed = forcing.observed(chunk)
    wanted = [c for c in plan.outputs if c != "depth"]
    column_numbers = [_COLUMN_BY_NAME[c][0] for c in wanted]
    if "depth" in plan.outputs and "SWE" not in wanted:
        column_numbers.append(_SWE_COLUMN)
    return dict(forcing=forcing, a=a, b=b, records=records, columns=columns, rows=rows, run=run, status=status,
                message=message, filled=filled, dates=dates, observed=observed, starts=forcing.site_starts(offsets), wanted=wanted,
                column_numbers=column_numbers)


def _threads(plan):
    """The runner's threads: the caller's choice, else those of the Dask
    worker the chunk runs on, else every core (0)."""
    if plan.threads:
        return int(plan.threads)
    if not getattr(plan, "on_cluster", False):
        return 0  # (asking Dask would import it, a third of a second, for nothing)
    from ._shared import worker_threads

    return worker_threads() or 0


def _finish_chunk(plan, prepared, control=None):
    """Runs the sites of a prepared chunk (the interpreter lock released) and
    returns (data, summary) for the output; None when `control` (a
    :class:`~pointsnow.interrupt.WorkControl`) asked the run to stop, which
    ends the sites running at their next record."""
    p = prepared
    forcing, a, b, wanted, status, message, observed = (p["forcing"], p["a"], p["b"], p["wanted"], p["status"],
                                                        p["message"], p["observed"])
    # On a Dask worker, whose threads each take a task, one chunk at a time
    # runs on all of the worker's threads while the others read and write.
    with _WORKER_RUNNER if getattr(plan, "on_cluster", False) else contextlib.nullcontext():
        result = _core.run_sites(plan.inputs, p.pop("records"), p["columns"], p["rows"], forcing.name + ", site",
                                 p["run"], p["column_numbers"], _threads(plan), p["dates"], observed, p["starts"], a + 1,
                                 control=control)
    if control is not None and control.stop_requested:
        return None  # a chunk cut short is not written
    out = result["output"]  # variables x sites x steps
    shape = (forcing.steps, *((b - a) // forcing.shape[1], forcing.shape[1])) if forcing.grid else (forcing.steps, b - a)
    data = {}
    for v, name in enumerate(wanted):
        data[name] = np.ascontiguousarray(out[v].T).reshape(shape)
    if "depth" in plan.outputs:
        swe = out[len(wanted) if "SWE" not in wanted else wanted.index("SWE")]
        depth = np.empty_like(swe)
        for s in range(depth.shape[0]):  # the model's own derivation, per site
            depth[s] = snow_depth(swe[s], result["snow_density"][s])
        data["depth"] = np.ascontiguousarray(depth.T).reshape(shape)
        del depth, swe
    if getattr(plan, "output_units", "model") == "si":
        from .run import si_values

        for name in data:
            unit = "m" if name == "depth" else _COLUMN_BY_NAME[name][1]
            data[name] = si_values(name, unit, data[name])
    del out, result["output"]
    statuses = [status[s] or result["status"][s] for s in range(b - a)]
    messages = [message[s] or result["message"][s] for s in range(b - a)]
    refused = result["refused_record"]
    for s in range(b - a):
        if refused[s] and statuses[s] == "failed":
            t = int(refused[s]) - 1
            messages[s] = f"forcing at {forcing.starts[t]:%Y-%m-%d %H:%M} (time {t + 1}), {result['message'][s]}"
    site_shape = shape[1:]
    summary = {
        "status": np.array([_STATUS[s] for s in statuses], dtype=np.int8).reshape(site_shape),
        "message": np.array(messages, dtype=object).reshape(site_shape),
        "warning": np.array(_warnings(result["warning"], p.get("filled")), dtype=object).reshape(site_shape),
        "steps": result["steps"].astype(np.int32).reshape(site_shape),
        "peak_swe": result["peak_swe"].reshape(site_shape),
        "peak_date": _days(result["peak_date"]).reshape(site_shape),
        "melt_out_date": _days(result["melt_out_date"]).reshape(site_shape),
        "final_mass_balance_error": result["mass_balance_error"].reshape(site_shape),
    }
    if observed is not None:
        summary["days_compared"] = result["days_compared"].astype(np.int32).reshape(site_shape)
        summary["swe_rmse"] = result["swe_rmse_mm"].reshape(site_shape)
        summary["swe_bias"] = result["swe_bias_mm"].reshape(site_shape)
    return data, summary


def _warnings(model, filled):
    """Each site's warnings: the model's, then the gaps of its forcing filled."""
    if not filled:
        return list(model)
    return ["; ".join(part for part in (m, f) if part) for m, f in zip(model, filled)]


def _zarr_task(plan, index, output):
    """A Dask task: one chunk read from the file, run, and written into its
    region of the scratch Zarr store `output` (nothing passes through the client)."""
    import zarr

    data, summary = _run_chunk(plan, index)
    writer = _ZarrWriter.__new__(_ZarrWriter)
    writer.group = zarr.open_group(output, mode="r+")  # the scratch store, marked as ours before any task
    writer.layout = plan.layout
    writer._digest_noted = True  # the client noted them before it handed out the tasks
    forcing_chunk = plan.chunk_slices[index]
    writer.write(index, forcing_chunk, data, summary)
    return index


#: Per-site values of the forcing kept in the output as coordinates: the
#: altitude (by standard_name, else by name) and the station names.
_ALTITUDE_NAMES = (("surface_altitude", "height_above_mean_sea_level", "altitude"), ("alt", "altitude", "elevation"))
_STATION_NAME_NAMES = (("platform_name",), ("station_name", "name", "platform_name"))


def _kept_coordinate(forcing, names, text):
    """The name of the forcing's per-site variable of one of `names` (standard
    names, names), of text or of numbers as `text` says, or None."""
    standard_names, plain = names
    ds = forcing.dataset
    for check in (lambda n, v: v.attrs.get("standard_name") in standard_names, lambda n, v: n in plain):
        for name, variable in ds.variables.items():
            if not variable.dims or set(variable.dims) - set(forcing.site_dims) or not check(name, variable):
                continue
            if (np.asarray(variable.values).dtype.kind in "OUS") == text and variable.attrs.get("cf_role") is None:
                return name
    return None


def _time_variables(layout):
    """The time coordinates of an output: ``time`` (the middle of each step,
    for the values of a step), its bounds and ``time_end`` (the end of each
    step, for the states), in hours since 1970 as (dims, values, attrs)."""
    encoded = {"units": cf.TIME_ENCODING["units"], "calendar": cf.TIME_ENCODING["calendar"]}
    return {cf.MID_TIME: ((cf.MID_TIME,), layout["time_hours"], {**cf.MID_TIME_ATTRIBUTES, **encoded}),
            cf.TIME_BOUNDS: ((cf.MID_TIME, "nv"), layout["bounds_hours"], dict(cf.TIME_BOUNDS_ATTRIBUTES)),
            cf.END_TIME: ((cf.END_TIME,), layout["end_hours"], {**cf.END_TIME_ATTRIBUTES, **encoded})}


def _hours(times):
    return (np.asarray(times, dtype="datetime64[ns]").astype(np.int64) // 1_000_000_000) / 3600.0


def _layout(forcing, plan, inputs_checksums, observed):
    site_dims = list(forcing.site_dims)
    coords = {}
    if forcing.grid:
        for dim in site_dims:
            if dim in forcing.dataset.variables:
                values = np.asarray(forcing.dataset[dim].values)
                coords[dim] = ((dim,), values, dict(forcing.dataset[dim].attrs))
    else:
        # Text: a number is an identifier CDO cannot attach to the stations.
        station = forcing.station_ids
        names = _kept_coordinate(forcing, _STATION_NAME_NAMES, True)
        if station is None and names is not None:  # the names identify the stations
            station = np.asarray(forcing.dataset[names].values)
        if station is None:
            station = np.array([str(n) for n in range(forcing.count)], dtype=object)
            coords["station_id"] = ((site_dims[0],), station, {"long_name": "station number in the forcing (from 0)",
                                                               "cf_role": "timeseries_id"})
        else:
            station = np.asarray(station)
            if station.dtype.kind == "S":
                station = np.array([v.decode("utf-8") for v in station], dtype=object)
            coords["station_id"] = ((site_dims[0],), station.astype(str).astype(object),
                                    {"long_name": "station identifier", "cf_role": "timeseries_id"})
    for role, name, standard, unit in (("lat", forcing.latitude_name, "latitude", "degrees_north"),
                                       ("lon", forcing.longitude_name, "longitude", "degrees_east")):
        if name is None:
            continue
        variable = forcing.dataset[name]
        values = np.asarray(variable.values).astype(np.float64)
        if not set(variable.dims) <= set(site_dims):
            continue
        coords[role] = (tuple(variable.dims), values, {"standard_name": standard, "units": unit, "long_name": standard})
    for names, text in ((_ALTITUDE_NAMES, False), (_STATION_NAME_NAMES, True)):
        name = _kept_coordinate(forcing, names, text)
        if text and (forcing.grid or forcing.station_ids is None):
            continue  # the names are the station_id (a grid has none)
        if name is not None and name not in coords:
            variable = forcing.dataset[name]
            values = np.asarray(variable.values)
            values = values.astype(str).astype(object) if text else values.astype(np.float64)
            attrs = {k: v for k, v in variable.attrs.items() if k not in ("_FillValue", "missing_value", "coordinates")}
            coords[name] = (tuple(variable.dims), values, attrs)
    # Grids: x and y are the dims' own coordinates, not named; the altitude is
    # a variable of its own (CDO takes no auxiliary coordinate but latitude,
    # longitude and one text).
    altitude = _kept_coordinate(forcing, _ALTITUDE_NAMES, False)
    # CDO reads a text coordinate only when it is named last.
    named = [c for c in coords if c not in site_dims and c != altitude]
    coordinate_text = " ".join(sorted(named, key=lambda c: coords[c][1].dtype.kind in "OUS"))
    if altitude is not None and coordinate_text:
        coords[altitude][2]["coordinates"] = coordinate_text
    output_units = getattr(plan, "output_units", "model")
    variables = {}
    variable_dims = {}
    # The values of a step first: CDO takes the grid of the first variable.
    for name in sorted(plan.outputs, key=cf.is_state):
        attrs = _variable_attributes(name, output_units)
        if coordinate_text:
            attrs["coordinates"] = coordinate_text
        variables[name] = attrs
        variable_dims[name] = cf.END_TIME if cf.is_state(name) else cf.MID_TIME
    summary = dict(_SUMMARY)
    if observed:
        summary.update(_OBSERVED_SUMMARY)
    summary = {k: (kind, dict(attrs, **({"coordinates": coordinate_text} if coordinate_text and kind is not str else {})))
               for k, (kind, attrs) in summary.items()}
    chunk_shape = (plan.chunk_slices[0].stop - plan.chunk_slices[0].start, forcing.shape[1]) if forcing.grid \
        else (min(plan.chunk_sites, forcing.count),)
    middle, bounds = cf.step_times(forcing.ends.to_numpy(), forcing.dt)
    hours = _hours(middle)
    history = cf.history_line("sites", inputs_checksums)
    title = ("pointsnow: every site of the forcing, one record per step; rates and means on the middle of the step "
             "(time, time_bnds), states at its end (time_end)")
    attrs = cf.global_attributes(title, history, None if forcing.grid else "timeSeries")
    # What a restart must find unchanged to keep the chunks written: the
    # shape, the chunks, the choices and the base deck's values (the content
    # of the forcing and deck files is compared apart, by its digests).
    # A Dataset in memory has nothing to be known again by: its chunks are
    # never taken up by a restart.
    stamp = "a file" if forcing.path is not None else f"in memory {os.urandom(8).hex()}"
    deck_digest = hashlib.sha256(repr(plan.inputs).encode()).hexdigest()[:16]
    signature = (f"{stamp}x{forcing.steps}x{forcing.shape}x{plan.chunk_sites}x{','.join(plan.outputs)}x"
                 f"{bool(observed)}x{plan.solar_time}x{plan.forcing_time}x{plan.variables}x{deck_digest}"
                 f"x{getattr(plan, 'max_gap', None)}"
                 f"x{getattr(plan, 'output_units', 'model')}x{getattr(plan, 'compression', None)}")
    return {"site_dims": site_dims, "shape": forcing.shape, "steps": forcing.steps, "coords": coords,
            "variables": variables, "summary": summary, "chunk_shape": chunk_shape, "time_hours": hours,
            "bounds_hours": _hours(bounds.reshape(-1)).reshape(bounds.shape), "end_hours": _hours(forcing.ends.to_numpy()),
            "variable_dims": variable_dims, "compression": getattr(plan, "compression", None),
            "attrs": attrs, "grid": forcing.grid, "chunk_count": len(plan.chunk_slices), "chunk_slices": plan.chunk_slices,
            "signature": signature}


class _SitesBar:
    """The package's progress bar, counting sites."""

    def __init__(self, total, progress):
        from .progress import ProgressBar

        self.bar = ProgressBar(progress, total=total, unit="site", desc="pointsnow sites")
        self.done = 0

    def update(self, count):
        self.done += count
        self.bar.update_to(self.done)

    def close(self):
        self.bar.close()


def run_sites(forcing, base, output=None, variables=None, threads=None, client=None, **options):
    """Runs every site of `forcing` (a CF NetCDF file, a Zarr store or an
    ``xarray.Dataset`` with a time dimension and a station dimension or y, x)
    on the base deck `base` (a :class:`Deck` or a control file).

    Writes `output` (NetCDF, or Zarr when it ends in ``.zarr`` or
    ``output_format="zarr"``) and returns the per-site summary as a
    DataFrame; with no `output`, returns the whole result as an
    ``xarray.Dataset``. `output_variables`: output column names (``SWE``,
    ``Ts``, ...) and ``depth``; `chunk_sites` sites are read, run and written
    at a time; `threads` per chunk (default every core); with `client` (a
    ``dask.distributed.Client``) each chunk is a task that reads its part of
    the forcing and writes its region of a Zarr store (a NetCDF output is
    written by the caller as the chunks come back; `retries` per task).
    `variables` maps quantities (``Ta``, ``P``, ``RH``, ``QsiObs``, ...; see
    ``QUANTITIES``) to the file's names; `solar_time` runs each site on local
    solar time from its longitude; `forcing_time` says whether a time is the
    ``"start"`` or the ``"end"`` of its step (None: as the time's CF bounds
    say, else the start); `conserve_mass` is pointsnow's
    ``--conserve-mass``; `progress` draws a bar (None: on a terminal);
    `restart` takes up the chunks an interrupted run wrote into
    ``<output>.partial`` (NetCDF or Zarr).

    Parameters
    ----------
    forcing : str, path or xarray.Dataset
        The sites' forcing: a time dimension and a station dimension (or y,
        x); per-site values on the site dimensions named as members-file
        columns (``snowDensity`` kg/m3, ``canopyCover``, ``slope`` and
        ``aspect`` degrees, latitude by standard_name, ...).
    base : Deck, str or path
        The base deck of every site, or its control file.
    output : str or path, optional
        The NetCDF file or Zarr store to write.
    variables : dict, optional
        Quantity -> the file's variable name.
    threads : int, optional
        Threads of each chunk (default: every core).
    client : dask.distributed.Client, optional
        Run the chunks on its cluster (needs `output` and a forcing file).
    **options
        ``output_variables`` (list of str), ``chunk_sites`` (int, default
        128), ``solar_time`` (bool), ``forcing_time`` (``"start"``,
        ``"end"`` or None: as the time's CF bounds say, else the start),
        ``conserve_mass`` (bool), ``progress`` (bool or None),
        ``output_format`` (``"netcdf"`` or ``"zarr"``), ``restart`` (bool),
        ``retries`` (int), ``max_gap`` (hours: gaps of missing forcing up to
        this long are filled, linear in time, with no precipitation, and
        counted in the site's warning; None, the default: a gap fails its
        site), ``output_units`` (``"model"``, the default, or
        ``"si"``: water in kg m-2 and kg m-2 s-1, K, W m-2),
        ``compression`` (a zlib level 1 to 9 of a NetCDF output; default
        none).

    Returns
    -------
    pandas.DataFrame or xarray.Dataset
        With `output`: the per-site summary (as :func:`site_summary` reads
        it: ``station_id``, ``status``, ``message``, ``warning``, ``steps``,
        ``peak_swe`` m, ``peak_date``, ``melt_out_date``,
        ``final_mass_balance_error`` m); without: the whole result (the
        output variables over time and site, and the summary per site).

    Raises
    ------
    InputError
        Before anything runs: dims that do not match, units that cannot be
        converted, unknown names (with a suggestion), options out of range.
    OutputError
        An output that is an input, or in a folder that does not exist; an
        output or scratch file that cannot be written or removed.
    pointsnow.Interrupted
        On Ctrl-C: ``partial`` is the per-site summary of the chunks that
        finished (the output keeps them in ``<output>.partial``, and
        `restart` runs only the rest).

    Examples
    --------
    >>> import numpy as np, xarray as xr
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
    ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
    ...        for name, unit in units.items()}  # two stations of the deck's forcing
    >>> two["snowDensity"] = ("station", [450.0, 300.0])  # each with its own snow density (kg/m3)
    >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
    >>> summary = pointsnow.run_sites(stations, deck, "two.nc", progress=False)
    >>> summary[["status", "peak_swe"]]
            status  peak_swe
    station
    0           ok  0.731321
    1           ok  0.758543
    >>> result = pointsnow.run_sites(stations, deck, progress=False)  # in memory
    >>> result["SWE"].dims, result["Melt"].dims  # states at the end of each step, rates on its middle
    (('time_end', 'station'), ('time', 'station'))
    """
    check_keywords("run_sites", options, _run_sites)
    with _small_chunk_cache():
        return _run_sites(forcing, base, output, variables, threads, client, **options)


def _run_sites(forcing, base, output=None, variables=None, threads=None, client=None, *, output_variables=None,
              chunk_sites=128, solar_time=False, forcing_time=None, conserve_mass=False, progress=None,
              output_format=None, restart=True, retries=3, max_gap=None, output_units="model", compression=None):
    deck = _as_deck(base)
    outputs = _output_choice(output_variables)
    if isinstance(chunk_sites, bool) or not isinstance(chunk_sites, (int, np.integer)) or int(chunk_sites) < 1:
        raise InputError(f"chunk_sites: expected a number of sites from 1, found {chunk_sites!r}")
    chunk_sites = int(chunk_sites)
    if output_units not in cf.OUTPUT_UNITS:
        raise InputError(f'output_units: "model" or "si", found {output_units!r}')
    from .run import compression_level

    compression = compression_level(compression)
    if threads is not None:
        if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 1 <= int(threads) <= 1024:
            raise InputError(f"threads: expected a number of threads from 1 to 1024, or None for every core, found {threads!r}")
    source = _SiteForcing(forcing, variables, solar_time=solar_time, forcing_time=forcing_time, dt=deck.header.get("dt"),
                          max_gap=max_gap)
    try:
        target = None
        if output is not None:
            output = os.fspath(output)
        zarr_output = output is not None and (output_format == "zarr" or (output_format is None and output.rstrip("/").endswith(".zarr")))
        if output is not None:
            # Checked and locked before anything runs or is staged: one writer at a time.
            target = _refuse_output_over_inputs(output, source, deck, "store" if zarr_output else "file")
            target.lock()
        if client is not None and output is None:
            raise InputError("client: give an output file or store, into which the chunks on the cluster write")
        if client is not None and source.path is None:
            raise InputError("client: the forcing must be a file or store every worker can read, not a Dataset in memory")

        inputs = deck._inputs(conserve_mass)
        start = source.starts[0]
        header = dict(zip(["month", "day", "year", "hour", "dt"], inputs["header"][:5]))
        header.update(month=start.month, day=start.day, year=start.year,
                      hour=start.hour + start.minute / 60.0 + start.second / 3600.0, dt=source.dt)
        inputs["header"] = (header["month"], header["day"], header["year"], header["hour"], header["dt"],
                            *inputs["header"][5:10], 0, *inputs["header"][11:])
        slices = source.chunks(chunk_sites)
        plan = _Plan(forcing=source.path, variables=variables, solar_time=solar_time, forcing_time=forcing_time, max_gap=max_gap,
                     chunk_sites=chunk_sites, inputs=inputs, outputs=outputs, threads=threads, chunk_slices=slices,
                     output_units=output_units, compression=compression)
        layout = _layout(source, plan, [], "observed_swe" in source.found)
        plan.layout = layout
        if client is None and source.path is not None and source.read_amplification(slices) >= _STAGE_AMPLIFICATION:
            source.stage(slices, os.path.dirname(target.target) or "." if target is not None else None)

        plan.on_cluster = client is not None
        if output is None:
            layout["attrs"]["history"] = cf.history_line("sites", _input_checksums(source, deck))
            return _in_memory(source, plan, layout)

        # The inputs' digests are read beside the run (hashing releases the
        # interpreter lock): they go into the history when the output is
        # closed, and into the scratch for a restart.
        digests = _InputDigests(source, deck)
        return _write_sites(source, plan, layout, target, zarr_output, client, restart, retries, progress, digests)
    finally:
        if target is not None:
            target.release()
        # The file is closed here, on this thread: left to the garbage
        # collector it could be closed on any thread, inside another
        # thread's NetCDF call (the library is not thread-safe).
        source.close_stage()
        source.close()


def _input_checksums(source, deck):
    checksums = []
    if source.path is not None:
        checksums.append((os.path.basename(source.path), cf.file_checksum(source.path)))
    else:
        checksums.append(("an in-memory dataset", None))
    for role in ("control", "param", "site", "transmission", "forcing"):
        path = deck.files.get(role)
        if path and os.path.isfile(path):
            checksums.append((os.path.basename(path), cf.file_checksum(path)))
    return checksums


def _write_sites(source, plan, layout, target, zarr_output, client, restart, retries, progress, digests):
    slices = plan.chunk_slices

    writer = (_ZarrWriter if zarr_output else _NetcdfWriter)(target, layout, restart, digests)
    bar = _SitesBar(source.count, progress)
    done = writer.done_chunks()
    finished = []  # (first site, summary) of the chunks this call wrote, for an interruption

    def write_chunk(index, data, summary):
        writer.write(index, slices[index], data, summary)
        finished.append((source.site_range(slices[index])[0], summary))

    try:
        todo = [n for n in range(len(slices)) if n not in done]
        if client is not None and zarr_output:
            writer.note_digests()  # before any task marks a chunk written
            futures = client.map(_zarr_task, [plan] * len(todo), todo, [target.partial] * len(todo), pure=False,
                                 retries=retries)
            from dask.distributed import as_completed

            for future in as_completed(futures):
                index = future.result()
                a, b = source.site_range(slices[index])
                bar.update(b - a)
        elif client is not None:
            futures = client.map(_run_chunk, [plan] * len(todo), todo, pure=False, retries=retries)
            from dask.distributed import as_completed

            index_of = {f.key: n for f, n in zip(futures, todo)}
            for future in as_completed(futures):
                index = index_of[future.key]
                data, summary = future.result()
                write_chunk(index, data, summary)
                a, b = source.site_range(slices[index])
                bar.update(b - a)
        else:
            # A pipeline: while the runner's threads run a chunk, this thread
            # reads the next and writes the one before; two chunks run at
            # once, so that the last sites of one overlap the first of the next.
            from collections import deque
            from concurrent.futures import ThreadPoolExecutor

            at_once = 1 if plan.threads == 1 else _CHUNKS_AT_ONCE  # one thread means one
            # On Ctrl-C the chunks running end at their next record, so that
            # the interruption is not kept waiting for whole chunks.
            control = _core.WorkControl()
            with ThreadPoolExecutor(at_once, thread_name_prefix="pointsnow-sites") as runner:
                running = deque()

                def write_oldest():
                    done_index, future = running.popleft()
                    data, summary = future.result()
                    write_chunk(done_index, data, summary)
                    a, b = source.site_range(slices[done_index])
                    bar.update(b - a)

                try:
                    for index in todo:
                        # The next chunk is read while the runner has its chunks,
                        # and handed over as soon as one of them is done.
                        prepared = _prepare_chunk(plan, index, source)
                        while len(running) >= at_once:
                            write_oldest()
                        running.append((index, runner.submit(_finish_chunk, plan, prepared, control)))
                        del prepared
                    while running:
                        write_oldest()
                except BaseException:
                    control.request_stop()  # before the runner's threads are waited for, leaving the block
                    raise
    except KeyboardInterrupt as stop:
        writer.abort()
        interrupted = Interrupted("interrupted", partial=_finished_summary(source, finished))
        try:
            kept = writer.done_chunks() if os.path.exists(target.partial) else set()
        except Exception:  # noqa: BLE001 - a store that cannot be read keeps nothing to tell of
            kept = set()
        if kept:
            sites_kept = sum(b - a for a, b in (source.site_range(slices[n]) for n in kept))
            # The command's one line: what is kept, and how to go on.
            interrupted.kept = (f'{sites_kept} of {source.count} sites are kept in "{target.partial}"; '
                                "the same command runs the others")
        raise interrupted from stop
    except BaseException:
        writer.abort()
        raise
    finally:
        bar.close()
    writer.close(cf.history_line("sites", digests.result()))
    return site_summary(target.target)


def _finished_summary(source, finished):
    """The per-site summary of the chunks that finished before an
    interruption, as :func:`site_summary` gives it (sites numbered from 0 in
    the forcing's order), or None when none finished."""
    if not finished:
        return None
    finished = sorted(finished, key=lambda item: item[0])
    columns = {}
    for name in finished[0][1]:
        columns[name] = np.concatenate([np.asarray(summary[name]).reshape(-1) for _, summary in finished])
    sites_index = np.concatenate([first + np.arange(np.asarray(summary["status"]).size) for first, summary in finished])
    frame = pd.DataFrame(columns, index=pd.Index(sites_index, name="site"))
    for name in ("peak_date", "melt_out_date"):
        if name in frame:
            frame[name] = _dates_of_days(frame[name].to_numpy())
    inverse = {v: k for k, v in _STATUS.items()}
    frame["status"] = [inverse.get(int(v), "failed") for v in frame["status"]]
    return frame


def _in_memory(source, plan, layout):
    import xarray as xr

    pieces = []
    try:
        for n in range(len(plan.chunk_slices)):
            pieces.append(_run_chunk(plan, n, source))
    except KeyboardInterrupt as stop:
        finished = [(source.site_range(plan.chunk_slices[n])[0], piece[1]) for n, piece in enumerate(pieces)]
        raise Interrupted("interrupted", partial=_finished_summary(source, finished)) from stop
    site_axis = 1
    data_vars = {}
    for name, attrs in layout["variables"].items():
        attrs = {k: v for k, v in attrs.items() if k != "coordinates"}  # xarray's coordinates, below
        data_vars[name] = ((layout["variable_dims"][name], *layout["site_dims"]),
                           np.concatenate([p[0][name] for p in pieces], axis=site_axis), attrs)
    for name, (kind, attrs) in layout["summary"].items():
        values = np.concatenate([np.asarray(p[1][name]) for p in pieces], axis=0)
        if kind is str:
            values = values.astype(str)
        attrs = {k: v for k, v in attrs.items() if k != "coordinates"}
        if name in ("peak_date", "melt_out_date"):
            values = _dates_of_days(values).reshape(values.shape)
            attrs = {"long_name": attrs["long_name"].replace(" (YYYYMMDD)", "")}
        data_vars[name] = (tuple(layout["site_dims"]), values, attrs)
    middle, bounds = cf.step_times(source.ends.to_numpy(), source.dt)
    coords = {cf.MID_TIME: (cf.MID_TIME, middle, dict(cf.MID_TIME_ATTRIBUTES)),
              cf.END_TIME: (cf.END_TIME, source.ends.to_numpy(), dict(cf.END_TIME_ATTRIBUTES))}
    data_vars[cf.TIME_BOUNDS] = ((cf.MID_TIME, "nv"), bounds, dict(cf.TIME_BOUNDS_ATTRIBUTES))
    for name, (cdims, values, attrs) in layout["coords"].items():
        coords[name] = (cdims, values, {k: v for k, v in attrs.items() if k != "coordinates"})
    dataset = xr.Dataset(data_vars, coords=coords, attrs=layout["attrs"])
    for name in (cf.MID_TIME, cf.END_TIME, cf.TIME_BOUNDS):
        dataset[name].encoding.update(cf.TIME_ENCODING)
    for name, (cdims, values, attrs) in layout["coords"].items():
        if values.dtype.kind in "OUS":
            dataset[name].encoding["dtype"] = "S1"  # characters when written: CDO reads them
    return dataset


def site_summary(output) -> pd.DataFrame:
    """The per-site summary of a sites output (NetCDF or Zarr) as a DataFrame.

    Parameters
    ----------
    output : str or path
        A NetCDF file or Zarr store :func:`run_sites` wrote.

    Returns
    -------
    pandas.DataFrame
        One row per site: ``station_id`` (when the output has one),
        ``status`` (``ok``, ``stopped``, ``failed``, ...), ``message``,
        ``warning``, ``steps``, ``peak_swe`` (m), ``peak_date``,
        ``melt_out_date``, ``final_mass_balance_error`` (m) and, with
        observed SWE, the scores against it.

    Raises
    ------
    OSError, ValueError
        A file or store that cannot be read as a dataset.

    Examples
    --------
    >>> import numpy as np, xarray as xr
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
    ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
    ...        for name, unit in units.items()}  # two stations of the deck's forcing
    >>> two["snowDensity"] = ("station", [450.0, 300.0])  # each with its own snow density (kg/m3)
    >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
    >>> _ = pointsnow.run_sites(stations, deck, "two.nc", progress=False)
    >>> pointsnow.site_summary("two.nc")["peak_date"].dt.strftime("%Y-%m-%d").tolist()
    ['2022-04-15', '2022-04-18']
    """
    import xarray as xr

    path = os.fspath(output)
    dataset = xr.open_zarr(path) if os.path.isdir(path) else xr.open_dataset(path)
    with dataset:
        names = [n for n in list(_SUMMARY) + list(_OBSERVED_SUMMARY) if n in dataset and n not in dataset.coords]
        status = dataset["status"]
        frame = dataset[names].reset_coords(drop=True).to_dataframe()
        for name, attribute in _TEXT_ATTRIBUTES.items():
            if name not in dataset and attribute in status.attrs:  # a NetCDF output: texts of status
                column = _texts_of_lines(status.attrs[attribute], status.size)
                frame.insert(list(_SUMMARY).index(name), name, column)  # after status, as a store's
        for name in _TEXT_ATTRIBUTES:  # a store's empty text is its fill value, read as missing
            if name in frame:
                frame[name] = [v if isinstance(v, str) else "" for v in frame[name]]
        for name in ("peak_date", "melt_out_date"):
            if name in frame and frame[name].dtype.kind != "M":
                frame[name] = _dates_of_days(frame[name].to_numpy())
        if "station_id" in dataset.coords or "station_id" in dataset:
            frame.insert(0, "station_id", dataset["station_id"].values.reshape(-1))
        inverse = {v: k for k, v in _STATUS.items()}
        frame["status"] = [inverse.get(int(v), "failed") for v in frame["status"]]
    return frame
