"""Decks: the control file and the files it names, in memory.

A :class:`Deck` holds what a run is built from: the 32 parameters and the 9
site values (dicts keyed by the member names of docs/running.md's tables, in file
order, every value a 4-byte float), slope, aspect and latitude, the
transmission coefficients, the radiation option, the forcing file's header and
its records (a DataFrame of float32 columns ``Ta``, ``P``, ... indexed by the
start time of each step).
"""

from __future__ import annotations

import copy
import os
import re
import shutil
import tempfile
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from . import _core
from ._names import closest, did_you_mean
from ._shared import HEADER_INTEGERS, creation_mode, header_dict
from ._tables import FORCING_NAMES, HEADER_NAMES, PARAM_NAMES, SITE_NAMES
from ._times import clock_index
from ._errors import InputError, OutputError

_GEOMETRY = ("slope", "aspect", "latitude")
_SKIPPED_COLUMNS = FORCING_NAMES[:8]
_NO_LINES = np.zeros(0, dtype=np.int32)


def _real(name, value):
    """A value as the model's readers convert its text: the same 4-byte float a
    members file or a parameter file with this text gives."""
    if isinstance(value, (np.floating,)):
        text = str(value)  # the shortest text of its own precision
    elif isinstance(value, (bool, np.bool_)):
        raise InputError(f"{name}: expected a real number, found {value!r}")
    elif isinstance(value, (int, float, np.integer)):
        text = repr(float(value)) if isinstance(value, float) else str(int(value))
    elif isinstance(value, str):
        text = value
    else:
        raise InputError(f"{name}: expected a real number, found {value!r}")
    try:
        return np.float32(_core.read_real(text))
    except InputError as error:
        raise InputError(f"{name}: {error}") from None


def _value(name, value):
    """A real put into a deck's values, for the extension: a number as it is
    (the table of domains refuses one that is impossible, NaN included, naming
    the item), a text by the grammar of the files; a boolean or anything else
    is refused naming it (float() would take True as 1, "4_50" as 450 and a
    non-ASCII digit as a digit)."""
    if isinstance(value, (bool, np.bool_)):
        raise InputError(f"{name}: expected a real number, found {value!r}")
    if isinstance(value, (float, np.floating)):
        return float(value)
    return float(_real(name, value))  # an integer by its digits: one beyond a 4-byte real is refused


def _monthly(values):
    """The 12 monthly ranges, as a list (refusing another count)."""
    if isinstance(values, (str, bytes)) or not hasattr(values, "__len__") or len(values) != 12:
        raise InputError(f"transmission: monthly_range: expected 12 values (one per month), found {values!r}")
    return list(values)


_INT_RANGE = (-(2**31), 2**31 - 1)  # the model's integers are 4-byte


def _integer(name, value):
    if isinstance(value, (bool, np.bool_)):
        raise InputError(f"{name}: expected an integer, found {value!r}")
    number = None
    if isinstance(value, (int, np.integer)):
        number = int(value)
    elif isinstance(value, (float, np.floating)) and float(value).is_integer():
        number = int(value)
    elif isinstance(value, str):
        try:
            return _core.read_integer(value)  # the integer grammar of the input files
        except InputError as error:
            raise InputError(f"{name}: {error}") from None
    if number is None:
        raise InputError(f"{name}: expected an integer, found {value!r}")
    if not _INT_RANGE[0] <= number <= _INT_RANGE[1]:
        raise InputError(f"{name}: expected an integer within the range of a 4-byte integer, found {number}")
    return number


def _check_names(kind, values, names):
    """Refuses a key of `values` that is not one of `names`, with the nearest name."""
    for key in values:
        if key not in names:
            raise InputError(f"{kind}: unknown name {key!r}{did_you_mean(key, names)}: expected one of {', '.join(names)}")


