"""Ensembles: many runs of one deck with some values overridden, on every core.

The members are a table as a members file of ``pointsnow-ensemble`` holds
them: a ``member`` column naming each member and override columns named as
the values (``snowDensity`` or ``param7``, ``canopyCover`` or ``site5``,
``slope``, ``aspect``, ``latitude``, ``radiationOption``, ``control``); an
empty cell (None, ``pd.NA``, "" or a key a dict leaves out) keeps the base
value, and NaN is refused as ``nan`` in a members file is. The result is the summary
table of ``pointsnow-ensemble``: the same columns and the same values.
"""

from __future__ import annotations

import io
import os
from collections.abc import Mapping

import numpy as np
import pandas as pd

from . import _core
from ._deck import as_deck
from . import _observations
from ._errors import InputError

#: Columns of the summary, as pointsnow-ensemble writes them.
SUMMARY_COLUMNS = [
    "member", "status", "message", "steps", "peak_swe_m", "peak_date", "melt_out_date", "cum_precip_m",
    "cum_sublimation_m", "cum_canopy_sublimation_m", "cum_melt_m", "mass_balance_error_m", "peak_depth_m",
]
OBSERVED_COLUMNS = ["days_compared", "swe_rmse_mm", "swe_bias_mm"]
_TEXT_COLUMNS = {"member": str, "status": str, "message": str, "peak_date": str, "melt_out_date": str}


def _cell(value):
    """The text of a members-file cell for a value: what the same value in a
    CSV file reads as (the shortest text of a float32, repr of a float)."""
    if value is None or value is pd.NA:
        return ""  # an empty cell: the base value
    if isinstance(value, (float, np.floating)) and np.isnan(value):
        # Not a number is no value: the cell is refused as "nan" in a
        # members file is, not taken for an empty one.
        return "nan"
    if isinstance(value, np.floating):
        return str(value)
    if isinstance(value, (bool, np.bool_)):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    return str(value)


