"""Forcing from NetCDF: one site, hourly, with the variable names of the
land-surface model intercomparisons or CF standard names.

``from_netcdf`` converts such a file to the model's forcing through the one
forcing converter (C++, the one of ``metconvert`` and ``run_sites``): Ta =
Tair - 273.15 (C); P = (Rainf + Snowf) x 3.6 (m/hr of water); V = Wind; RH
from Qair, Psurf and Tair through the model's own saturation vapour
pressure, at most 1; the diurnal range of each calendar day; QsiObs = SWdown
x 3.6 and QliObs = LWdown x 3.6 (kJ/m2/hr); QnetOb the rough net radiation
of a snow surface; QgObs = 0. The header starts at the first time, with a
time step of 1 hour.
"""

from __future__ import annotations

import datetime as _dt
import os
import shutil
import tempfile
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import _core
from . import _units as _units
from ._shared import header_dict, number_text
from ._tables import FORCING_NAMES
from ._deck import Deck, read_deck, step_start_index
from ._errors import InputError, OutputError

_ROWS = {row["key"]: row for row in _core.forcing_quantities if row["read"]}
#: The quantities read, in the order of the file metconvert reads, with their
#: intercomparison name; each is also found by its CF standard names and the
#: other names of the converter's table (``sites.QUANTITIES``).
_READ = (("QsiObs", "SWdown"), ("QliObs", "LWdown"), ("snowfall", "Snowf"), ("rainfall", "Rainf"), ("Ta", "Tair"),
         ("specific_humidity", "Qair"), ("V", "Wind"), ("pressure", "Psurf"))
#: The intercomparison variables read, their meaning and their unit (any unit
#: UDUNITS-2 converts to it is converted).
VARIABLES = {name: (_ROWS[key]["meaning"], (_ROWS[key]["domain_unit"],)) for key, name in _READ}

#: Typical values of the 32 parameters (docs/running.md), with a 2 m measurement height.
TYPICAL_PARAM_TEXT = (
    "3.0 -1.0 0.99 2.09 2.0 0.010 450 1700 0.05 20 0.1 0.25 0.95 0.65 1.0 4.0\n"
    "0.0654 1.0 0 0 0.01 0.0 0.98 0.5 0.0 0.5 0.0046 0.25 0.5 0.857 0.16 0.5\n"
)
#: Typical values of an open site: drift 1, pressure, no ground heat flux,
#: albedo extinction depth 0.1 m, no canopy, snow load coefficient 6.6, type 1.
_OPEN_SITE_TEXT = "1 {pressure} 0 0.1 0 0 0 6.6 1\n{slope} {aspect} {latitude}\n"


def _time_label(moment):
    return moment.strftime("%Y-%m-%d %H:%M")


