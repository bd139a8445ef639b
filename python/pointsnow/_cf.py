"""CF conventions of the files the package writes: units as UDUNITS reads
them, standard names where CF has one, long names everywhere."""

from __future__ import annotations

import datetime as _dt
import hashlib
import os

from ._core import __version__ as VERSION
from ._core import forcing_quantities as _QUANTITIES

CONVENTIONS = "CF-1.8"

#: The model's unit texts (the C++ tables) in the spelling UDUNITS reads.
_UDUNITS = {"C": "degC", "m/hr": "m h-1", "kJ/m2/hr": "kJ m-2 h-1", "m/s": "m s-1", "hr": "h", "kJ/m2": "kJ m-2"}

#: CF standard names of output columns (by their NetCDF name), where CF has
#: one: from the forcing converter's one table of quantities (C++), whose
#: rows name the output column of the same quantity.
STANDARD_NAMES = {row["output_name"]: row["standard_names"][0] for row in _QUANTITIES if row["output_name"]}


def udunits(unit: str) -> str:
    """The UDUNITS spelling of one of the model's unit texts.

    Parameters
    ----------
    unit : str
        A unit as the model's tables write it (``C``, ``m/hr``, ``kJ/m2/hr``,
        ``m/s``, ``hr``, ``kJ/m2``, ``m``, ``1``, ...).

    Returns
    -------
    str
        The same unit as UDUNITS-2 reads it (``degC``, ``m h-1``, ...); a
        text already read alike is returned as it is.

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.udunits("kJ/m2/hr"), cf.udunits("C"), cf.udunits("m")
    ('kJ m-2 h-1', 'degC', 'm')
    """
    return _UDUNITS.get(unit, unit)


def column_attributes(name, unit, long_name):
    """``units``, ``long_name`` and, where CF has one, ``standard_name`` of an output column.

    Parameters
    ----------
    name : str
        The column's NetCDF name (``SWE``, ``Ta``, ...).
    unit : str
        Its unit as the model writes it (see :func:`udunits`).
    long_name : str
        Its description.

    Returns
    -------
    dict
        The variable's attributes.

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.column_attributes("Ta", "C", "air temperature")
    {'units': 'degC', 'long_name': 'air temperature', 'standard_name': 'air_temperature'}
    """
    attrs = {"units": udunits(unit), "long_name": long_name}
    if name in STANDARD_NAMES:
        attrs["standard_name"] = STANDARD_NAMES[name]
    return attrs


TIME_ATTRIBUTES = {"standard_name": "time", "long_name": "end of the step", "axis": "T"}
TIME_ENCODING = {"units": "hours since 1970-01-01 00:00:00", "calendar": "proleptic_gregorian", "dtype": "float64"}


def file_checksum(path) -> str:
    """SHA-256 of a file, or of every file of a directory (a Zarr store) in
    name order, each with its relative name.

    Parameters
    ----------
    path : str or path
        A file or a directory.

    Returns
    -------
    str
        The digest in hexadecimal (64 characters).

    Raises
    ------
    OSError
        A file that cannot be read.

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> len(cf.file_checksum("examples/alpine_meadow/control.dat"))
    64
    """
    digest = hashlib.sha256()
    path = os.fspath(path)
    if os.path.isdir(path):
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                digest.update(os.path.relpath(full, path).encode())
                with open(full, "rb") as handle:
                    for block in iter(lambda: handle.read(1 << 20), b""):
                        digest.update(block)
    else:
        with open(path, "rb") as handle:
            for block in iter(lambda: handle.read(1 << 20), b""):
                digest.update(block)
    return digest.hexdigest()