class MembersTable:
    """A members table: its columns, each text cells (as a members file holds
    them) or numbers (as a table of floats or integers holds them), the line
    of each row and its name in messages (a members file keeps its own). The
    C++ core reads both as one members table: a number as the members file
    reads its shortest text, to the same 4-byte float.

    Parameters
    ----------
    columns : list of str
        ``member`` and the override columns.
    rows : list of list of str
        The cells of each member ("" keeps the base value).
    lines : list of int, optional
        The line of each row in its file (default: 2, 3, ..., as in a file
        with a header line).
    source : str
        The table's name in messages (a file's name).

    Attributes
    ----------
    columns, lines, source
        As given.
    rows
        The text cells of each member, as a members file would hold them (a
        number as its shortest text).

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from pointsnow import members_table
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.5]})
    >>> table = members_table(members)
    >>> table.columns, table.rows, table.lines, len(table)
    (['member', 'snowDensity'], [['a', '300.0'], ['b', '400.5']], [2, 3], 2)
    >>> table.numbers("snowDensity")
    array([300. , 400.5])
    """

    def __init__(self, columns, rows, lines=None, source="members"):
        self.columns = list(columns)
        rows = [list(r) for r in rows]
        # A row of another length is kept as it is, for the core's message naming its line.
        self._rows = rows if any(len(r) != len(self.columns) for r in rows) else None
        self._data = [[r[c] for r in rows] for c in range(len(self.columns))] if self._rows is None else None
        self._count = len(rows)
        self.lines = list(lines) if lines is not None else [n + 2 for n in range(self._count)]
        self.source = source

    @classmethod
    def _of_columns(cls, names, data, lines=None, source="members"):
        """A table of columns: each a list of str, or (float64 values, given flags)."""
        table = cls.__new__(cls)
        table.columns = list(names)
        table._rows = None
        table._data = list(data)
        table._count = len(data[0][0] if isinstance(data[0], tuple) else data[0]) if data else 0
        table.lines = list(lines) if lines is not None else [n + 2 for n in range(table._count)]
        table.source = source
        return table

    def numbers(self, column):
        """The values of a column given as numbers.

        Parameters
        ----------
        column : str
            A column's name.

        Returns
        -------
        numpy.ndarray or None
            Its float64 values (those of empty cells are 0 and not used),
            None for a column of text cells.

        Examples
        --------
        >>> from pointsnow import members_table
        >>> members_table([{"member": "a", "slope": 5}]).numbers("slope"), members_table([{"member": "a"}]).numbers("member")
        (array([5.]), None)
        """
        data = self._data[self.columns.index(column)] if self._data is not None else None
        return data[0] if isinstance(data, tuple) else None

    @property
    def rows(self):
        """The text cells of each member, as a members file would hold them.

        Returns
        -------
        list of list of str
            A number as its shortest text, "" for an empty cell.

        Examples
        --------
        >>> from pointsnow import members_table
        >>> members_table([{"member": "a", "slope": 5.5}, {"member": "b"}]).rows
        [['a', '5.5'], ['b', '']]
        """
        if self._rows is not None:
            return self._rows
        texts = []
        for name, data in zip(self.columns, self._data):
            if not isinstance(data, tuple):
                texts.append(data)
                continue
            values, given = data
            integer = name in _INTEGER_COLUMNS
            texts.append([(_cell(int(v)) if integer and np.isfinite(v) and float(v).is_integer() else _cell(float(v)))
                          if g else "" for v, g in zip(values, given)])
        return [list(r) for r in zip(*texts)] if texts else [[] for _ in range(self._count)]

    def part(self, start, stop):
        """The rows `start` to `stop` (exclusive) as a table of their own that
        keeps their lines, so that its messages name the rows of the whole table.

        Parameters
        ----------
        start, stop : int
            Row positions, from 0.

        Returns
        -------
        MembersTable

        Examples
        --------
        >>> from pointsnow import MembersTable
        >>> MembersTable(["member"], [["a"], ["b"], ["c"]]).part(1, 3).lines
        [3, 4]
        """
        if self._rows is not None:
            return MembersTable(self.columns, self._rows[start:stop], self.lines[start:stop], self.source)
        data = [(d[0][start:stop], d[1][start:stop]) if isinstance(d, tuple) else d[start:stop] for d in self._data]
        part = MembersTable._of_columns(self.columns, data, self.lines[start:stop], self.source)
        part._count = len(range(self._count)[start:stop])
        return part

    def _to_core(self):
        """The table as the C++ core takes it (a ``_core.MemberColumns``)."""
        table = _core.MemberColumns()
        table.source = self.source
        table.lines = [int(v) for v in self.lines]
        if self._rows is not None:
            raise AssertionError("a table of rows of other lengths goes to the core as rows")
        for name, data in zip(self.columns, self._data):
            if isinstance(data, tuple):
                table.add_numbers(name, data[0], data[1])
            else:
                table.add_text(name, data)
        return table

    def _check(self):
        """Refuses, as pointsnow-ensemble refuses a members file, a table
        that cannot be used (an InputError naming the line and the column)."""
        if self._rows is not None:
            _core.check_members(self.columns, self._rows, self.source, self.lines)
        else:
            _core.check_members(self._to_core())

    def __len__(self):
        return self._count


_INTEGER_COLUMNS = ("radiationOption", "perturbationSeed")
# Beyond this an integer is not a double to the unit: such a column goes as its text.
_LARGEST_EXACT_INTEGER = 2 ** 53


# The NumPy floats of a dict member that go as numbers: a float16 or long
# double scalar goes as its own shortest text, as its cell always did (a
# DataFrame column of them gives its values as Python floats, numbers).
_EXACT_FLOATS = (np.dtype(np.float32), np.dtype(np.float64))


def _number_column(values):
    """(float64 values, given flags) of a column whose every value is a
    number or empty (None, ``pd.NA``), or None for a column holding text,
    flags or paths. NaN is a value (the core refuses it, as ``nan`` in a
    members file), not an empty cell."""
    out = np.empty(len(values), dtype=np.float64)
    given = np.ones(len(values), dtype=bool)
    for n, value in enumerate(values):
        if value is None or value is pd.NA:
            given[n] = False
            out[n] = 0.0
        elif isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
            return None
        elif isinstance(value, (int, np.integer)) and abs(int(value)) > _LARGEST_EXACT_INTEGER:
            return None
        elif isinstance(value, np.floating) and value.dtype not in _EXACT_FLOATS:
            return None  # a float16 or long double: its own shortest text is what a file would hold
        else:
            out[n] = float(value)  # a float32 widens exactly, and reads back to itself
    return out, given