@dataclass
class NetcdfForcing:
    """The forcing of a NetCDF file as the model reads it, and the texts of
    the forcing and transmission-factor files it makes (made by
    :func:`from_netcdf`).

    Attributes
    ----------
    source : str
        The file read ("the dataset" for an ``xarray.Dataset``).
    header : dict
        The forcing file's 13 header values by name (the clock of the first
        time, ``dt`` 1 hr, the initial state, the options).
    forcing : pandas.DataFrame
        float32 records as the model reads the forcing file (``Ta`` C, ``P``
        m/hr, ``V`` m/s, ``RH`` 1, ``diurnalRange`` C, ``QsiObs``,
        ``QnetOb``, ``QgObs``, ``QliObs`` kJ/m2/hr), by step start time.
    times : pandas.DatetimeIndex
        The file's times (before any hour offset).
    mean_pressure : float
        Mean of ``Psurf`` (Pa).
    pressure_text : str
        That pressure as the site file gets it (whole Pa).
    latitude : float or None
        Degrees north, from a variable ``lat`` or ``latitude``.
    forcing_text, transmission_text : str
        The texts of the forcing file and of the transmission-factor file.

    Examples
    --------
    >>> import numpy as np, pandas as pd, xarray as xr
    >>> from pointsnow import from_netcdf
    >>> hours = pd.date_range("2021-01-01", periods=48, freq="h")
    >>> units = {"SWdown": "W m-2", "LWdown": "W m-2", "Rainf": "kg m-2 s-1", "Snowf": "kg m-2 s-1",
    ...          "Tair": "K", "Qair": "kg kg-1", "Wind": "m s-1", "Psurf": "Pa"}
    >>> values = {"SWdown": 100.0, "LWdown": 250.0, "Rainf": 0.0, "Snowf": 1e-4, "Tair": 268.15,
    ...           "Qair": 0.002, "Wind": 2.0, "Psurf": 80000.0}
    >>> site = xr.Dataset({name: ("time", np.full(48, values[name]), {"units": units[name]}) for name in units},
    ...                   coords={"time": hours, "lat": 46.5})
    >>> site.to_netcdf("site.nc")
    >>> converted = from_netcdf("site.nc")
    >>> converted.forcing["Ta"].iloc[0], float(converted.latitude), converted.pressure_text
    (-5.0, 46.5, '80000')
    """

    source: str
    header: dict
    forcing: pd.DataFrame  # float32 records as the model reads the forcing file, by step start time
    times: pd.DatetimeIndex  # the file's times (before any hour offset)
    mean_pressure: float  # Pa, mean of Psurf
    pressure_text: str  # as the site file gets it (whole Pa)
    latitude: float | None  # degrees north, from a variable lat or latitude
    forcing_text: str
    transmission_text: str

    def texts(self, *, latitude=None, slope=0, aspect=0, radiation_option=2, param_text=TYPICAL_PARAM_TEXT):
        """The five files of a deck of this forcing: typical parameters, an open
        site with the mean pressure and the latitude.

        Parameters
        ----------
        latitude : float, optional
            Degrees north (default: the file's ``lat`` or ``latitude``).
        slope, aspect : float
            Degrees (aspect clockwise from north).
        radiation_option : int
            The control file's radiation option (0 to 2 computed or
            measured radiation, 3 and above measured net radiation).
        param_text : str
            The parameter file's text (default: typical values,
            ``TYPICAL_PARAM_TEXT``).

        Returns
        -------
        dict
            The texts by role: control, param, site, tf, forcing.

        Raises
        ------
        InputError
            No latitude given and none in the file.

        Examples
        --------
        >>> from pointsnow import from_netcdf
        >>> texts = from_netcdf("site.nc").texts()  # the file of NetcdfForcing's example
        >>> texts["site"].splitlines()[1]
        '0 0 46.5'
        """
        lat = latitude if latitude is not None else self.latitude
        if lat is None:
            raise InputError(
                f"{self.source}: no latitude: the file has no variable lat or latitude; give latitude="
            )
        return {
            "control": f"forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n{int(radiation_option)}\n",
            "param": param_text,
            "site": _OPEN_SITE_TEXT.format(pressure=self.pressure_text, slope=slope, aspect=aspect, latitude=number_text(lat)),
            "tf": self.transmission_text,
            "forcing": self.forcing_text,
        }

    def write(self, folder, **options) -> dict:
        """Writes the deck (control.dat, forcing.dat, tf.dat, param.dat,
        site.dat) into `folder`; nothing when any part fails.

        Parameters
        ----------
        folder : str or path
            Made when missing.
        **options
            As for :meth:`texts` (``latitude=``, ``slope=``, ...).

        Returns
        -------
        dict
            The paths written by role.

        Raises
        ------
        InputError
            As for :meth:`texts`.
        OutputError
            A file that cannot be written, or the NetCDF file itself.

        Examples
        --------
        >>> from pointsnow import from_netcdf
        >>> paths = from_netcdf("site.nc").write("site_deck")  # the file of NetcdfForcing's example
        >>> paths["control"]
        'site_deck/control.dat'
        """
        return write_texts(folder, self.texts(**options), protected=[self.source])

    def deck(self, **options) -> Deck:
        """The deck :meth:`write` writes, read back as the model reads it
        (no file is left behind).

        Parameters
        ----------
        **options
            As for :meth:`texts`.

        Returns
        -------
        Deck

        Raises
        ------
        InputError
            As for :meth:`texts`, or what :func:`pointsnow.read_deck` refuses.

        Examples
        --------
        >>> import pointsnow
        >>> from pointsnow import from_netcdf
        >>> deck = from_netcdf("site.nc").deck()  # the file of NetcdfForcing's example
        >>> len(deck.forcing), float(deck.latitude)
        (48, 46.5)
        >>> len(pointsnow.run(deck).output)
        48
        """
        with tempfile.TemporaryDirectory(prefix="pointsnow-") as scratch:
            write_texts(scratch, self.texts(**options))
            try:
                deck = read_deck(os.path.join(scratch, "control.dat"))
            except InputError as error:
                raise InputError(_scratch_named(str(error), scratch, self.source)) from None
        deck = deck.with_forcing(deck.forcing)  # no longer tied to the scratch files
        # A deck in memory: its messages name its values and columns, never the scratch files it was read from.
        deck.files = {}
        return deck


