"""Units as UDUNITS-2 reads them (the grammar and database of CF files).

The library is Debian's libudunits2-0, loaded through ctypes: every spelling
UDUNITS understands (``K``, ``degC``, ``kg m-2 s-1``, ``mm h-1``, ``W m-2``,
``kJ m-2 h-1``, ``hPa``, ``km h-1``, ``%``, ``1``, ...) is parsed and
converted by it, not by a table of spellings here.

    convert(values, "km h-1", "m s-1")     # float64 array
    same_unit("degree_Celsius", "degC")    # True: no arithmetic is needed
"""

from __future__ import annotations

import ctypes
import threading

import numpy as np

from .errors import InputError

_LIBRARY_NAMES = ("libudunits2.so.0", "libudunits2.so")
_UT_UTF8 = 2
_lock = threading.Lock()  # UDUNITS-2 is not thread-safe
_state = {}


def _library():
    if "lib" in _state:
        return _state["lib"], _state["system"]
    lib = None
    for name in _LIBRARY_NAMES:
        try:
            lib = ctypes.CDLL(name)
            break
        except OSError:
            continue
    if lib is None:
        raise InputError("units: the UDUNITS-2 library (Debian package libudunits2-0) is not installed")
    lib.ut_read_xml.restype = ctypes.c_void_p
    lib.ut_read_xml.argtypes = [ctypes.c_char_p]
    lib.ut_parse.restype = ctypes.c_void_p
    lib.ut_parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.ut_are_convertible.restype = ctypes.c_int
    lib.ut_are_convertible.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.ut_compare.restype = ctypes.c_int
    lib.ut_compare.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.ut_get_converter.restype = ctypes.c_void_p
    lib.ut_get_converter.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.cv_convert_doubles.restype = ctypes.c_void_p
    lib.cv_convert_doubles.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    lib.cv_free.argtypes = [ctypes.c_void_p]
    lib.ut_free.argtypes = [ctypes.c_void_p]
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)
    lib.ut_set_error_message_handler.argtypes = [handler_type]
    lib.ut_set_error_message_handler.restype = ctypes.c_void_p
    # The library's own messages go nowhere: the errors raised here say what failed.
    lib.ut_set_error_message_handler(handler_type(("ut_ignore", lib)))
    system = lib.ut_read_xml(None)
    if not system:
        raise InputError("units: UDUNITS-2 cannot read its unit database (Debian package libudunits2-data)")
    _state["lib"], _state["system"] = lib, system
    return lib, system


class _Unit:
    def __init__(self, text):
        lib, system = _library()
        self.text = text
        self.pointer = lib.ut_parse(system, str(text).strip().encode("utf-8"), _UT_UTF8)

    def __del__(self):
        if getattr(self, "pointer", None) and "lib" in _state:
            _state["lib"].ut_free(self.pointer)


def _parsed(text, what):
    unit = _Unit(text)
    if not unit.pointer:
        raise InputError(f'{what}: units "{text}" are not units UDUNITS-2 can read')
    return unit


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
        The UDUNITS-2 library or its database is not installed.

    Examples
    --------
    >>> from pointsnow import units
    >>> units.understood("kg m-2 s-1"), units.understood("xyzzy")
    (True, False)
    """
    with _lock:
        return bool(_Unit(text).pointer)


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

    Raises
    ------
    InputError
        The UDUNITS-2 library or its database is not installed.

    Examples
    --------
    >>> from pointsnow import units
    >>> units.convertible("W m-2", "kJ m-2 h-1"), units.convertible("m", "degC")
    (True, False)
    """
    with _lock:
        a, b = _Unit(source), _Unit(target)
        if not a.pointer or not b.pointer:
            return False
        return bool(_state["lib"].ut_are_convertible(a.pointer, b.pointer))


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

    Raises
    ------
    InputError
        The UDUNITS-2 library or its database is not installed.

    Examples
    --------
    >>> from pointsnow import units
    >>> units.same_unit("degree_Celsius", "degC"), units.same_unit("K", "degC")
    (True, False)
    """
    with _lock:
        a, b = _Unit(source), _Unit(target)
        if not a.pointer or not b.pointer:
            return False
        return _state["lib"].ut_compare(a.pointer, b.pointer) == 0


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
        ``... cannot be converted to "<target>"``; or UDUNITS-2 is not
        installed.

    Examples
    --------
    >>> from pointsnow import units
    >>> units.check("K", "degC", "Ta")
    >>> units.check("m", "degC", "Ta")
    Traceback (most recent call last):
    ...
    pointsnow.errors.InputError: Ta: units "m" cannot be converted to "degC"
    """
    with _lock:
        a = _parsed(source, what)
        b = _parsed(target, what)
        if not _state["lib"].ut_are_convertible(a.pointer, b.pointer):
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
    >>> from pointsnow import units
    >>> units.convert([1.0, 2.0], "W m-2", "kJ m-2 h-1")
    array([3.6, 7.2])
    >>> float(units.convert(273.15, "K", "degC"))
    0.0
    """
    data = np.ascontiguousarray(values, dtype=np.float64)
    with _lock:
        lib = _state.get("lib") or _library()[0]
        a = _parsed(source, what)
        b = _parsed(target, what)
        if not lib.ut_are_convertible(a.pointer, b.pointer):
            raise InputError(f'{what}: units "{source}" cannot be converted to "{target}"')
        converter = lib.ut_get_converter(a.pointer, b.pointer)
        if not converter:
            raise InputError(f'{what}: units "{source}" cannot be converted to "{target}"')
        out = np.empty_like(data)
        try:
            lib.cv_convert_doubles(converter, data.ctypes.data, data.size, out.ctypes.data)
        finally:
            lib.cv_free(converter)
    return out
