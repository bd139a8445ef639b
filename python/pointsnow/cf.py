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
    >>> from pointsnow import cf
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
    >>> from pointsnow import cf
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
    >>> from pointsnow import cf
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
    >>> from pointsnow import cf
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
    >>> from pointsnow import cf
    >>> cf.global_attributes("a run", "made here", "timeSeries")["Conventions"]
    'CF-1.8'
    """
    attrs = {"Conventions": CONVENTIONS, "title": title, "source": f"pointsnow {VERSION}", "history": history}
    if feature_type:
        attrs["featureType"] = feature_type
    return attrs