def _frame_column(column):
    """A DataFrame column as the core takes it: numbers as float64 with a
    flag per value (False for a missing value of a nullable column), else text cells."""
    dtype = column.dtype
    if pd.api.types.is_bool_dtype(dtype) or not pd.api.types.is_numeric_dtype(dtype):
        numbers = _number_column(list(column)) if dtype == object else None
        return numbers if numbers is not None else [_cell(v) for v in column]
    if pd.api.types.is_extension_array_dtype(dtype):
        # A nullable column: pd.NA is an empty cell (its NaN, where Float64 holds one, is a value).
        given = ~column.isna().to_numpy(dtype=bool)
        values = column.to_numpy(dtype=np.float64, na_value=0.0)
    else:
        # A NumPy column: NaN is a value, refused as "nan" in a members file is.
        given = np.ones(len(column), dtype=bool)
        values = column.to_numpy(dtype=np.float64)
    if pd.api.types.is_integer_dtype(dtype) and given.any() and np.abs(values[given]).max() > _LARGEST_EXACT_INTEGER:
        return [_cell(v) for v in column]
    return values, given


def read_members(path) -> MembersTable:
    """A members file as pointsnow-ensemble reads it (CSV with a header line
    ``member,<value>,...``; '#' lines are comments).

    Parameters
    ----------
    path : str or path
        The members file.

    Returns
    -------
    MembersTable

    Raises
    ------
    InputError
        A file that cannot be read or is not a members table, naming the line.

    Examples
    --------
    >>> from pointsnow import read_members
    >>> _ = open("members.csv", "w").write("member,snowDensity\\na,300\\nb,400\\n")
    >>> read_members("members.csv").rows
    [['a', '300'], ['b', '400']]
    """
    columns, rows, lines, source = _core.read_members(os.fspath(path))
    return MembersTable(columns, rows, lines, source)


def members_table(members) -> MembersTable:
    """The text cells of members, as a members file would hold them (each
    real the shortest text of its value, an empty cell for None, ``pd.NA``
    or a key a dict leaves out; NaN is the cell ``nan``, which the members
    grammar refuses).

    Parameters
    ----------
    members : pandas.DataFrame, list of dict, str, path or MembersTable
        A table with a ``member`` column, a members file, or a MembersTable
        (returned as it is).

    Returns
    -------
    MembersTable

    Raises
    ------
    InputError
        A members file that cannot be read.

    Examples
    --------
    >>> from pointsnow import members_table
    >>> members_table([{"member": "a", "radiationOption": 1.0}, {"member": "b"}]).rows
    [['a', '1'], ['b', '']]
    """
    if isinstance(members, MembersTable):
        return members
    if isinstance(members, (str, os.PathLike)):
        return read_members(members)
    if isinstance(members, pd.DataFrame):
        columns = [str(c) for c in members.columns]
        data = [_frame_column(members.iloc[:, c]) for c in range(members.shape[1])]
        return MembersTable._of_columns(columns, data)
    # Dicts: a key a member does not give is an empty cell (a DataFrame
    # built from them would fill it with NaN, which is refused).
    members = list(members)
    if not all(isinstance(m, Mapping) for m in members):
        raise InputError("members: expected a DataFrame, a list of dicts, a members file or a MembersTable")
    members = [{str(k): v for k, v in m.items()} for m in members]
    columns = list(dict.fromkeys(k for m in members for k in m))
    data = []
    for c in columns:
        values = [m.get(c) for m in members]
        numbers = _number_column(values)
        data.append(numbers if numbers is not None else [_cell(v) for v in values])
    return MembersTable._of_columns(columns, data)


def read_observed(path) -> pd.Series:
    """Daily observed snow water equivalent (m) of an observation file, read
    as every door reads it (``pointsnow-ensemble --observed``, ``snowplot
    --observed``, :func:`pointsnow.read_observations`: one reader,
    in the C++ core), as a Series indexed by date.

    The file: year month day (or an ISO date, ``2006-01-15``), SWE and an
    optional snow depth (m) per line, ``-`` for a value not observed;
    separated by blanks, tabs or commas (a decimal comma is refused); lines
    starting with '#' and blank lines skipped.

    Parameters
    ----------
    path : str or path
        The observation file.

    Returns
    -------
    pandas.Series
        float64 SWE (m) of the days that observe it, named ``swe`` (the
        kind's name, as every door names it; it was ``swe_m`` before),
        indexed by ``date``, with ``attrs["units"] == "m"``.

    Raises
    ------
    InputError
        Naming the line: a value that is missing, not a number, negative or
        beyond any snowpack (above 20 m: "it looks like mm"), a date that is
        not a day, a day given twice, a header line (with the hint to comment
        it out), a decimal comma; a file without any SWE; a file that cannot
        be read, a line above 4096 bytes, a file above 64 MiB.

    Examples
    --------
    >>> import pointsnow
    >>> _ = open("obs_swe.txt", "w").write("2022 1 15 0.152\\n2022-02-01 0.21\\n")
    >>> observed = pointsnow.read_observed("obs_swe.txt")
    >>> observed["2022-01-15"], observed.name
    (0.152, 'swe')
    """
    frame = _observations.read_frame(path)
    swe = _observations.column(frame, "swe")
    if swe is None:
        if len(frame):
            _core.read_observed(os.fspath(path))  # refuses a file without SWE, in the programs' words
        swe = _observations.named([], "swe").set_axis(pd.DatetimeIndex([], name="date"))
    return swe