def value_target(name):
    """Where a value name of a members file points in a deck.

    Parameters
    ----------
    name : str
        A parameter or site value by its name or by position (``param7``,
        ``site5``), ``slope``, ``aspect``, ``latitude`` or ``radiationOption``.

    Returns
    -------
    (str, str)
        The kind (``param``, ``site``, ``geometry`` or ``radiation``) and the
        key within it (the name of :attr:`Deck.params`, :attr:`Deck.site`, or
        the attribute).

    Raises
    ------
    InputError
        A name that is no value, naming the closest one.

    Examples
    --------
    >>> from pointsnow._deck import value_target
    >>> value_target("param7"), value_target("canopyCover")
    (('param', 'snowDensity'), ('site', 'canopyCover'))
    """
    if name in PARAM_NAMES:
        return "param", name
    if name in SITE_NAMES:
        return "site", name
    match = re.fullmatch(r"param(\d+)", name)
    if match and 1 <= int(match.group(1)) <= len(PARAM_NAMES):
        return "param", PARAM_NAMES[int(match.group(1)) - 1]
    match = re.fullmatch(r"site(\d+)", name)
    if match and 1 <= int(match.group(1)) <= len(SITE_NAMES):
        return "site", SITE_NAMES[int(match.group(1)) - 1]
    if name in _GEOMETRY:
        return "geometry", name
    if name in ("radiationOption", "radiation_option"):
        return "radiation", "radiation_option"
    known = PARAM_NAMES + SITE_NAMES + list(_GEOMETRY) + ["radiationOption"]
    raise InputError(
        f"unknown value name {name!r}{did_you_mean(name, known)}: expected a parameter or site name of "
        "docs/running.md's tables "
        "(e.g. snowDensity, canopyCover), param1..param32, site1..site9, slope, aspect, latitude or radiationOption"
    )


def value_names():
    """Every name :meth:`Deck.replace` and the members table accept, bar the
    positional forms (``param1`` .. ``param32``, ``site1`` .. ``site9``).

    Returns
    -------
    list of str
        The 32 parameters and 9 site values in file order, then ``slope``,
        ``aspect``, ``latitude`` and ``radiationOption``.

    Examples
    --------
    >>> import pointsnow
    >>> names = pointsnow.value_names()
    >>> len(names), names[:2], names[-1]
    (45, ['rainThreshold', 'snowThreshold'], 'radiationOption')
    """
    return PARAM_NAMES + SITE_NAMES + list(_GEOMETRY) + ["radiationOption"]


