"""The forcing of many sites: a CF NetCDF file, a Zarr store or an
``xarray.Dataset`` read a chunk of sites at a time, its variables found by
CF standard_name, by the names of the intercomparison files and of the
model's own record, or by the caller's map, and converted to the model's
records by the forcing converter (C++, the one of ``metconvert`` and
``from_netcdf``). The per-site values (members-file columns), the mask, the
station identifiers and the times are read here too.

Reading follows the file's storage. A variable stored in chunks wider
along the sites than a chunk of sites (a compressed NetCDF-4 file or Zarr
store as data providers ship them, 744 stations by 2,400 steps) would be
decompressed again for every chunk of sites it holds; with read_ahead()
such variables are read by a thread of their own a stored column at a time
(the sites of one stored chunk, one stored time chunk after the other:
contiguous slices, each stored chunk decompressed once, no fancy indexing)
into an unnamed scratch file, ahead of the chunks of sites, which are then
read from it in one or two contiguous pieces (:class:`_ColumnScratch`);
the memory is that of one stored chunk, not of a column. The library
decompresses inside its call (netCDF4 and zarr release the interpreter
lock there), so this overlaps the runs; the NetCDF library is not
thread-safe, and its calls are serialised under xarray's HDF5 lock
(:func:`_netcdf_lock`), which xarray's own reads take and the runner takes
around the calls of its writer. A variable stored in chunks of few time
steps that each hold many more sites than a chunk of sites (an unlimited
time, one step to a chunk) is first copied into a scratch file whole
(:class:`_StagedForcing`).

How the runner uses it (``_sites._prepare_chunk``); another runner of the
chunks of sites (``assimilate_sites``) may use it alike::

    forcing = _SiteForcing(path_or_dataset, variables, solar_time=..., forcing_time=..., dt=..., max_gap=...)
    chunks = forcing.chunks(chunk_sites)        # slices of the first site dimension
    if forcing.read_amplification(chunks, ahead=True) >= 4:
        forcing.stage(chunks, folder)           # a file stored one step to a chunk
    forcing.read_ahead(chunks, folder)          # the chunks are then read in this order
    for chunk in chunks:                        # on one thread at a time (a reader thread)
        records, run, status, message, offsets, filled = forcing.read(chunk, site_pressure)
        columns, rows = forcing.cells(chunk)    # the per-site values as members-file cells
        dates, observed = forcing.observed(chunk)
    forcing.stop_reading()                      # no thread of it in the NetCDF library from here
    forcing.close_stage(); forcing.close()      # on the thread that opened it

Without read_ahead() (a task of a cluster, which opens the forcing for its
one chunk) a chunk is read as one slice of each variable. The conversion of
a chunk runs on a few threads of its own (the forcing converter, C++,
releases the interpreter lock), each on a part of its sites, which the
converter treats one by one: the parts give the bits of the whole."""

from __future__ import annotations

import contextlib
import difflib
import functools
import os
import threading

import numpy as np
import pandas as pd

from . import _core, _units as units
from ._names import did_you_mean
from ._tables import PARAM_NAMES, SITE_NAMES
from ._errors import InputError, OutputError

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
#: Bytes of one variable read at a time into the column scratch: a stored
#: chunk larger than this is read in parts of its sites (each part then
#: decompresses it again).
_COLUMN_PIECE_BYTES = 64 << 20
#: Pieces of a column (a variable's stored chunks of one stored time chunk)
#: read and decompressed at once by the stager's threads.
_DECODERS = 4
#: Stored chunks shorter than this many steps, and many times wider along the
#: sites than a chunk of sites, are read through a scratch copy.
_SHORT_STORED_STEPS = 24
#: Parts of a chunk's sites converted at once, each on a thread of its own,
#: and the fewest sites of a part.
_CONVERT_PARTS = 4
_CONVERT_PART_SITES = 8