def history_line(what, inputs) -> str:
    """A line of a file's ``history`` attribute:
    ``<UTC time> pointsnow <version> <what>; inputs: <input> sha256:<hex>, ...``.

    Parameters
    ----------
    what : str
        What made the file (a command line, a call).
    inputs : iterable of (str, str or None)
        Each input's name and checksum (:func:`file_checksum`; None or ""
        for one without).

    Returns
    -------
    str

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.history_line("run", [("forcing.dat", "ab12")])  # doctest: +ELLIPSIS
    '...Z pointsnow ... run; inputs: forcing.dat sha256:ab12'
    """
    now = _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    parts = []
    for name, checksum in inputs:
        parts.append(f"{name} sha256:{checksum}" if checksum else f"{name}")
    tail = ("; inputs: " + ", ".join(parts)) if parts else ""
    return f"{now} pointsnow {VERSION} {what}{tail}"


def global_attributes(title, history, feature_type=None):
    """The attributes of a whole file: ``Conventions``, ``title``, ``source``,
    ``history`` and, when given, ``featureType``.

    Parameters
    ----------
    title : str
        What the file holds.
    history : str
        Its history (:func:`history_line`).
    feature_type : str, optional
        The CF feature type (``timeSeries``).

    Returns
    -------
    dict

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.global_attributes("a run", "made here", "timeSeries")["Conventions"]
    'CF-1.8'
    """
    attrs = {"Conventions": CONVENTIONS, "title": title, "source": f"pointsnow {VERSION}", "history": history}
    if feature_type:
        attrs["featureType"] = feature_type
    return attrs



# --- time: steps, their bounds, and where each value sits in its step --------------

#: Output values that are the state at the end of a step (the rest are rates,
#: means or values of the whole step): they sit on the end of the step, on a
#: time coordinate of their own, with ``cell_methods = "<time>: point"``.
STATE_COLUMNS = frozenset({"Ub", "SWE", "tausn", "Tave", "CumP", "CumE", "CumMelt", "refDep", "totRefDep", "SWEc",
                           "MassError", "depth"})

#: The coordinate of the values of a step (rates, means): its middle, with bounds.
MID_TIME = "time"
#: The coordinate of the states: the end of each step.
END_TIME = "time_end"
TIME_BOUNDS = "time_bnds"
MID_TIME_ATTRIBUTES = {"standard_name": "time", "long_name": "middle of the step", "axis": "T", "bounds": TIME_BOUNDS}
END_TIME_ATTRIBUTES = {"standard_name": "time", "long_name": "end of the step"}
TIME_BOUNDS_ATTRIBUTES = {"long_name": "start and end of the step"}

#: Water as a depth (m, m/hr) and as a mass per area: 1 m of water is 1000 kg m-2.
WATER_DENSITY = 1000.0  # kg m-3
#: The output columns in m or m/hr that are water (SI: kg m-2, kg m-2 s-1).
_WATER_COLUMNS = frozenset({"P", "SWE", "Prain", "Psnow", "E", "Melt", "dMdt", "CumP", "CumE", "CumMelt", "Smelt",
                            "Inmax", "intercept", "Ur", "SWEc", "Ec", "Mc", "FMc", "MassError"})
#: UDUNITS units of the intercomparison (SI) units, by the model's unit.
_SI_UNITS = {"degC": "K", "kJ m-2 h-1": "W m-2", "kJ m-2": "J m-2", "m h-1": "m s-1", "h": "s"}
#: Standard names that change with the unit (those of water as a mass).
_SI_STANDARD_NAMES = {"SWE": "surface_snow_amount", "P": "precipitation_flux", "SWEc": "canopy_snow_amount",
                      "Melt": "surface_snow_melt_flux", "Psnow": "snowfall_flux", "Prain": "rainfall_flux"}
OUTPUT_UNITS = ("model", "si")


def is_state(name) -> bool:
    """Whether an output variable is a state at the end of the step (True) or
    a value of the whole step, a rate or a mean (False).

    Parameters
    ----------
    name : str
        The variable's NetCDF name (``SWE``, ``Melt``, ``depth``, ...).

    Returns
    -------
    bool

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.is_state("SWE"), cf.is_state("Melt")
    (True, False)
    """
    return name in STATE_COLUMNS