def observed_days(observed):
    """The days of observed SWE, checked.

    Parameters
    ----------
    observed : pandas.Series, str, path, list of tuple or None
        SWE (m) indexed by date (NaN dropped), an observation file, or the
        tuples themselves.

    Returns
    -------
    list of (int, int, int, float) or None
        (year, month, day, SWE m) of each day; None for None.

    Raises
    ------
    InputError
        A Series indexed by numbers rather than dates, or by times in a time
        zone (the deck's clock has none: convert them and drop the zone), a
        day given twice, a value that is not finite or negative.

    Examples
    --------
    >>> import pandas as pd
    >>> from pointsnow._ensemble import observed_days
    >>> observed_days(pd.Series([0.152], index=pd.to_datetime(["2022-01-15"])))
    [(2022, 1, 15, 0.152)]
    """
    if observed is None:
        return None
    if isinstance(observed, (str, os.PathLike)):
        return _core.read_observed(os.fspath(observed))
    if isinstance(observed, list) and all(isinstance(day, tuple) and len(day) == 4 for day in observed):
        return _checked_days(observed)  # already days
    series = pd.Series(observed).dropna()
    if not isinstance(series.index, pd.DatetimeIndex) and (
        pd.api.types.is_numeric_dtype(series.index) or pd.api.types.is_bool_dtype(series.index)
    ):
        # pandas would read the numbers as nanoseconds after 1970-01-01 00:00.
        first = series.index[0] if len(series) else None
        raise InputError(
            f"observed: the Series is indexed by numbers ({first!r}, ...), not by dates: index it by day, "
            "e.g. pd.Series(swe_m, index=pd.to_datetime(dates)), or read a file with read_observed"
        )
    index = _observations.on_the_run_clock(series.index, "observed")
    # Two times of one day: the day's one value would be compared twice (the core's check, in its words).
    _observations.check_times(index, True, "observed")
    return _checked_days(
        [(int(t.year), int(t.month), int(t.day), float(v)) for t, v in zip(index, series.to_numpy(dtype=np.float64))]
    )


def _checked_days(days):
    """The days, each observed snow water equivalent checked as the observation file's reader checks it."""
    _observations.check("swe", [swe for *_, swe in days],
                        lambda i: "observed: the day {:04d}-{:02d}-{:02d}".format(*days[i][:3]))
    return days


_REAL_COLUMNS = [c for c in SUMMARY_COLUMNS + OBSERVED_COLUMNS if c not in _TEXT_COLUMNS and c not in ("steps", "days_compared")]


def parse_summary(csv_text):
    """The summary DataFrame of summary CSV text: the table :func:`run_ensemble`
    returns for the run that wrote the text.

    Parameters
    ----------
    csv_text : str
        A summary file of ``pointsnow-ensemble`` (or :func:`summary_csv`).

    Returns
    -------
    pandas.DataFrame
        Text columns as str (empty messages and dates ""), ``steps`` int64,
        reals (m, mm) as float64 with NaN for empty cells.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from pointsnow import members_table
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.5]})
    >>> from pointsnow import parse_summary, summary_csv
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> parse_summary(summary_csv(deck, members))["peak_date"].tolist()
    ['2022-04-18', '2022-04-15']
    """
    dtype = dict(_TEXT_COLUMNS, steps=np.int64, **{c: np.float64 for c in _REAL_COLUMNS})
    # round_trip: each real the double nearest to its text, as float(text) reads it.
    frame = pd.read_csv(io.StringIO(csv_text), dtype=dtype, keep_default_na=False, float_precision="round_trip",
                        na_values={c: [""] for c in SUMMARY_COLUMNS + OBSERVED_COLUMNS if c not in _TEXT_COLUMNS})
    return frame