def _scratch_named(message, scratch, source):
    """`message` with the scratch folder's files named by what the caller
    gave: ``site.nc (as converted: forcing.dat)``."""
    for name in ("control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat", "forcing.nc"):
        message = message.replace(os.path.join(scratch, name), f"{source} (as converted: {name})")
    return message.replace(scratch, f"{source} (as converted)")


def write_texts(folder, texts, protected=()):
    """Writes the deck texts into `folder`; when anything fails, the folder is
    removed again when this call made it.

    Parameters
    ----------
    folder : str or path
        Made when missing.
    texts : dict
        The texts by role: control, param, site, tf, forcing (as
        :meth:`NetcdfForcing.texts` gives them).
    protected : iterable of str
        Files never overwritten (the inputs).

    Returns
    -------
    dict
        The paths written by role.

    Raises
    ------
    OutputError
        A file that cannot be written, or one of `protected`.

    Examples
    --------
    >>> from pointsnow._forcing import from_netcdf, write_texts
    >>> texts = from_netcdf("site.nc").texts(slope=10)  # the file of NetcdfForcing's example
    >>> sorted(write_texts("sloped_deck", texts))
    ['control', 'forcing', 'param', 'site', 'tf']
    """
    folder = os.fspath(folder)
    made = not os.path.exists(folder)
    names = {"control": "control.dat", "param": "param.dat", "site": "site.dat", "tf": "tf.dat", "forcing": "forcing.dat"}
    paths = {role: os.path.join(folder, name) for role, name in names.items()}
    try:
        os.makedirs(folder, exist_ok=True)
        _core.write_files([(paths[role], texts[role]) for role in ("forcing", "tf", "param", "site", "control")], list(protected))
    except (OutputError, OSError) as error:
        if made:
            shutil.rmtree(folder, ignore_errors=True)
        if isinstance(error, OutputError):
            raise
        raise OutputError(f'cannot write into "{folder}": {error.strerror or error}') from None
    return paths


def _find(dataset, key):
    """The variable of a quantity: by CF standard name, else by its names in
    the converter's table (the intercomparison's first), or None."""
    row = _ROWS[key]
    for name, variable in dataset.variables.items():
        if "standard_name" in variable.ncattrs() and variable.getncattr("standard_name") in row["standard_names"] \
                and "time" in variable.dimensions:
            return name
    for name in (*row["intercomparison_names"], *row["other_names"]):
        if name in dataset.variables and "time" in dataset.variables[name].dimensions:
            return name
    return None


def _read_variable(dataset, name, source, key):
    """(values, missing, bounds): the unpacked values in the file's unit, the
    missing ones (NaN, _FillValue, missing_value) and CF's valid bounds."""
    variable = dataset.variables[name]
    row = _ROWS[key]
    expected = row["domain_unit"]
    if "units" not in variable.ncattrs():
        raise InputError(f"{source}: variable {name} has no units attribute: expected units \"{expected}\"")
    unit = str(variable.getncattr("units"))
    if not (_units.understood(unit) and any(_units.convertible(unit, u) for u in (expected, row["model_unit"], row["water_unit"]) if u)):
        raise InputError(
            f"{source}: variable {name} has units \"{unit}\": expected \"{expected}\" or units UDUNITS-2 converts to it"
        )
    if "time" not in variable.dimensions:
        raise InputError(f"{source}: variable {name} does not run along the time dimension")
    variable.set_auto_maskandscale(False)
    raw = np.asarray(variable[:])
    axis = variable.dimensions.index("time")
    raw = np.moveaxis(raw, axis, 0)
    if raw.ndim > 1:
        if int(np.prod(raw.shape[1:])) != 1:
            raise InputError(f"{source}: variable {name} holds {int(np.prod(raw.shape[1:]))} sites: expected one")
        raw = raw.reshape(raw.shape[0])
    # Scale and offset as CF packs them; fill values are checked on the packed values.
    fills = []
    for attribute in ("_FillValue", "missing_value"):
        if attribute in variable.ncattrs():
            fills.extend(np.atleast_1d(variable.getncattr(attribute)).tolist())
    if "_FillValue" not in variable.ncattrs():
        import netCDF4

        default = netCDF4.default_fillvals.get(raw.dtype.str[1:])
        if default is not None:
            fills.append(default)
    missing = np.isnan(raw.astype(np.float64)) if raw.dtype.kind == "f" else np.zeros(raw.shape, bool)
    for fill in fills:
        missing |= raw == np.asarray(fill, dtype=raw.dtype)
    values = raw.astype(np.float64)
    scale = float(variable.getncattr("scale_factor")) if "scale_factor" in variable.ncattrs() else 1.0
    offset = float(variable.getncattr("add_offset")) if "add_offset" in variable.ncattrs() else 0.0
    if "scale_factor" in variable.ncattrs():
        values = values * scale
    if "add_offset" in variable.ncattrs():
        values = values + offset
    low, high = -np.inf, np.inf
    if "valid_range" in variable.ncattrs():
        low, high = (float(v) for v in np.atleast_1d(variable.getncattr("valid_range"))[:2])
    if "valid_min" in variable.ncattrs():
        low = float(np.atleast_1d(variable.getncattr("valid_min"))[0])
    if "valid_max" in variable.ncattrs():
        high = float(np.atleast_1d(variable.getncattr("valid_max"))[0])
    low, high = sorted((low * scale + offset, high * scale + offset)) if (scale, offset) != (1.0, 0.0) else (low, high)
    return values, missing, (max(low, -1e300), min(high, 1e300)), unit