def cell_methods(name) -> str:
    """The ``cell_methods`` of an output variable: ``time_end: point`` for a
    state at the end of the step, ``time: mean`` for a rate or a mean over it.

    Parameters
    ----------
    name : str
        The variable's NetCDF name.

    Returns
    -------
    str

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.cell_methods("Melt"), cf.cell_methods("SWE")
    ('time: mean', 'time_end: point')
    """
    return f"{END_TIME}: point" if is_state(name) else f"{MID_TIME}: mean"


def step_times(ends, dt_hours):
    """The middle of each step and its bounds, from the ends of the steps.

    Parameters
    ----------
    ends : array-like of datetime64
        The end of each step.
    dt_hours : float
        The length of a step (hours).

    Returns
    -------
    (numpy.ndarray, numpy.ndarray)
        The middles (datetime64[ns]) and the bounds (n x 2: start, end).

    Examples
    --------
    >>> import numpy as np
    >>> from pointsnow import _cf as cf
    >>> middle, bounds = cf.step_times(np.array(["2022-01-01T03:00"], dtype="datetime64[ns]"), 3.0)
    >>> str(middle[0]), str(bounds[0, 0])
    ('2022-01-01T01:30:00.000000000', '2022-01-01T00:00:00.000000000')
    """
    import numpy as np

    ends = np.asarray(ends, dtype="datetime64[ns]")
    step = np.timedelta64(int(round(float(dt_hours) * 3.6e12)), "ns")
    starts = ends - step
    return starts + step // 2, np.stack([starts, ends], axis=1)


def output_attributes(name, unit, long_name, output_units="model"):
    """``units``, ``long_name``, ``cell_methods`` and, where CF has one,
    ``standard_name`` of an output variable, in the model's units or in SI
    (intercomparison) units: water in kg m-2 and kg m-2 s-1, temperatures in
    K, energy fluxes in W m-2.

    Parameters
    ----------
    name : str
        The variable's NetCDF name.
    unit : str
        Its unit as the model writes it.
    long_name : str
        Its description.
    output_units : str
        ``"model"`` or ``"si"``.

    Returns
    -------
    dict

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.output_attributes("Melt", "m/hr", "melt outflow", "si")["units"]
    'kg m-2 s-1'
    >>> cf.output_attributes("SWE", "m", "snow water equivalent", "si")["standard_name"]
    'surface_snow_amount'
    """
    attrs = column_attributes(name, unit, long_name)
    if output_units == "si":
        attrs["units"] = si_unit(name, unit)
        if name in _SI_STANDARD_NAMES:
            attrs["standard_name"] = _SI_STANDARD_NAMES[name]
    attrs["cell_methods"] = cell_methods(name)
    return attrs


def si_unit(name, unit) -> str:
    """The SI (intercomparison) unit of an output variable given in `unit`
    (the model's): water depths in kg m-2, water rates in kg m-2 s-1, degC
    in K, kJ m-2 h-1 in W m-2; the others as UDUNITS spells them.

    Parameters
    ----------
    name : str
        The variable's NetCDF name.
    unit : str
        Its unit as the model writes it.

    Returns
    -------
    str

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.si_unit("SWE", "m"), cf.si_unit("Ta", "C"), cf.si_unit("Qh", "kJ/m2/hr"), cf.si_unit("depth", "m")
    ('kg m-2', 'K', 'W m-2', 'm')
    """
    spelled = udunits(unit)
    if name in _WATER_COLUMNS:
        return "kg m-2" if spelled == "m" else "kg m-2 s-1"
    return _SI_UNITS.get(spelled, spelled)


def si_water_factor(name) -> float:
    """The factor that makes a water depth a mass per area (kg m-3) for a
    variable of water, else 1.

    Parameters
    ----------
    name : str
        The variable's NetCDF name.

    Returns
    -------
    float

    Examples
    --------
    >>> from pointsnow import _cf as cf
    >>> cf.si_water_factor("SWE"), cf.si_water_factor("Ta")
    (1000.0, 1.0)
    """
    return WATER_DENSITY if name in _WATER_COLUMNS else 1.0