@dataclass(eq=False)
class Deck:
    """The inputs of a run. Read one with :func:`read_deck`; change values with
    :meth:`replace`; write it with :meth:`write`.

    Attributes
    ----------
    params : dict
        The 32 parameters by name, in file order (``rainThreshold`` C,
        ``snowDensity`` kg/m3, ...; docs/running.md gives every unit), float32.
    site : dict
        The 9 site values by name (``driftFactor``, ``airPressure`` Pa,
        ``canopyCover``, ``leafAreaIndex``, ...), float32.
    slope, aspect, latitude : numpy.float32
        Degrees (aspect clockwise from north, latitude positive north).
    transmission : dict
        ``tfA``, ``tfC`` and ``monthly_range`` (12 float32 diurnal ranges, C).
    radiation_option : int
        0 to 2 computed or measured radiation, 3 and above measured net radiation.
    header : dict
        The forcing file's 13 header values by name (month, day, year, hour,
        ``dt`` hr, the initial state, ``skipCount``, the options).
    forcing : DataFrame
        The records after the skipped ones: float32 columns ``Ta`` (C), ``P``
        (m/hr), ``V`` (m/s), ``RH`` (fraction), ``diurnalRange`` (C),
        ``QsiObs``, ``QnetOb``, ``QgObs``, ``QliObs`` (kJ/m2/hr), indexed by the
        start time of each step.
    skipped_records : DataFrame
        The records the header skips (they advance the clock only).
    files : dict
        The paths the deck was read from, by role (control, forcing, output,
        param, site, tf); empty for a deck made in memory.
    forcing_error : str
        The message of a forcing record that could not be read (the records
        end before it), "" when every record was read.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
    >>> print(deck.params["snowDensity"], deck.site["canopyCover"], len(deck.forcing))
    450.0 0.8 6552
    """

    params: dict
    site: dict
    slope: np.float32
    aspect: np.float32
    latitude: np.float32
    transmission: dict  # tfA, tfC, monthly_range (12 float32, C)
    radiation_option: int
    header: dict  # the 13 header values, file order
    forcing: pd.DataFrame
    skipped_records: pd.DataFrame = field(default_factory=lambda: pd.DataFrame(columns=_SKIPPED_COLUMNS, dtype=np.float32))
    files: dict = field(default_factory=dict)
    forcing_error: str = ""
    # The forcing file's line of each record, kept while `forcing` is the frame
    # read from the file, so that a refused record names its line.
    _lines: np.ndarray = field(default=None, init=False, repr=False, compare=False)
    _file_forcing: object = field(default=None, init=False, repr=False, compare=False)

    # --- values -------------------------------------------------------------
    def replace(self, **values) -> "Deck":
        """A copy with some values changed, named as in a members file:
        ``deck.replace(snowDensity=300, param1=2.5, canopyCover=0.4,
        latitude=45.3, radiationOption=1)``. Reals are converted as the
        model's readers convert their text (``0.3`` gives the float of "0.3").

        Parameters
        ----------
        **values
            Values by name (:func:`pointsnow.value_names`, or ``param1`` ..
            ``param32``, ``site1`` .. ``site9``), in the units of the files
            (``snowDensity`` kg/m3, ``rainThreshold`` C, ``latitude``
            degrees, ...).

        Returns
        -------
        Deck
            The copy; this deck is unchanged.

        Raises
        ------
        InputError
            A name that is not a value (naming the closest one) or a value
            that is not a number; the run checks the values themselves as
            ``pointsnow`` checks its files.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
        >>> denser = deck.replace(snowDensity=300, latitude=45.3)
        >>> float(denser.params["snowDensity"]), float(deck.params["snowDensity"])
        (300.0, 450.0)
        """
        new = copy.copy(self)
        new.params = dict(self.params)
        new.site = dict(self.site)
        for name, value in values.items():
            kind, key = value_target(name)
            if kind == "param":
                new.params[key] = _real(name, value)
            elif kind == "site":
                new.site[key] = _real(name, value)
            elif kind == "geometry":
                setattr(new, key, _real(name, value))
            else:
                new.radiation_option = _integer(name, value)
        return new

    def value(self, name):
        """The value a members-file name refers to.

        Parameters
        ----------
        name : str
            As for :meth:`replace` (``snowDensity``, ``param7``, ``slope``, ...).

        Returns
        -------
        numpy.float32 or int
            The value, in its file's unit (``radiationOption`` an int).

        Raises
        ------
        InputError
            A name that is not a value, naming the closest one.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
        >>> float(deck.value("param7")), deck.value("radiationOption")
        (450.0, 1)
        """
        kind, key = value_target(name)
        if kind == "param":
            return self.params[key]
        if kind == "site":
            return self.site[key]
        if kind == "geometry":
            return getattr(self, key)
        return self.radiation_option

    def with_forcing(self, forcing: pd.DataFrame, header: dict | None = None, keep_skipped: bool = True) -> "Deck":
        """A copy with other forcing records (and header values), e.g. a part of
        the season: ``deck.with_forcing(deck.forcing.iloc[100:])``. The skipped
        records stay unless `keep_skipped` is false (a deck that continues a
        saved state with ``pointsnow --start-state`` has none: the program
        then reads every record of the file as a step). The start time comes
        from the frame's time index (its first step's start) unless `header`
        gives the start itself (``year``, ``month``, ``day`` or ``hour``).

        Parameters
        ----------
        forcing : pandas.DataFrame
            Records with the columns of :attr:`forcing` (``Ta`` C, ``P`` m/hr,
            ``V`` m/s, ``RH`` 1, ``diurnalRange`` C, ``QsiObs``, ``QnetOb``,
            ``QgObs``, ``QliObs`` kJ/m2/hr), indexed by step start time (or
            by a plain range, which keeps the header's start).
        header : dict, optional
            Header values to change, by name (``dt`` hr, ``SWE`` m, ...).
        keep_skipped : bool
            Keep the records the header skips.

        Returns
        -------
        Deck
            The copy; this deck is unchanged.

        Raises
        ------
        InputError
            A column that is not a record value or a header name that is not
            one (each naming the closest one), values that are not numbers.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
        >>> later = deck.with_forcing(deck.forcing.iloc[100:])
        >>> later.header["day"], later.header["hour"], len(later.forcing)
        (5, 4.0, 6452)
        """
        new = copy.copy(self)
        if not keep_skipped:
            new.skipped_records = self.skipped_records.iloc[0:0]
        new.forcing = _forcing_frame(forcing)
        new.header = dict(self.header)
        if header:
            for key, value in header.items():
                if key not in HEADER_NAMES:
                    raise InputError(
                        f"unknown header value {key!r}{did_you_mean(key, HEADER_NAMES)}: "
                        f"expected one of {', '.join(HEADER_NAMES)}"
                    )
                new.header[key] = value
        if not (header and any(key in header for key in ("year", "month", "day", "hour"))):
            _clock_from_index(new)
        new.forcing_error = ""
        new._lines = None
        new._file_forcing = None
        return new

    # --- what the extension takes ---------------------------------------------
    def inputs(self, conserve_mass=False) -> dict:
        """The deck's values as the compiled core takes them for a run: every
        value checked by the grammar of the files and in the order of its
        file. The extension's calls (:mod:`pointsnow._core`) take this with
        the deck's records; a new copy is made at each call.

        Parameters
        ----------
        conserve_mass : bool, optional
            Run as ``pointsnow --conserve-mass`` does (default False).

        Returns
        -------
        dict
            ``params``, ``site``, ``geometry``, ``transmission`` (lists of
            floats in their files' order), ``radiation_option``, ``header``
            (a tuple in the control file's order), ``names`` (the parameter,
            site and forcing files, for messages) and ``conserve_mass``.

        Raises
        ------
        InputError
            A misspelt name in ``params``, ``site``, ``header`` or
            ``transmission``, or a value that is not a number.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
        >>> inputs = deck.inputs()
        >>> len(inputs["params"]) == len(deck.params), inputs["conserve_mass"]
        (True, False)
        """
        tf = self.transmission
        names = self.files
        # A misspelt key would be a value the run never sees.
        _check_names("params", self.params, PARAM_NAMES)
        _check_names("site", self.site, SITE_NAMES)
        _check_names("header", self.header, HEADER_NAMES)
        _check_names("transmission", tf, ["tfA", "tfC", "monthly_range"])
        # Every value by the grammar of the files, whoever put it there: a
        # text such as "4_50" or a non-ASCII digit, or a boolean, is refused
        # naming it, as a parameter file refuses it.
        return {
            "params": [_value(name, self.params[name]) for name in PARAM_NAMES],
            "site": [_value(name, self.site[name]) for name in SITE_NAMES],
            "geometry": [_value(name, getattr(self, name)) for name in _GEOMETRY],
            "transmission": [_value(name, tf[name]) for name in ("tfA", "tfC")]
            + [_value(f"monthly_range[{m}]", v) for m, v in enumerate(_monthly(tf["monthly_range"]))],
            "radiation_option": _integer("radiation_option", self.radiation_option),
            # The records skipped before the first step are those of skipped_records.
            "header": tuple(
                len(self.skipped_records)
                if name == "skipCount"
                else (_integer(name, self.header[name]) if name in HEADER_INTEGERS else _value(name, self.header[name]))
                for name in HEADER_NAMES
            ),
            "names": [names.get("param", "parameters"), names.get("site", "site"), names.get("forcing", "forcing")],
            "conserve_mass": bool(conserve_mass),
        }

    def _records(self):
        forcing = self.forcing
        if list(forcing.columns) != FORCING_NAMES:
            missing = [name for name in FORCING_NAMES if name not in forcing.columns]
            if missing:
                raise InputError(f"forcing records: no column {', '.join(missing)}{_unknown_columns(forcing)}")
            forcing = forcing[FORCING_NAMES]
        return np.ascontiguousarray(forcing.to_numpy(dtype=np.float32))

    def _record_source(self):
        """(file, skipped records, line of each record) while the records are those read from the file."""
        if self._file_forcing is self.forcing and self._lines is not None and len(self._lines) == len(self.forcing):
            return self.files.get("forcing", ""), len(self.skipped_records), self._lines
        return "", 0, _NO_LINES

    # --- files ----------------------------------------------------------------
    def texts(self) -> dict:
        """The five files of the deck as text, each real in the shortest form
        that reads back to the same 4-byte float.

        Returns
        -------
        dict
            The texts by role: control, param, site, tf, forcing.

        Examples
        --------
        >>> import pointsnow
        >>> texts = pointsnow.read_deck("examples/conifer_forest/control.dat").texts()
        >>> texts["control"].splitlines()[0]
        'forcing.dat'
        """
        skipped = self.skipped_records.to_numpy(dtype=np.float32).tolist() if len(self.skipped_records) else []
        inputs = self.inputs()
        texts = _core.deck_texts(inputs, self._records(), skipped)
        texts = dict(texts)
        texts["forcing"] = texts["forcing"].decode("ascii")
        return texts

    def write(self, folder) -> dict:
        """Writes the deck into `folder` (made when missing): control.dat naming
        forcing.dat, out.dat, param.dat, site.dat and tf.dat. Every real is
        written in the shortest form that reads back to the same 4-byte float,
        so ``pointsnow`` and :func:`read_deck` read the same values. A file of
        the deck's own inputs is never overwritten (:class:`OutputError`).
        A new folder is written whole or not at all (into a temporary folder
        beside it, then renamed); in a folder that exists each file is
        replaced whole.

        Parameters
        ----------
        folder : str or path
            The folder to write into.

        Returns
        -------
        dict
            The paths written by role (control, param, site, tf, forcing).

        Raises
        ------
        OutputError
            A file that cannot be written, or one of the deck's own inputs.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
        >>> paths = deck.replace(snowDensity=300).write("dense_deck")
        >>> float(pointsnow.read_deck(paths["control"]).params["snowDensity"])
        300.0
        """
        folder = os.fspath(folder)
        texts = self.texts()
        names = {"control": "control.dat", "param": "param.dat", "site": "site.dat", "tf": "tf.dat", "forcing": "forcing.dat"}
        paths = {role: os.path.join(folder, name) for role, name in names.items()}
        protected = [path for role, path in self.files.items() if role != "output" and path]
        order = ("param", "site", "tf", "forcing", "control")
        if os.path.isdir(folder):
            _core.write_files([(paths[role], texts[role]) for role in order], protected)
            return paths
        parent = os.path.dirname(os.path.abspath(folder))
        try:
            os.makedirs(parent, exist_ok=True)
            partial = tempfile.mkdtemp(prefix="." + os.path.basename(os.path.abspath(folder)) + ".", suffix=".partial", dir=parent)
            os.chmod(partial, creation_mode(folder=True))  # mkdtemp makes it 0700: the folder gets the umask's mode
        except OSError as error:
            raise OutputError(f'cannot write the deck into "{folder}": {error.strerror or error}') from None
        try:
            _core.write_files([(os.path.join(partial, names[role]), texts[role]) for role in order], protected)
            os.rename(partial, folder)
        except OSError as error:
            shutil.rmtree(partial, ignore_errors=True)
            if isinstance(error, OutputError):
                # Named as the caller gave it, not by the temporary folder beside it.
                raise OutputError(str(error).replace(partial, folder.rstrip(os.sep) or folder)) from None
            raise OutputError(f'cannot write the deck into "{folder}": {error.strerror or error}') from None
        except BaseException:
            shutil.rmtree(partial, ignore_errors=True)
            raise
        return paths

    def _repr_html_(self):
        from ._html import deck_html

        return deck_html(self)

    def __repr__(self):
        start = self.forcing.index[0] if len(self.forcing) else None
        return (
            f"Deck({self.files.get('control', 'in memory')!r}, {len(self.forcing)} records from {start}, "
            f"dt {self.header['dt']} hr, radiation option {self.radiation_option})"
        )