def join_summary_columns(parts):
    """The summary columns of several runs' columns, one after the other.

    Parameters
    ----------
    parts : iterable of dict
        Columns of :func:`summary_columns`, each of the same names.

    Returns
    -------
    dict
        Lists of text and arrays of numbers, by column.

    Raises
    ------
    ValueError
        No parts.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from pointsnow import members_table
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.5]})
    >>> from pointsnow._ensemble import join_summary_columns, summary_columns
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> columns = summary_columns(deck, members)
    >>> join_summary_columns([columns, columns])["member"]
    ['a', 'b', 'a', 'b']
    """
    parts = list(parts)
    if not parts:
        raise ValueError("expected the columns of at least one run")
    return {name: ([v for p in parts for v in p[name]] if name in _TEXT_COLUMNS
                   else np.concatenate([np.asarray(p[name]) for p in parts])) for name in parts[0]}


def summary_frame(columns) -> pd.DataFrame:
    """The summary DataFrame of the runner's columns: the values the summary
    file's cells hold (each real the double nearest to its text), as
    :func:`parse_summary` gives them for that file.

    Parameters
    ----------
    columns : dict
        Columns of :func:`summary_columns` (or :func:`join_summary_columns`).

    Returns
    -------
    pandas.DataFrame
        The columns of ``SUMMARY_COLUMNS`` and, when compared with
        observations, ``OBSERVED_COLUMNS``.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from pointsnow import members_table
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.5]})
    >>> from pointsnow import parse_summary, summary_columns, summary_csv, summary_frame
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> summary_frame(summary_columns(deck, members)).equals(parse_summary(summary_csv(deck, members)))
    True
    """
    names = SUMMARY_COLUMNS + (OBSERVED_COLUMNS if "days_compared" in columns else [])
    data = {}
    for name in names:
        if name in _TEXT_COLUMNS:
            data[name] = pd.Series(list(columns[name]), dtype=object)
        elif name == "steps":
            data[name] = pd.Series(np.asarray(columns[name], dtype=np.int64))
        elif name == "days_compared":
            days = np.asarray(columns[name], dtype=np.float64)
            # whole numbers, NaN for members that ran no step (a column of floats then, as a CSV reader gives it)
            data[name] = pd.Series(days if np.isnan(days).any() else days.astype(np.int64))
        else:
            data[name] = pd.Series(np.asarray(columns[name], dtype=np.float64))
    return pd.DataFrame(data, columns=names)


def _run_summary(deck, members, threads, observed, conserve_mass, control, accept_units=False):
    """The runner's summary rows (a _core.EnsembleSummary) of the ensemble.
    With `control` (a :class:`pointsnow._core.WorkControl`), after its
    stop request no member starts and those running end at their next record
    (all of them ``interrupted``); its counters follow the members finished."""
    deck = as_deck(deck)
    table = members_table(members)
    source = _core.EnsembleSource()
    forcing_file, _, lines = deck._record_source()
    source.forcing_file = forcing_file
    source.lines = [int(v) for v in lines]
    source.forcing_error = deck.forcing_error if forcing_file else ""
    source.members_name = table.source
    source.accept_units = bool(accept_units)
    if threads is not None:
        if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 1 <= int(threads) <= 1024:
            raise InputError(f"threads: expected a number of threads from 1 to 1024, or None for every core, found {threads!r}")
    threads = 0 if threads is None else int(threads)
    if table._rows is not None:  # rows of other lengths than the header, for the core's message
        return _core.run_ensemble(deck.inputs(conserve_mass), deck._records(), source, table.columns, table._rows,
                                  threads, observed_days(observed), 2, table.lines, control=control)
    return _core.run_ensemble(deck.inputs(conserve_mass), deck._records(), source, table._to_core(), threads,
                              observed_days(observed), control=control)


def summary_csv(deck, members, *, threads=None, observed=None, conserve_mass=False, control=None, accept_units=False):
    """The summary CSV text of the ensemble, as pointsnow-ensemble writes the summary file.

    Parameters
    ----------
    deck, members, threads, observed, conserve_mass, accept_units
        As for :func:`run_ensemble`.
    control : pointsnow._core.WorkControl, optional
        After its stop request no member starts and those running end at
        their next record (all of them ``interrupted``); its counters follow
        the members finished.

    Returns
    -------
    str

    Raises
    ------
    InputError
        As for :func:`run_ensemble`.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from pointsnow import members_table
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.5]})
    >>> from pointsnow import summary_csv
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> summary_csv(deck, members).splitlines()[0].split(",")[:4]
    ['member', 'status', 'message', 'steps']
    """
    return _run_summary(deck, members, threads, observed, conserve_mass, control, accept_units).csv()


