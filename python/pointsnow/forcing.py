"""Forcing from NetCDF: one site, hourly, with the variable names of the
land-surface model intercomparisons.

``from_netcdf`` converts such a file to the model's forcing the way
``metconvert`` converts the 12-column text (the same C++ code makes every
record): Ta = Tair - 273.15 (C); P = (Rainf + Snowf) x 3.6 (m/hr of water);
V = Wind; RH from Qair, Psurf and Tair through the model's own saturation
vapour pressure, at most 1; the diurnal range of each calendar day; QsiObs =
SWdown x 3.6 and QliObs = LWdown x 3.6 (kJ/m2/hr); QnetOb the rough net
radiation of a snow surface; QgObs = 0. The header starts at the first time,
with a time step of 1 hour.
"""

from __future__ import annotations

import datetime as _dt
import os
import re
import shutil
import tempfile
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import _core
from . import units as _units
from ._shared import header_dict, number_text
from ._tables import FORCING_NAMES
from .deck import Deck, read_deck, step_start_index
from .errors import InputError, OutputError

#: The variables read, their meaning and the units accepted (spellings of one unit).
VARIABLES = {
    "SWdown": ("incoming shortwave radiation", ("W m-2", "W/m2", "W m^-2", "W/m^2", "W.m-2")),
    "LWdown": ("incoming longwave radiation", ("W m-2", "W/m2", "W m^-2", "W/m^2", "W.m-2")),
    "Snowf": ("snowfall rate", ("kg m-2 s-1", "kg/m2/s", "kg m^-2 s^-1", "kg/m^2/s", "kg.m-2.s-1")),
    "Rainf": ("rainfall rate", ("kg m-2 s-1", "kg/m2/s", "kg m^-2 s^-1", "kg/m^2/s", "kg.m-2.s-1")),
    "Tair": ("air temperature", ("K",)),
    "Qair": ("specific humidity", ("kg kg-1", "kg/kg", "1", "kg kg^-1", "kg.kg-1")),
    "Wind": ("wind speed", ("m s-1", "m/s", "m s^-1", "m.s-1")),
    "Psurf": ("surface air pressure", ("Pa",)),
}

# Bounds beyond which a value is no measurement of its quantity (those of metconvert).
_SHORTWAVE_NIGHT_OFFSET = -10.0  # W/m2: small negative night readings count as 0
_LOWEST_AIR_TEMPERATURE = 173.15  # K
_HIGHEST_AIR_TEMPERATURE = 343.15  # K

#: Typical values of the 32 parameters (docs/running.md), with a 2 m measurement height.
TYPICAL_PARAM_TEXT = (
    "3.0 -1.0 0.99 2.09 2.0 0.010 450 1700 0.05 20 0.1 0.25 0.95 0.65 1.0 4.0\n"
    "0.0654 1.0 0 0 0.01 0.0 0.98 0.5 0.0 0.5 0.0046 0.25 0.5 0.857 0.16 0.5\n"
)
#: Typical values of an open site: drift 1, pressure, no ground heat flux,
#: albedo extinction depth 0.1 m, no canopy, snow load coefficient 6.6, type 1.
_OPEN_SITE_TEXT = "1 {pressure} 0 0.1 0 0 0 6.6 1\n{slope} {aspect} {latitude}\n"


def _units_key(text):
    return re.sub(r"\s+", " ", str(text).strip())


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
    >>> from pointsnow.forcing import from_netcdf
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
        >>> from pointsnow.forcing import from_netcdf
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
        >>> from pointsnow.forcing import from_netcdf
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
        >>> from pointsnow.forcing import from_netcdf
        >>> deck = from_netcdf("site.nc").deck()  # the file of NetcdfForcing's example
        >>> len(deck.forcing), float(deck.latitude)
        (48, 46.5)
        >>> len(pointsnow.run(deck).output)
        48
        """
        with tempfile.TemporaryDirectory(prefix="pointsnow-") as scratch:
            write_texts(scratch, self.texts(**options))
            deck = read_deck(os.path.join(scratch, "control.dat"))
        return deck.with_forcing(deck.forcing)  # no longer tied to the scratch files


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
    >>> from pointsnow.forcing import from_netcdf, write_texts
    >>> texts = from_netcdf("site.nc").texts(slope=10)  # the file of NetcdfForcing's example
    >>> sorted(write_texts("sloped_deck", texts))
    ['control', 'forcing', 'param', 'site', 'tf']
    """
    folder = os.fspath(folder)
    made = not os.path.exists(folder)
    names = {"control": "control.dat", "param": "param.dat", "site": "site.dat", "tf": "tf.dat", "forcing": "forcing.dat"}
    paths = {role: os.path.join(folder, name) for role, name in names.items()}
    existed = {role: os.path.exists(path) for role, path in paths.items()}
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