_SECOND = pd.Timedelta(seconds=1)  # the clock index drops the float hour's rounding below the second


def _clock_from_index(deck):
    """The header's start time from the forcing's time index (the start of each
    step, as :func:`read_deck` gives it): a part of the season starts where its
    first record starts. An index that is not evenly spaced by the time step
    (one that goes back, repeats a time or leaves one out) is refused. A frame
    without times (a plain range index) keeps the header's start."""
    index = deck.forcing.index
    if not isinstance(index, pd.DatetimeIndex) or len(index) == 0:
        return
    dt = float(deck.header["dt"])
    step = pd.Timedelta(hours=dt)
    gaps = index[1:] - index[:-1]
    uneven = np.flatnonzero(abs(gaps - step) > _SECOND)
    if uneven.size:
        i = int(uneven[0])
        raise InputError(
            f"forcing records: the time index goes from {index[i]} (record {i + 1}) to {index[i + 1]} "
            f"(record {i + 2}): the records must follow each other by the time step dt = {dt:g} hr, "
            "none repeated, none left out, none going back"
        )
    skipped = len(deck.skipped_records)
    expected = step_start_index(deck.header, 1, skipped=skipped)
    if isinstance(expected, pd.DatetimeIndex) and abs(expected[0] - index[0]) <= _SECOND:
        return  # the header's own start: its hour keeps its bits
    start = index[0] - step * skipped
    header = dict(deck.header)
    header["year"], header["month"], header["day"] = int(start.year), int(start.month), int(start.day)
    seconds = start.hour * 3600 + start.minute * 60 + start.second + start.microsecond / 1e6
    header["hour"] = np.float32(seconds / 3600.0)
    deck.header = header