def _read_times(dataset, source):
    import netCDF4

    variable = dataset.variables.get("time")
    if variable is None:
        raise InputError(f"{source}: no variable time")
    if "units" not in variable.ncattrs():
        raise InputError(f"{source}: variable time has no units attribute (e.g. \"hours since 2005-10-01 00:00:00\")")
    variable.set_auto_maskandscale(False)
    raw = np.asarray(variable[:]).reshape(-1)
    if raw.dtype.kind == "f" and not np.isfinite(raw).all():
        index = int(np.flatnonzero(~np.isfinite(raw))[0])
        raise InputError(f"{source}: time {index + 1}: missing value")
    calendar = variable.getncattr("calendar") if "calendar" in variable.ncattrs() else "standard"
    try:
        moments = netCDF4.num2date(raw, variable.getncattr("units"), calendar, only_use_cftime_datetimes=False, only_use_python_datetimes=True)
    except Exception as error:  # a units text or calendar that cannot be decoded
        raise InputError(f"{source}: variable time: cannot decode times in \"{variable.getncattr('units')}\" ({calendar}): {error}") from None
    moments = [_dt.datetime(m.year, m.month, m.day, m.hour, m.minute, m.second, m.microsecond) for m in np.atleast_1d(moments)]
    return moments


def from_netcdf(
    path,
    *,
    hour_offset: int = 0,
    initial_state=(0.0, 0.0, 0.0, 0.0, -9999.0),
    conduction: int = 4,
    ground_heat: int = 1,
    transmission_coefficients=(0.8, 2.4),
) -> NetcdfForcing:
    """Reads a CF NetCDF forcing file (or an ``xarray.Dataset``) of one site
    and hourly steps: ``time``, ``SWdown`` and ``LWdown`` (W m-2), ``Rainf``
    and ``Snowf`` (kg m-2 s-1), ``Tair`` (K), ``Qair`` (kg kg-1), ``Wind`` (m
    s-1) and ``Psurf`` (Pa), or any units UDUNITS-2 converts to those (``degC``,
    ``mm h-1`` of water, ``km h-1``, ``hPa``, ``g kg-1``, ...), converted with it.
    Each is also found by its CF standard name or another name of the forcing
    converter's table (``sites.QUANTITIES``): one precipitation for ``Rainf``
    and ``Snowf``, a relative humidity or dew point for ``Qair``. The values
    are converted and checked by the converter ``run_sites`` uses, so both
    give a station the same bits.

    `hour_offset` (whole hours) is added to every time (e.g. from UTC to
    local solar time); `initial_state` (Ub kJ/m2, SWE m, tausn, SWEc m, Ts C or
    -9999), `conduction` and `ground_heat` go into the header;
    `transmission_coefficients` (tfA, tfC) into the transmission file.

    Parameters
    ----------
    path : str, path or xarray.Dataset
        The NetCDF file, or a dataset in memory.
    hour_offset : int
        Whole hours added to every time (e.g. from UTC to local solar time).
    initial_state : tuple of 5 floats
        Ub (kJ/m2), SWE (m), tausn, SWEc (m) and Ts (C, or -9999: none), into
        the header.
    conduction, ground_heat : int
        The header's conduction method and ground heat option.
    transmission_coefficients : (float, float)
        tfA and tfC of the transmission-factor file.

    Returns
    -------
    NetcdfForcing
        The records and the texts of the deck's files (:meth:`NetcdfForcing.deck`
        makes the deck, :meth:`NetcdfForcing.write` writes it).

    Raises
    ------
    InputError
        Naming the variable and the time: a missing variable, a missing
        ``units`` attribute or units that do not convert, missing values
        (NaN, ``_FillValue``, ``missing_value``), values that are no
        measurement of their quantity (as ``metconvert`` refuses them), times
        that are not whole hours, do not increase, or leave a gap; a file that
        cannot be read.

    Examples
    --------
    >>> import numpy as np, pandas as pd, xarray as xr
    >>> from pointsnow import from_netcdf
    >>> hours = pd.date_range("2021-01-01", periods=48, freq="h")
    >>> units = {"SWdown": "W m-2", "LWdown": "W m-2", "Rainf": "kg m-2 s-1", "Snowf": "kg m-2 s-1",
    ...          "Tair": "K", "Qair": "kg kg-1", "Wind": "m s-1", "Psurf": "Pa"}
    >>> values = {"SWdown": 100.0, "LWdown": 250.0, "Rainf": 0.0, "Snowf": 1e-4, "Tair": 268.15,
    ...           "Qair": 0.002, "Wind": 2.0, "Psurf": 80000.0}
    >>> site = xr.Dataset({name: ("time", np.full(48, values[name]), {"units": units[name]}) for name in units},
    ...                   coords={"time": hours, "lat": 46.5})
    >>> converted = from_netcdf(site, hour_offset=-1)
    >>> converted.header["hour"], float(converted.forcing["QsiObs"].iloc[0])  # 100 W/m2 x 3.6
    (23.0, 360.0)
    >>> deck = converted.deck(slope=5, aspect=180)
    """
    import netCDF4

    if type(path).__name__ == "Dataset" and hasattr(path, "to_netcdf"):
        # An xarray.Dataset in memory: read as the file it writes.
        with tempfile.TemporaryDirectory(prefix="pointsnow-") as scratch:
            name = os.path.join(scratch, "forcing.nc")
            path.to_netcdf(name)
            try:
                converted = from_netcdf(name, hour_offset=hour_offset, initial_state=initial_state, conduction=conduction,
                                        ground_heat=ground_heat, transmission_coefficients=transmission_coefficients)
            except InputError as error:  # named as the caller knows it, not by the scratch file
                raise InputError(_scratch_named(str(error).replace(name, "the dataset"), scratch,
                                                "the dataset")) from None
        converted.source = "the dataset"
        return converted
    if not isinstance(path, (str, os.PathLike)):
        raise InputError(f"from_netcdf: expected a NetCDF file or an xarray.Dataset, found {type(path).__name__}")
    source = os.fspath(path)
    if int(hour_offset) != hour_offset or abs(hour_offset) > 24 * 366:
        raise InputError(f"hour_offset: give whole hours, at most a year either way (found {hour_offset})")
    try:
        dataset = netCDF4.Dataset(source, "r")
    except OSError as error:
        raise InputError(f"{source}: cannot read the NetCDF file: {error.strerror or error}") from None
    with dataset:
        moments = _read_times(dataset, source)
        count = len(moments)
        if count == 0:
            raise InputError(f"{source}: the file holds no times")
        found = {}
        for key, name in _READ:
            if key == "specific_humidity":
                for humidity in ("RH", "specific_humidity", "dew_point_temperature"):
                    found_name = _find(dataset, humidity)
                    if found_name is not None:
                        found[humidity] = found_name
                        break
                else:
                    raise InputError(f"{source}: no variable {name} ({VARIABLES[name][0]}, {VARIABLES[name][1][0]}), "
                                     "nor one of standard_name specific_humidity, relative_humidity or dew_point_temperature")
                continue
            if key in ("snowfall", "rainfall") and "P" not in found:
                total = _find(dataset, "P")
                if total is not None:
                    found["P"] = total
            if key in ("snowfall", "rainfall") and "P" in found:
                continue
            found_name = _find(dataset, key)
            if found_name is None:
                raise InputError(f"{source}: no variable {name} ({VARIABLES[name][0]}, {VARIABLES[name][1][0]})")
            found[key] = found_name
        data = {}
        series = []
        for key, name in found.items():
            values, gaps, bounds, unit = _read_variable(dataset, name, source, key)
            if len(values) != count:
                raise InputError(f"{source}: variable {name} has {len(values)} times, the time variable {count}")
            data[name] = values
            given = np.where(gaps, np.nan, values).reshape(count, 1)
            series.append((key, name, unit, np.ascontiguousarray(given), *bounds))
        latitude = None
        for name in ("lat", "latitude"):
            if name in dataset.variables:
                lat = np.asarray(dataset.variables[name][:]).reshape(-1)
                if lat.size != 1 or not np.isfinite(lat[0]):
                    raise InputError(f"{source}: variable {name}: expected the one latitude of the site")
                latitude = lat.astype(dataset.variables[name].dtype)[0]
                break

    # Times: whole hours, one hour apart.
    epoch = _dt.datetime(1970, 1, 1)
    hours = np.empty(count, dtype=np.int64)
    for i, moment in enumerate(moments):
        seconds = (moment - epoch).total_seconds()
        if moment.minute or moment.second or moment.microsecond:
            raise InputError(f"{source}: time {_time_label(moment)}:{moment.second:02d} (time {i + 1}) is not on the hour: the records must be hourly")
        hours[i] = int(round(seconds / 3600.0))
        if i and hours[i] != hours[i - 1] + 1:
            what = "does not come after" if hours[i] <= hours[i - 1] else "leaves a gap after"
            raise InputError(
                f"{source}: time {_time_label(moment)} (time {i + 1}) {what} {_time_label(moments[i - 1])}; "
                "the records must be consecutive hours"
            )

    # Values: converted and checked by the forcing converter, which names the
    # earliest time with a fault (the first quantity of its table at that time).
    done = _core.convert_sites(series, np.array([np.nan]), hours.astype(np.float64), np.array([float(hour_offset)]),
                               np.array([True]), 1.0, None, True)
    if done["status"][0] != "ok":
        name, index, kind = done["variable"][0], int(done["step"][0]), done["kind"][0]
        where = f"{source}: {name} at {_time_label(moments[index])} (time {index + 1})"
        if kind in ("missing", "everywhere"):
            raise InputError(f"{where}: missing value ({data[name][index]!r})")
        unit = next(s[2] for s in series if s[1] == name)
        note = "" if _units.same_unit(unit, _ROWS[done["key"][0]]["domain_unit"]) else \
            f' (converted from the variable\'s units "{unit}" to "{_ROWS[done["key"][0]]["domain_unit"]}")'
        raise InputError(f"{where}: {done['value'][0]!r} {done['reason'][0]}{note}")
    weather = dict(done["weather"])
    ub, swe, tausn, swec, ts = (float(v) for v in initial_state)
    if swe < 0 or swec < 0 or tausn < 0:
        raise InputError("initial_state: SWE, tausn and SWEc cannot be negative")
    if conduction not in (1, 2, 3, 4):
        raise InputError("conduction: the option is 1, 2, 3 or 4")
    if ground_heat not in (1, 2, 3):
        raise InputError("ground_heat: the option is 1, 2 or 3")
    header_values = (ub, swe, tausn, swec, ts, 0, int(conduction), int(ground_heat))
    forcing_bytes, transmission_text, mean_pressure, pressure_text, _ = _core.convert_hourly(
        hours + int(hour_offset), weather, header_values, float(transmission_coefficients[0]), float(transmission_coefficients[1])
    )
    # The header as metconvert writes it; the records as the converter made
    # them (a value given in the model's unit as its 4-byte float).
    header_lines = forcing_bytes.decode("ascii").split("\n", 2)[:2]
    forcing_text = "\n".join(header_lines) + "\n" + done["record_text"].decode("ascii")

    # The records as the model reads the forcing file.
    with tempfile.TemporaryDirectory(prefix="pointsnow-") as scratch:
        name = os.path.join(scratch, "forcing.dat")
        with open(name, "w") as handle:
            handle.write(forcing_text)
        values = _core.read_forcing(name)
        reading_error = _scratch_named(values["error"], scratch, source)
    if reading_error:
        # Every record written must read back: one that does not is never dropped in silence.
        raise InputError(f"{source}: the converted forcing does not read back: {reading_error}")
    header = header_dict(values["header"])
    index = step_start_index(header, len(values["records"]))
    forcing = pd.DataFrame(values["records"], columns=FORCING_NAMES, index=index)
    return NetcdfForcing(
        source=source,
        header=header,
        forcing=forcing,
        times=pd.DatetimeIndex(moments, name="time"),
        mean_pressure=float(mean_pressure),
        pressure_text=pressure_text,
        latitude=None if latitude is None else latitude,
        forcing_text=forcing_text,
        transmission_text=transmission_text,
    )


