"""The forcing of many sites: a CF NetCDF file, a Zarr store or an
``xarray.Dataset`` read a chunk of sites at a time, its variables found by
CF standard_name, by the names of the intercomparison files and of the
model's own record, or by the caller's map, and converted to the model's
records by the forcing converter (C++, the one of ``metconvert`` and
``from_netcdf``). The per-site values (members-file columns), the mask, the
station identifiers and the times are read here too; a file stored in
chunks that reading a chunk of sites would read many times over is first
copied into a scratch file (:class:`_StagedForcing`)."""

from __future__ import annotations

import contextlib
import difflib
import functools
import os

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