def _unknown_columns(frame):
    """"; column Tair: did you mean Ta?" for each column of a forcing frame that is not a record value."""
    notes = []
    for column in frame.columns:
        if column not in FORCING_NAMES:
            match = closest(column, FORCING_NAMES)
            if match:
                notes.append(f"; column {column}: did you mean {match}?")
    return "".join(notes)


def _forcing_frame(forcing):
    frame = pd.DataFrame(forcing).copy()
    missing = [name for name in FORCING_NAMES if name not in frame.columns]
    if missing:
        raise InputError(f"forcing records: no column {', '.join(missing)}{_unknown_columns(frame)}")
    records = frame[FORCING_NAMES].astype(np.float32)
    # The frame's attributes (its columns' "units", say) go with its records: messages name them.
    records.attrs = copy.deepcopy(dict(getattr(forcing, "attrs", {}) or {}))
    return records


def step_start_index(header, count, skipped=None):
    """Start time of each of `count` steps of a forcing file with this header,
    after its skipped records: the model's clock.

    Parameters
    ----------
    header : dict
        A deck's header (:attr:`Deck.header`: ``year``, ``month``, ``day``,
        ``hour``, ``dt`` hr, ``skipCount``).
    count : int
        Steps.
    skipped : int, optional
        Records skipped before the first step (default: ``skipCount``).

    Returns
    -------
    pandas.DatetimeIndex
        Named ``time`` (a plain index when the clock leaves the dates pandas
        holds).

    Examples
    --------
    >>> import pointsnow
    >>> from pointsnow._deck import step_start_index
    >>> deck = pointsnow.read_deck("examples/conifer_forest/control.dat")
    >>> step_start_index(deck.header, 3)[-1]
    Timestamp('2021-10-01 02:00:00')
    """
    skip = int(header["skipCount"]) if skipped is None else int(skipped)
    years, months, days, hours = _core.step_times(
        int(header["year"]), int(header["month"]), int(header["day"]), float(header["hour"]), float(header["dt"]), skip, count
    )
    return clock_index(years, months, days, hours)