def _netcdf_lock():
    """The lock under which xarray calls the NetCDF library (its HDF5 lock):
    taken around every other call of the library made while a reader thread
    reads, since neither netCDF nor HDF5 is thread-safe."""
    from xarray.backends.locks import HDF5_LOCK

    return HDF5_LOCK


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
def _hdf5_errors():
    """h5py's switch of HDF5's error printing (h5py and netCDF4 load the
    same HDF5), or None without h5py. h5py is imported under the library's
    lock: it sets HDF5 up as it loads."""
    with _netcdf_lock():
        try:
            from h5py import _errors
        except ImportError:  # pragma: no cover - a dependency: the diagnostics stay as they are
            return None
    return _errors


def _quiet_hdf5_errors():
    """Stops HDF5 printing its error stack on this thread. netCDF looks for
    optional attributes as a matter of course; HDF5 reports each miss on
    every thread but the one netCDF set up, so each task of a Dask worker
    would print pages of them. Real failures still reach us as exceptions.
    Not to be called under :func:`_netcdf_lock` (the first call takes it)."""
    errors = _hdf5_errors()
    if errors is not None:
        # HDF5 is called here as by any other call of the library: not while
        # another thread opens a file or reads (the locks in the order _open takes them).
        with _library_lock():
            errors.silence_errors()  # this thread's error stack (H5Eset_auto2 on H5E_DEFAULT)


# Opening a NetCDF file reads its metadata through netCDF-C, which is not
# thread-safe, under a lock of the file's own (xarray takes its HDF5 lock only
# around reads of values): two threads opening files at once (the tasks of a
# Dask worker) would enter the library together. Opens are taken one at a time.
_OPENING = threading.Lock()