def _read_variable(dataset, name, source):
    variable = dataset.variables.get(name)
    meaning, units = VARIABLES[name]
    if variable is None:
        raise InputError(f"{source}: no variable {name} ({meaning}, {units[0]})")
    if "units" not in variable.ncattrs():
        raise InputError(f"{source}: variable {name} has no units attribute: expected units \"{units[0]}\"")
    converted_from = None
    if _units_key(variable.getncattr("units")) not in {_units_key(u) for u in units}:
        converted_from = _convertible_units(str(variable.getncattr("units")), units[0])
        if converted_from is None:
            raise InputError(
                f"{source}: variable {name} has units \"{variable.getncattr('units')}\": expected \"{units[0]}\" "
                "or units UDUNITS-2 converts to it"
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
    missing = ~np.isfinite(raw.astype(np.float64)) if raw.dtype.kind == "f" else np.zeros(raw.shape, bool)
    for fill in fills:
        missing |= raw == np.asarray(fill, dtype=raw.dtype)
    values = raw.astype(np.float64)
    if "scale_factor" in variable.ncattrs():
        values = values * float(variable.getncattr("scale_factor"))
    if "add_offset" in variable.ncattrs():
        values = values + float(variable.getncattr("add_offset"))
    if converted_from is not None:
        unit, through, factor = converted_from
        values = _units.convert(values, unit, through, f"{source}: variable {name}") * factor
    return values, missing, raw


def _convertible_units(unit, expected):
    """(unit, the unit UDUNITS converts it to, a factor to the expected unit),
    or None: a depth of water per time stands for a mass flux of water
    (1 mm of water is 1 kg m-2)."""
    if not _units.understood(unit):
        return None
    if _units.convertible(unit, expected):
        return unit, expected, 1.0
    if expected == "kg m-2 s-1" and _units.convertible(unit, "mm s-1"):
        return unit, "mm s-1", 1.0
    return None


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
    >>> from pointsnow.forcing import from_netcdf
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
            converted = from_netcdf(name, hour_offset=hour_offset, initial_state=initial_state, conduction=conduction,
                                    ground_heat=ground_heat, transmission_coefficients=transmission_coefficients)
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
        data = {}
        missing = {}
        for name in VARIABLES:
            values, gaps, _ = _read_variable(dataset, name, source)
            if len(values) != count:
                raise InputError(f"{source}: variable {name} has {len(values)} times, the time variable {count}")
            data[name] = values
            missing[name] = gaps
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

    # Values: the earliest time with a fault, the first variable in file order of the format.
    # The upper limits are those of metconvert: beyond them no measurement goes
    # (a value past the 4-byte float range among them), and the model refuses
    # the record they give.
    checks = {
        "SWdown": (lambda v: (v < _SHORTWAVE_NIGHT_OFFSET) | (v > 1500.0), "W m-2 is not a shortwave flux"),
        "LWdown": (lambda v: (v <= 0.0) | (v > 1000.0), "W m-2 is not a longwave flux"),
        "Snowf": (lambda v: (v < 0.0) | (v > 0.27), "kg m-2 s-1 is negative or beyond any snowfall (mm/h given?)"),
        "Rainf": (lambda v: (v < 0.0) | (v > 0.27), "kg m-2 s-1 is negative or beyond any rainfall (mm/h given?)"),
        "Tair": (lambda v: (v < _LOWEST_AIR_TEMPERATURE) | (v > _HIGHEST_AIR_TEMPERATURE), "is not an air temperature in kelvin"),
        "Qair": (lambda v: (v < 0.0) | (v >= 1.0), "kg kg-1 is not a specific humidity"),
        "Wind": (lambda v: (v < 0.0) | (v > 120.0), "m s-1 is negative or beyond any wind"),
        "Psurf": (lambda v: (v < 10000.0) | (v > 120000.0), "Pa is not an air pressure where snow lies (hPa given?)"),
    }
    first_fault = None
    for name in VARIABLES:
        bad_missing = missing[name]
        with np.errstate(invalid="ignore"):
            bad_value = checks[name][0](data[name]) & ~bad_missing
        for kind, mask in (("missing", bad_missing), ("value", bad_value)):
            if mask.any():
                index = int(np.flatnonzero(mask)[0])
                if first_fault is None or index < first_fault[0]:
                    first_fault = (index, name, kind)
    if first_fault is not None:
        index, name, kind = first_fault
        where = f"{source}: {name} at {_time_label(moments[index])} (time {index + 1})"
        if kind == "missing":
            raise InputError(f"{where}: missing value ({data[name][index]!r})")
        raise InputError(f"{where}: {data[name][index]!r} {checks[name][1]}")

    relative_humidity = _core.relative_humidity(data["Qair"], data["Psurf"], data["Tair"])
    weather = {
        "SW": data["SWdown"],
        "LW": data["LWdown"],
        "snowfall": data["Snowf"],
        "rainfall": data["Rainf"],
        "Ta": data["Tair"],
        "RH": relative_humidity,
        "wind": data["Wind"],
        "pressure": data["Psurf"],
    }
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
    forcing_text = forcing_bytes.decode("ascii")

    # The records as the model reads the forcing file.
    with tempfile.TemporaryDirectory(prefix="pointsnow-") as scratch:
        name = os.path.join(scratch, "forcing.dat")
        with open(name, "w") as handle:
            handle.write(forcing_text)
        values = _core.read_forcing(name)
    if values["error"]:
        # Every record written must read back: one that does not is never dropped in silence.
        raise InputError(f"{source}: the converted forcing does not read back: {values['error']}")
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