def deck_from_values(values, forcing, skipped=None, files=None, lines=None, forcing_error=""):
    """A deck from the extension's dict of inputs and a forcing DataFrame.

    Parameters
    ----------
    values : dict
        The inputs as the extension gives them (``params``, ``site``,
        ``geometry``, ``transmission``, ``radiation_option``, ``header``).
    forcing : pandas.DataFrame
        The records.
    skipped : pandas.DataFrame, optional
        The records the header skips.
    files : dict, optional
        The paths read, by role.
    lines : numpy.ndarray, optional
        The forcing file's line of each record.
    forcing_error : str
        The message of a record that could not be read.

    Returns
    -------
    Deck

    Examples
    --------
    >>> from pointsnow import _core
    >>> from pointsnow._deck import deck_from_values
    >>> deck = deck_from_values(_core.read_deck("examples/conifer_forest/control.dat"), forcing=None)
    >>> float(deck.latitude) > 0
    True
    """
    header = header_dict(values["header"])
    tf = values["transmission"]
    deck = Deck(
        params={name: np.float32(v) for name, v in zip(PARAM_NAMES, values["params"])},
        site={name: np.float32(v) for name, v in zip(SITE_NAMES, values["site"])},
        slope=np.float32(values["geometry"][0]),
        aspect=np.float32(values["geometry"][1]),
        latitude=np.float32(values["geometry"][2]),
        transmission={"tfA": np.float32(tf[0]), "tfC": np.float32(tf[1]), "monthly_range": np.asarray(tf[2:], dtype=np.float32)},
        radiation_option=int(values["radiation_option"]),
        header=header,
        forcing=forcing,
        files=dict(files or {}),
        forcing_error=forcing_error,
    )
    deck._lines = lines
    if skipped is not None:
        deck.skipped_records = skipped
    return deck