@contextlib.contextmanager
def _library_lock():
    """No other thread in the NetCDF (or HDF5) library meanwhile: neither
    opening a file nor reading or writing one (the locks in the order _open
    takes them: an open reads its coordinates under the HDF5 lock)."""
    with _OPENING, _netcdf_lock():
        yield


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
        with _OPENING:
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

    def stop_reading(self):
        """Stops the thread of read_ahead() that reads the file's columns
        (after the stored chunk it is reading): from then on no thread of
        this forcing is in the NetCDF library. The scratch stays readable."""
        if self._columns is not None:
            self._columns.stop()

    def close(self):
        """Closes the file or store it opened (a Dataset of the caller's stays
        open) and lets go of the scratch and threads it holds."""
        columns, self._columns = self._columns, None
        if columns is not None:
            columns.close()
        converters, self._converters = self._converters, None
        if converters is not None:
            converters.shutdown(wait=True)
        if self.path is not None:
            self.dataset.close()

    def __init__(self, forcing, variables=None, *, solar_time=False, forcing_time=None, dt=None, max_gap=None):
        self.dataset, self.name, self.path = _open(forcing)
        self._staged = None  # the scratch copy of stage(), when there is one
        self._ahead = False  # read_ahead(): the chunks taken in their order
        self._scratch_folder = None
        self._whole = {}  # per-site variables read whole, with read_ahead()
        self._columns = None  # the scratch of read_ahead(), once a variable needs it
        self._converters = None  # the threads of the conversion of the parts of a chunk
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
        """A per-site variable over the chunk's sites (in C order), spread over
        the site dimensions it does not run along."""
        variable = self.dataset[name].variable
        first = self.site_dims[0]
        if self._ahead and first in variable.dims:
            # Read once for every site: the reader of the chunks does not
            # wait on the NetCDF library, which the column stager holds.
            if name not in self._whole:
                self._whole[name] = variable.copy(deep=False).load()
            variable = self._whole[name]
        part = variable[{first: chunk}] if first in variable.dims else variable
        sizes = dict(zip(self.site_dims, self.shape))
        sizes[first] = len(range(*chunk.indices(self.shape[0])))
        part = part.set_dims({d: sizes[d] for d in self.site_dims})
        values = np.asarray(part.transpose(*self.site_dims).values).reshape(-1)
        if name in self._value_units:  # in the model's unit, as the run takes it
            unit, target = self._value_units[name]
            values = units.convert(values.astype(np.float64), unit, target, f"{self.name}: variable {name}")
        return values

    def _series(self, key, chunk):
        """(time, sites) values of a quantity in the file's dtype and units."""
        if self._staged is not None and key in self._staged.regions:
            return self._staged.read(key, chunk)
        values = self._slab(self.found[key], chunk.start, chunk.stop)
        return values.reshape(values.shape[0], -1)

    def read_ahead(self, chunks, folder=None):
        """From now on the `chunks` of sites (slices of the first site
        dimension, as chunks() gives them) are read, in their order: a
        variable stored in chunks wider along the sites than a chunk of sites
        is read a stored column at a time (every time over the sites of one
        stored chunk), each stored chunk once, into an unnamed scratch file
        in `folder` (None: the system's), from which each chunk of sites is
        then read in one or two contiguous pieces (:class:`_ColumnScratch`);
        the memory is that of one stored chunk, not of a column. Without it,
        a chunk of sites is read alone (a task of a cluster reads one chunk)."""
        self._ahead = True
        self._ahead_chunks = list(chunks)
        self._scratch_folder = folder
        through = self._through_columns()
        if through and self._columns is None:  # the first column is read while the run is set up
            self._columns = _ColumnScratch(self, self._ahead_chunks, folder)
            self._columns.start(through)

    def _stored_chunks(self, name):
        """The stored chunk's length along each dim of a variable, or None
        when it is contiguous or in memory (a slice then reads what it needs)."""
        variable = self.dataset[name]
        stored = variable.encoding.get("chunksizes") or variable.encoding.get("chunks")
        if self.path is None or not stored or len(stored) != variable.ndim:
            return None
        return dict(zip(variable.dims, (int(n) for n in stored)))

    def _read_slab(self, name, a, b, times=slice(None)):
        """The variable over sites a to b of the first site dimension and the
        `times`: one contiguous slice, in the order (time, *site dims)."""
        variable = self.dataset[name].variable
        key = tuple(slice(a, b) if d == self.site_dims[0] else times if d == self.time_dim else slice(None)
                    for d in variable.dims)
        values = np.asarray(variable[key].values)
        return np.transpose(values, [variable.dims.index(d) for d in (self.time_dim, *self.site_dims)])

    def _slab(self, name, a, b):
        """Sites a to b of a variable, (time, *site dims): through the column
        scratch when read_ahead() is on and the stored chunks are wider than
        the chunk of sites, else read as one slice."""
        through = self._through_columns() if self._columns is not None else {}
        if name not in through:
            return self._read_slab(name, a, b)
        return self._columns.read(name, through[name], a, b)

    def _through_columns(self):
        """{variable: its stored chunks} of the variables read through the
        column scratch: those stored in chunks wider along the sites than a
        chunk of sites, which reading chunk by chunk would decompress again
        for every chunk of sites they hold."""
        widest = max((c.stop - c.start for c in self._ahead_chunks), default=1)
        through = {}
        for name in dict.fromkeys(self.found.values()):
            stored = self._stored_chunks(name)
            if stored is None or stored[self.time_dim] < min(_SHORT_STORED_STEPS, self.steps):
                continue  # contiguous, in memory, or staged whole (read_amplification())
            if stored[self.site_dims[0]] > widest:
                through[name] = stored
        return through

    def read_amplification(self, chunks, ahead=False):
        """How many times over reading `chunks` of sites one after the other
        would read the file's stored chunks of the forcing (1: each once).
        `ahead`: read as read_ahead() reads, where the stored chunks wider
        than a chunk of sites are each read once, a column at a time. A file stored in chunks of few
        steps wider than ours along the sites (all stations of one time step,
        as an unlimited time gives by default) counts as read whole for every
        chunk of sites all the same: its many small chunks are best copied
        once, in blocks of whole steps (stage())."""
        widths = [c.stop - c.start for c in chunks]
        worst = 1.0
        for name in set(self.found.values()):
            stored = self._stored_chunks(name)
            if stored is None:
                continue  # contiguous, or in memory: a slice reads what it needs
            along = stored[self.site_dims[0]]
            short = stored[self.time_dim] < min(_SHORT_STORED_STEPS, self.steps)
            if short or not ahead:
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
            series.append((key, name, unit, self._series(key, chunk), *self._valid_bounds(name)))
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
            done = self._convert(series, pressure, hours, offsets.astype(np.float64), run)
        except InputError as error:
            raise InputError(f"{self.name}: {error}") from None
        del series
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

    def _convert(self, series, pressure, hours, offsets, run):
        """The forcing converter's result for the chunk (see read()): with
        read_ahead() on, its sites in parts of ``_CONVERT_PART_SITES`` or
        more converted ``_CONVERT_PARTS`` at a time on threads of their own,
        each part's values passed as doubles and its records put in their
        place in the chunk's as soon as it is done (the converter takes each
        site on its own, so the parts give the bits of the whole)."""
        n = len(run)
        count = min(4 * _CONVERT_PARTS, n // _CONVERT_PART_SITES) if self._ahead else 1
        bounds = [n * p // max(1, count) for p in range(max(1, count) + 1)]

        def part(p):
            a, b = bounds[p], bounds[p + 1]
            values = [(key, name, unit, np.ascontiguousarray(v[:, a:b], dtype=np.float64), low, high)
                      for key, name, unit, v, low, high in series]
            return _core.convert_sites(values, pressure[a:b], hours, offsets[a:b], run[a:b], self.dt, self.max_gap)

        if len(bounds) <= 2:
            return part(0)
        if self._converters is None:
            from concurrent.futures import ThreadPoolExecutor

            self._converters = ThreadPoolExecutor(_CONVERT_PARTS, thread_name_prefix="pointsnow-convert")
        from collections import deque

        fields = ("status", "key", "variable", "kind", "step", "value", "reason", "warning")
        done = {field: [] for field in fields}
        records = observed = None
        pending = deque()
        following = 0
        try:
            while pending or following < len(bounds) - 1:
                while following < len(bounds) - 1 and len(pending) < _CONVERT_PARTS:
                    pending.append((following, self._converters.submit(part, following)))
                    following += 1
                p, future = pending.popleft()
                result = future.result()
                a, b = bounds[p], bounds[p + 1]
                if records is None:
                    records = np.empty((result["records"].shape[0], len(hours), n), dtype=np.float32)
                records[:, :, a:b] = result.pop("records")
                if result["observed"] is not None:
                    if observed is None:
                        observed = np.empty((len(hours), n), dtype=np.float64)
                    observed[:, a:b] = result["observed"]
                for field in fields:
                    done[field].extend(result[field])
                del result
        finally:
            for _, future in pending:
                future.cancel()
        done["records"], done["observed"] = records, observed
        return done

    def site_starts(self, offsets):
        """Start of each site's first step on its clock (sites x 4)."""
        out = np.empty((len(offsets), 4), dtype=np.float64)
        for offset in np.unique(offsets):
            moment = self.starts[0] + pd.Timedelta(hours=float(offset))
            hour = moment.hour + moment.minute / 60.0 + moment.second / 3600.0
            out[offsets == offset] = (moment.year, moment.month, moment.day, hour)
        return out

    def member_columns(self, chunk):
        """The per-site values of a chunk as the core takes them: a
        ``_core.MemberColumns`` of the site names and, for each value, its
        numbers (float64; a value that is not finite keeps the base deck's),
        whose lines number the sites from 1."""
        a, b = self.site_range(chunk)
        table = _core.MemberColumns()
        table.source = self.name + ", site"
        table.lines = list(range(a + 1, b + 1))
        table.add_text("member", [f"s{n}" for n in range(a, b)])
        for name, variable in self.values.items():
            values = np.asarray(self._site_values(variable, chunk), dtype=np.float64)
            table.add_numbers(name, values, np.isfinite(values))
        return table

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


class _RawChunks:
    """The stored chunks of a NetCDF-4 file's float variables read as HDF5
    stores them (h5py's ``read_direct_chunk``, under the library's lock: a
    copy of the stored bytes) and decompressed here, on several threads at
    once (zlib releases the interpreter lock): HDF5 would decompress them one
    at a time inside its call, and netCDF4-python has no call that reads a
    stored chunk. Only what HDF5's own pipeline would give back the same
    bytes for is taken: chunked little-endian floats whose filters are zlib
    (deflate) and the byte shuffle; a chunk HDF5 stored without its filters
    is taken as stored. A stored chunk must inflate to exactly its size (a
    crafted file cannot make it take more memory). The values are then
    decoded by xarray's CF decoding (missing values), as xarray decodes what
    HDF5 returns; anything else is read through xarray (:meth:`piece`
    returns None).

    h5py and netCDF4 load the same HDF5 library (one copy in the process);
    every h5py object is made, used and dropped under :func:`_netcdf_lock`,
    since dropping one calls HDF5 too. The file is opened with HDF5's default
    access (as netCDF opens it), so the two share the open file."""

    _DEFLATE, _SHUFFLE = 1, 2  # HDF5's filter codes (H5Z_FILTER_DEFLATE, H5Z_FILTER_SHUFFLE)

    def __init__(self, path):
        try:
            from h5py import h5f
        except ImportError as error:  # pragma: no cover - a dependency: without it, xarray decompresses
            raise OSError(f"h5py: {error}") from None

        self.path = path
        _quiet_hdf5_errors()
        with _netcdf_lock():
            try:
                self.file = h5f.open(os.fsencode(path), h5f.ACC_RDONLY)
            except Exception as error:  # noqa: BLE001 - h5py's errors: not a file read here
                raise OSError(f"HDF5 cannot open {path}: {error}") from None
        self.datasets = {}  # variable -> (dataset id, chunk dims, dims, shape, dtype, filters) or None

    def _describe(self, name, variable):
        """What reading `name` needs, or None when it is not one HDF5 would give back as read here."""
        from h5py import h5d, h5t

        raw = np.dtype(variable.encoding.get("dtype", variable.dtype))
        if raw.kind != "f" or raw.byteorder == ">" or any(k in variable.encoding for k in ("scale_factor", "add_offset")):
            return None
        try:
            dataset = h5d.open(self.file, name.encode())
        except Exception:  # noqa: BLE001 - not a dataset of that name (netCDF renames some): xarray reads it
            return None
        try:
            plist = dataset.get_create_plist()
            if plist.get_layout() != h5d.CHUNKED:
                return None
            chunk = plist.get_chunk()
            if len(chunk) != variable.ndim:
                return None
            filters = [plist.get_filter(n)[0] for n in range(plist.get_nfilters())]
            if any(kind not in (self._DEFLATE, self._SHUFFLE) for kind in filters):
                return None
            kind = dataset.get_type()
            if kind.get_class() != h5t.FLOAT or kind.get_order() != h5t.ORDER_LE or kind.get_size() != raw.itemsize:
                return None
            if tuple(dataset.shape) != variable.shape:
                return None
        except Exception:  # noqa: BLE001 - a layout h5py cannot describe: xarray reads it
            return None
        return dataset, tuple(int(c) for c in chunk), variable.dims, variable.shape, raw, filters

    def usable(self, name, variable):
        """Whether `name` is read here."""
        if name not in self.datasets:
            with _netcdf_lock():
                self.datasets[name] = self._describe(name, variable)
        return self.datasets[name] is not None

    def stored(self, name, offsets):
        """The stored bytes of the chunks at `offsets` (each a tuple of the
        chunk's first index along each dim), the filters skipped in each and
        its offset; None where a chunk was never written (its values are the
        fill)."""
        dataset = self.datasets[name][0]
        out = []
        with _netcdf_lock():
            for offset in offsets:
                where = tuple(int(o) for o in offset)
                try:
                    info = dataset.get_chunk_info_by_coord(where)
                    if info.byte_offset is None or info.size == 0:
                        out.append(None)
                        continue
                    skipped, data = dataset.read_direct_chunk(where)
                except Exception:  # noqa: BLE001 - a chunk HDF5 cannot hand over: xarray reads it
                    out.append(None)
                    continue
                out.append((data, skipped, where))
        return out

    def decoded(self, name, stored):
        """A chunk's values (the whole stored chunk, in the variable's dims) from its stored bytes."""
        import zlib

        _, chunk, _, _, raw, filters = self.datasets[name]
        data, skipped, offset = stored
        size = raw.itemsize * int(np.prod(chunk))
        for n in reversed(range(len(filters))):
            if skipped & (1 << n):
                continue
            if filters[n] == self._DEFLATE:
                inflater = zlib.decompressobj()
                try:
                    data = inflater.decompress(data, size + 1)  # at most one byte more than the chunk holds
                except zlib.error:
                    data = None
                if data is None or len(data) != size or not inflater.eof:
                    raise self._refusal(name, offset, size)
            else:
                if len(data) != size:
                    raise self._refusal(name, offset, size)
                planes = np.frombuffer(data, dtype=np.uint8).reshape(raw.itemsize, -1)
                data = np.ascontiguousarray(planes.T).tobytes()
        if len(data) != size:
            raise self._refusal(name, offset, size)
        return np.frombuffer(data, dtype=raw).reshape(chunk)

    def _refusal(self, name, offset, size):
        return InputError(f'"{self.path}": variable {name}: a stored chunk (the one at index {offset}) does not inflate to '
                          f"its size ({size} bytes): the file is damaged")

    def close(self):
        with _netcdf_lock():
            for described in self.datasets.values():
                if described is not None:
                    described[0].close()
            self.datasets.clear()  # the h5py objects are dropped (an HDF5 call) under the lock
            if self.file is not None:
                self.file.close()
                self.file = None


class _ColumnScratch:
    """The forcing of the chunks of sites read ahead (:meth:`_SiteForcing.read_ahead`)
    in an unnamed scratch file. A variable is read a stored column at a time
    (the sites of one stored chunk along the first site dimension, every
    time), one stored time chunk after the other, so that each stored chunk
    is decompressed once, when the first chunk of sites that reaches into the
    column is asked for. Each chunk of sites is cut at the columns' edges
    into pieces; each piece of each variable is a (time, sites) block in the
    variable's dtype, written a stored time chunk at a time as rows and read
    back in one call."""

    def __init__(self, forcing, chunks, folder):
        import tempfile

        self.forcing = forcing
        self.chunks = [(c.start, c.stop) for c in chunks]
        self.folder = folder or tempfile.gettempdir()
        try:
            self.handle = tempfile.TemporaryFile(dir=self.folder, prefix=".pointsnow-columns-")
        except OSError as error:
            raise self._refusal(error) from None
        self.per_site = forcing.shape[1] if forcing.grid else 1  # sites of one index of the first site dimension
        self.layout = {}  # variable -> [dtype, {piece (a, b): offset}, first index not yet staged]
        self.end = 0
        self.ready = threading.Condition()  # a column staged (or the stager failed)
        self.failure = None
        self.stopping = False
        self.stager = None

    def start(self, variables):
        """Stages the columns of `variables` ({name: stored chunks}) on a
        thread of its own, column after column, ahead of the chunks of sites
        read: the reader of the chunks waits only for the columns it needs."""
        for name, stored in variables.items():
            self._variable(name, stored[self.forcing.site_dims[0]])
        self.stager = threading.Thread(target=self._stage_all, args=(dict(variables),), name="pointsnow-columns", daemon=True)
        self.stager.start()

    def _stage_all(self, variables):
        """The stager's thread: the columns in order, each column's stored
        chunks (every variable, every stored time chunk) read and written by
        a few threads at once, at most ``_DECODERS`` pieces in flight."""
        from collections import deque
        from concurrent.futures import ThreadPoolExecutor

        f = self.forcing
        _quiet_hdf5_errors()  # this thread's HDF5 error stack
        widths = {name: stored[f.site_dims[0]] for name, stored in variables.items()}
        raw = None
        if f.path is not None and not os.path.isdir(f.path):
            try:
                raw = _RawChunks(f.path)
                # Every variable described here, before the threads that read them start.
                if not any([raw.usable(name, f.dataset[name].variable) for name in variables]):
                    raw.close()
                    raw = None
            except OSError:
                raw = None
        limit = 0
        try:
            with ThreadPoolExecutor(_DECODERS, thread_name_prefix="pointsnow-decode",
                                    initializer=_quiet_hdf5_errors) as pool:
                while limit < f.shape[0] and not self.stopping:
                    limit = min(-(-(limit + 1) // w) * w for w in widths.values())
                    jobs = []  # (name, first, stop, a, b, t0, t1) of the pieces of this column
                    for name, stored in variables.items():
                        jobs.extend(self._jobs(name, stored, limit))
                    left = {}
                    for job in jobs:
                        left[job[0]] = left.get(job[0], 0) + 1
                    flight = deque()
                    for job in jobs + [None] * _DECODERS:
                        if job is not None:
                            flight.append((job, pool.submit(self._stage_piece, raw, *job)))
                        if len(flight) >= _DECODERS or (job is None and flight):
                            done, future = flight.popleft()
                            future.result()
                            left[done[0]] -= 1
                            if left[done[0]] == 0:
                                with self.ready:
                                    self.layout[done[0]][2] = done[2]
                                    self.ready.notify_all()
                        if self.stopping:
                            break
        except BaseException as error:  # noqa: BLE001 - handed to the reader, which raises it
            with self.ready:
                self.failure = self._refusal(error) if isinstance(error, OSError) else error
                self.ready.notify_all()
        finally:
            if raw is not None:
                raw.close()

    def _jobs(self, name, stored, upto):
        """The pieces (name, first, stop, a, b, t0, t1) of the stored columns of
        `name` up to the one holding index upto - 1 not staged yet."""
        f = self.forcing
        width = stored[f.site_dims[0]]
        entry = self._variable(name, width)
        span = stored[f.time_dim]
        row_bytes = max(1, span * self.per_site * entry[0].itemsize)
        most = max(1, _COLUMN_PIECE_BYTES // row_bytes)  # indexes of the first site dimension read at once
        end = min(f.shape[0], -(-upto // width) * width)
        jobs = []
        first = entry[2]
        while first < end:
            stop = min(f.shape[0], first - first % width + width)
            for a in range(first, stop, most):
                for t0 in range(0, f.steps, span):
                    jobs.append((name, first, stop, a, min(stop, a + most), t0, min(f.steps, t0 + span)))
            first = stop
        return jobs

    def _stage_piece(self, raw, name, first, stop, a, b, t0, t1):
        """Reads sites a to b, times t0 to t1 of `name` and writes them into the pieces of the chunks."""
        f = self.forcing
        dtype, where = self.layout[name][0], self.layout[name][1]
        values = None
        if raw is not None and raw.usable(name, f.dataset[name].variable):
            values = self._raw_slab(raw, name, a, b, t0, t1)
        if values is None:
            values = f._read_slab(name, a, b, slice(t0, t1))
        values = values.astype(dtype, copy=False).reshape(t1 - t0, -1)
        for p, q in [piece for piece in where if first <= piece[0] < stop]:
            lo, hi = max(p, a), min(q, b)
            if lo >= hi:
                continue
            # rows t0 to t1 of the piece's block, its columns lo to hi
            w = (q - p) * self.per_site
            rows = np.ascontiguousarray(values[:, (lo - a) * self.per_site:(hi - a) * self.per_site])
            if hi - lo == q - p:
                self._write(rows, where[(p, q)] + t0 * w * dtype.itemsize)
            else:  # a piece read in parts (a stored chunk larger than the part): row by row
                for t in range(t1 - t0):
                    self._write(rows[t], where[(p, q)] + ((t0 + t) * w + (lo - p) * self.per_site) * dtype.itemsize)

    def _raw_slab(self, raw, name, a, b, t0, t1):
        """As ``_SiteForcing._read_slab`` gives them, from the stored chunks
        decompressed here (:class:`_RawChunks`), or None."""
        import itertools

        import xarray as xr

        f = self.forcing
        _, chunk, dims, shape, dtype, _ = raw.datasets[name]
        region = []
        for d, size, c in zip(dims, shape, chunk):
            lo, hi = (t0, t1) if d == f.time_dim else (a, b) if d == f.site_dims[0] else (0, size)
            region.append((lo, hi, c))
        offsets = list(itertools.product(*[range(lo - lo % c, hi, c) for lo, hi, c in region]))
        stored = raw.stored(name, offsets)
        if any(item is None for item in stored):
            return None  # a chunk never written: its fill is xarray's to give
        out = None if len(offsets) == 1 else np.empty([hi - lo for lo, hi, _ in region], dtype=dtype)
        for offset, item in zip(offsets, stored):
            values = raw.decoded(name, item)
            source, target = [], []
            for (lo, hi, c), o in zip(region, offset):
                s0, s1 = max(lo, o), min(hi, o + c)
                source.append(slice(s0 - o, s1 - o))
                target.append(slice(s0 - lo, s1 - lo))
            if out is None:  # one stored chunk: its values as they are (no copy)
                out = values[tuple(source)]
            else:
                out[tuple(target)] = values[tuple(source)]
            del values
        variable = f.dataset[name].variable
        attrs = dict(variable.attrs)
        for key in ("_FillValue", "missing_value", "_Unsigned"):
            if key in variable.encoding:
                attrs[key] = variable.encoding[key]
        decoded = xr.conventions.decode_cf_variable(name, xr.Variable(dims, out, attrs), decode_times=False,
                                                    decode_timedelta=False)
        values = np.asarray(decoded.values)
        return np.transpose(values, [dims.index(d) for d in (f.time_dim, *f.site_dims)])

    def _refusal(self, error):
        return OutputError(f'cannot write a scratch copy of the forcing in "{self.folder}": {error.strerror or error}')

    def _pieces(self, a, b, width):
        """The chunk a to b cut at the edges of the stored columns."""
        edges = [a, *range(-(-(a + 1) // width) * width, b, width), b]
        return [(p, q) for p, q in zip(edges, edges[1:]) if p < q]

    def _variable(self, name, width):
        if name not in self.layout:
            f = self.forcing
            dtype = np.dtype(f.dataset[name].dtype)
            where = {}
            for a, b in self.chunks:
                for piece in self._pieces(a, b, width):
                    where[piece] = self.end
                    self.end += f.steps * (piece[1] - piece[0]) * self.per_site * dtype.itemsize
            self.layout[name] = [dtype, where, 0]
        return self.layout[name]

    def _write(self, values, at):
        part = memoryview(np.ascontiguousarray(values)).cast("B")
        while len(part):  # a write may take less than it was given (a full disk)
            wrote = os.pwrite(self.handle.fileno(), part, at)
            if wrote <= 0:
                raise OSError(28, "no space left on the device")
            part, at = part[wrote:], at + wrote

    def _read(self, out, at):
        view = memoryview(out).cast("B")
        done = 0
        while done < len(view):
            got = os.preadv(self.handle.fileno(), [view[done:]], at + done)
            if got <= 0:
                raise OSError("the scratch copy of the forcing ended early")
            done += got

    def read(self, name, stored, a, b):
        """Indexes a to b (of the first site dimension, a chunk of sites) of `name`, (time, *site dims)."""
        f = self.forcing
        width = stored[f.site_dims[0]]
        entry = self._variable(name, width)
        with self.ready:
            while entry[2] < min(b, f.shape[0]) and self.failure is None:
                self.ready.wait()
            if self.failure is not None:
                raise self.failure
        dtype, where = entry[0], entry[1]
        pieces = self._pieces(a, b, width)
        if len(pieces) == 1:
            out = np.empty((f.steps, (b - a) * self.per_site), dtype=dtype)
            self._read(out, where[pieces[0]])
        else:
            parts = []
            for piece in pieces:
                part = np.empty((f.steps, (piece[1] - piece[0]) * self.per_site), dtype=dtype)
                self._read(part, where[piece])
                parts.append(part)
            out = np.concatenate(parts, axis=1)
        return out.reshape(f.steps, b - a, *f.shape[1:])

    def stop(self):
        """Stops the stager after the stored chunk it is reading."""
        self.stopping = True
        if self.stager is not None:
            self.stager.join()

    def close(self):
        """Stops the stager and removes the scratch."""
        self.stop()
        self.handle.close()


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
