"""Units as UDUNITS-2 reads them (the grammar and database of CF files).

Every spelling UDUNITS understands (``K``, ``degC``, ``kg m-2 s-1``, ``mm
h-1``, ``W m-2``, ``kJ m-2 h-1``, ``hPa``, ``km h-1``, ``%``, ``1``, ...) is
parsed and converted by the forcing converter's C++ wrapper of the library
(the one metconvert, ``from_netcdf`` and ``run_sites`` convert with), not by
a table of spellings here.

    convert(values, "km h-1", "m s-1")     # float64 array
    same_unit("degree_Celsius", "degC")    # True: no arithmetic is needed
"""

from __future__ import annotations

import numpy as np

from . import _core
from ._errors import InputError


def understood(text) -> bool:
    """Whether UDUNITS-2 reads `text` as a unit.

    Parameters
    ----------
    text : str
        A unit in UDUNITS-2's grammar (``W m-2``, ``degC``, ``kg m-2 s-1``).

    Returns
    -------
    bool

    Raises
    ------
    InputError
        The UDUNITS-2 unit database cannot be read.

    Examples
    --------
    >>> from pointsnow import _units as units
    >>> units.understood("kg m-2 s-1"), units.understood("xyzzy")
    (True, False)
    """
    return bool(_core.unit_understood(str(text)))


def convertible(source, target) -> bool:
    """Whether UDUNITS-2 converts `source` units to `target` units.

    Parameters
    ----------
    source, target : str
        Units in UDUNITS-2's grammar.

    Returns
    -------
    bool
        False also when either cannot be read.

    Examples
    --------
    >>> from pointsnow import _units as units
    >>> units.convertible("W m-2", "kJ m-2 h-1"), units.convertible("m", "degC")
    (True, False)
    """
    return bool(_core.units_convertible(str(source), str(target)))


def same_unit(source, target) -> bool:
    """Whether the two texts name one unit (then a value passes through
    untouched, with no arithmetic).

    Parameters
    ----------
    source, target : str
        Units in UDUNITS-2's grammar.

    Returns
    -------
    bool
        False also when either cannot be read.

    Examples
    --------
    >>> from pointsnow import _units as units
    >>> units.same_unit("degree_Celsius", "degC"), units.same_unit("K", "degC")
    (True, False)
    """
    return bool(_core.same_unit(str(source), str(target)))


def check(source, target, what):
    """Refuses units that cannot be read or converted to `target`.

    Parameters
    ----------
    source : str
        The units found (of a NetCDF variable, say).
    target : str
        The units needed, in UDUNITS-2's grammar.
    what : str
        What the units belong to, for the message (a variable's name).

    Returns
    -------
    None

    Raises
    ------
    InputError
        ``<what>: units "<source>" are not units UDUNITS-2 can read`` or
        ``... cannot be converted to "<target>"``.

    Examples
    --------
    >>> from pointsnow import _units as units
    >>> units.check("K", "degC", "Ta")
    >>> units.check("m", "degC", "Ta")
    Traceback (most recent call last):
    ...
    pointsnow._errors.InputError: Ta: units "m" cannot be converted to "degC"
    """
    for text in (source, target):
        if not understood(text):
            raise InputError(f'{what}: units "{text}" are not units UDUNITS-2 can read')
    if not convertible(source, target):
        raise InputError(f'{what}: units "{source}" cannot be converted to "{target}"')


def convert(values, source, target, what="value"):
    """Values converted from `source` units to `target` units by UDUNITS-2.

    Parameters
    ----------
    values : float or array-like
        Values of any shape, in `source` units.
    source, target : str
        Units in UDUNITS-2's grammar (note ``C`` is the coulomb there:
        degrees Celsius are ``degC``).
    what : str
        What the values are, for the message.

    Returns
    -------
    numpy.ndarray
        float64, of the shape of `values`, in `target` units.

    Raises
    ------
    InputError
        Units that cannot be read or converted (see :func:`check`).

    Examples
    --------
    >>> from pointsnow import _units as units
    >>> units.convert([1.0, 2.0], "W m-2", "kJ m-2 h-1")
    array([3.6, 7.2])
    >>> float(units.convert(273.15, "K", "degC"))
    0.0
    """
    check(source, target, what)
    data = np.ascontiguousarray(values, dtype=np.float64)
    return _core.convert_units(data, str(source), str(target))