def read_deck(control_file) -> Deck:
    """Reads a control file, the files it names and the forcing file's records.

    Relative names in the control file are taken from the control file's
    folder (for a control file in the current folder this is what
    ``pointsnow`` does, and the messages are the same). Start-up faults raise
    :class:`InputError` with the message ``pointsnow`` prints; a forcing record
    that cannot be read ends the records there and is kept as
    ``forcing_error``, raised by :func:`run` after the records before it have
    run, as ``pointsnow`` does.

    Parameters
    ----------
    control_file : str or path
        The control file; the files it names are read from its folder.

    Returns
    -------
    Deck

    Raises
    ------
    InputError
        A file missing or unreadable, a value that is not a number or that
        the model refuses, with ``pointsnow``'s message.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> deck
    Deck('examples/alpine_meadow/control.dat', 6552 records from 2021-10-01 00:00:00, dt 1.0 hr, radiation option 2)
    """
    values = _core.read_deck(os.fspath(control_file))
    header = header_dict(values["header"])
    records = values["records"]
    index = step_start_index(header, len(records))
    forcing = pd.DataFrame(records, columns=FORCING_NAMES, index=index)
    count = 8 if header["groundHeatOption"] == 2 else 7
    skipped = pd.DataFrame(
        np.asarray(values["skipped_records"], dtype=np.float32).reshape(-1, count), columns=FORCING_NAMES[:count]
    )
    deck = deck_from_values(
        values,
        forcing,
        skipped=skipped,
        files=values["files"],
        lines=np.asarray(values["lines"], dtype=np.int32),
        forcing_error=values["forcing_error"],
    )
    deck._file_forcing = forcing
    return deck


def as_deck(deck) -> Deck:
    """A Deck as given, or the deck of a control file's path.

    Parameters
    ----------
    deck : Deck, str or path
        A deck or a control file.

    Returns
    -------
    Deck

    Raises
    ------
    InputError
        Anything else, or what :func:`read_deck` refuses.

    Examples
    --------
    >>> from pointsnow._deck import as_deck
    >>> as_deck("examples/conifer_forest/control.dat").header["year"]
    2021
    """
    if isinstance(deck, Deck):
        return deck
    if isinstance(deck, (str, os.PathLike)):
        return read_deck(deck)
    raise InputError(f"expected a Deck or the path of a control file, found {type(deck).__name__}")