def summary_columns(deck, members, *, threads=None, observed=None, conserve_mass=False, control=None,
                    accept_units=False):
    """The summary of the ensemble as columns: a dict from column name to a
    list of str (text columns) or a numpy array (``steps`` int64, the reals
    and ``days_compared`` float64 with NaN where the summary file has an
    empty cell); :func:`summary_frame` makes the table of it.

    Parameters
    ----------
    deck, members, threads, observed, conserve_mass, control, accept_units
        As for :func:`summary_csv`.

    Returns
    -------
    dict

    Raises
    ------
    InputError
        As for :func:`run_ensemble`.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from pointsnow import members_table
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.5]})
    >>> from pointsnow import summary_columns
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> summary_columns(deck, members)["steps"]
    array([6552, 6552])
    """
    return _run_summary(deck, members, threads, observed, conserve_mass, control, accept_units).columns()


def finished_rows(summary):
    """The rows of the members that ran (every status but ``interrupted``).

    Parameters
    ----------
    summary : pandas.DataFrame
        A summary table.

    Returns
    -------
    pandas.DataFrame
        Those rows, numbered from 0.

    Examples
    --------
    >>> import pandas as pd
    >>> from pointsnow._ensemble import finished_rows
    >>> finished_rows(pd.DataFrame({"member": ["a", "b"], "status": ["ok", "interrupted"]}))["member"].tolist()
    ['a']
    """
    return summary[summary["status"] != "interrupted"].reset_index(drop=True)


def run_ensemble(deck, members, *, threads=None, observed=None, conserve_mass=False, progress=None,
                 accept_units=False) -> pd.DataFrame:
    """Runs every member (a DataFrame, a members file or a MembersTable) on the C++ runner's threads (`threads`, default every
    core) and returns the summary table of ``pointsnow-ensemble``: one row per
    member in the order of `members`, columns ``member``, ``status``,
    ``message``, ``steps``, ``peak_swe_m``, ``peak_date``, ``melt_out_date``,
    the totals, ``mass_balance_error_m``, ``peak_depth_m`` and, with `observed` (a Series of
    daily SWE in m indexed by date, or an observation file),
    ``days_compared``, ``swe_rmse_mm``, ``swe_bias_mm``. A member the model
    refuses or stops is a row with its status and message, not an error; a
    members table that cannot be used raises :class:`InputError` naming the
    row (``members:4`` is the third member, as in a file with a header line)
    and the column.

    Parameters
    ----------
    deck : Deck or path
        The base deck of every member (or its control file).
    members : DataFrame, list of dicts, path or MembersTable
        A ``member`` column and override columns named as in a members file.
    threads : int, optional
        Threads of the C++ runner (default: every core the process may use).
    observed : Series or path, optional
        Daily observed SWE (m) by date, for the RMSE and bias columns.
    conserve_mass : bool
        Every member as with ``--conserve-mass``.
    progress : bool, optional
        A progress bar of the members on standard error (default: when it is
        a terminal).
    accept_units : bool
        Every member as with ``--accept-units`` (:func:`pointsnow.run`'s
        `accept_units`): run a forcing wrong in most records as it is.
        Without it each member of such a forcing is a ``failed`` row whose
        message names the unit that explains it, as ``pointsnow-ensemble``
        reports it.

    Returns
    -------
    DataFrame
        The summary, one row per member.

    Raises
    ------
    InputError
        A members table or observations that cannot be used.
    pointsnow.Interrupted
        On Ctrl-C: no further member starts, those running end at their next
        record, and ``partial`` holds the summary rows of the members that
        finished.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300, 400]})
    >>> pointsnow.run_ensemble(deck, members, progress=False)[["member", "peak_swe_m", "peak_depth_m"]]
      member  peak_swe_m  peak_depth_m
    0      a    0.758543      2.528475
    1      b    0.736495      1.841238
    """
    from ._interrupt import call_interruptibly
    from ._progress import ProgressBar

    deck = as_deck(deck)
    table = members_table(members)
    with ProgressBar(progress, total=len(table), unit="member", desc="ensemble") as bar:
        columns = call_interruptibly(
            lambda control: summary_columns(
                deck, table, threads=threads, observed=observed, conserve_mass=conserve_mass, control=control,
                accept_units=accept_units,
            ),
            finish=lambda values: finished_rows(summary_frame(values)),
            progress=bar.update_to if bar.shown else None,
        )
    return summary_frame(columns)
