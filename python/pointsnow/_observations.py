"""Observations of the snowpack for every door of the package, through the
reader and the table of kinds every program uses (``_core``, the C++
``support/observed_file``): files read into named columns, and observed
values given as Series checked by the same domains.

One naming everywhere: a kind's name (``"swe"``, ``"depth"``) names its
Series, its DataFrame column and the ``kind`` of matched observations; the
index is named ``"date"``; the unit (m) is in ``attrs["units"]``.
"""

from __future__ import annotations

import os

import numpy as np
import pandas as pd

from . import _core
from ._errors import InputError

#: The kinds of observation, in the order of a file's columns.
KINDS = tuple(kind[0] for kind in _core.observed_kinds)
UNITS = {kind[0]: kind[2] for kind in _core.observed_kinds}


# The whole days pandas holds (its nanosecond timestamps), for the index of a file's days.
_FIRST_DAY, _LAST_DAY = np.datetime64("1677-09-22", "D"), np.datetime64("2262-04-11", "D")


def _index(days, lines, source):
    dates = np.asarray(days, dtype=np.int64).astype("datetime64[D]")
    outside = (dates < _FIRST_DAY) | (dates > _LAST_DAY)
    if outside.any():
        n = int(np.flatnonzero(outside)[0])
        raise InputError(f"{source}:{lines[n]}: the date {dates[n]} is outside the dates pandas can hold "
                         f"({_FIRST_DAY} to {_LAST_DAY})")
    return pd.DatetimeIndex(dates.astype("datetime64[ns]"), name="date")


def read_frame(path, columns=None) -> pd.DataFrame:
    """The observation file as a DataFrame: a column per kind of its layout
    (NaN where not observed), indexed by ``date``."""
    path = os.fspath(path)
    wanted = None if columns is None else [str(c) for c in ([columns] if isinstance(columns, str) else columns)]
    table = _core.read_observation_file(path, wanted)
    frame = pd.DataFrame(table["values"], index=_index(table["days"], table["lines"], path), columns=table["kinds"])
    frame.attrs["units"] = "m"
    return frame


def named(values, kind) -> pd.Series:
    """A Series of one kind, named and indexed as every door names it."""
    series = pd.Series(values, dtype=np.float64, name=kind)
    series.index.name = "date"
    series.attrs["units"] = UNITS[kind]
    return series


def column(frame, kind):
    """The observed values of one kind of a frame of :func:`read_frame`, or None."""
    if kind not in frame.columns:
        return None
    values = frame[kind].dropna()
    return named(values, kind) if len(values) else None


def on_the_run_clock(index, name):
    """The times of `index` (observation times: dates, texts or timestamps)
    as a DatetimeIndex of the deck's clock. The deck's times carry no time
    zone: they are the site's own clock (local time, as the forcing file's
    records are). Times in a time zone cannot be placed on it without knowing
    the deck's zone, so they are refused naming their zone and how to convert
    them, rather than read as wall-clock times (an offset of hours, in
    silence) or as UTC. An index that is not one of times is refused."""
    if isinstance(index, pd.DatetimeIndex):
        zones = {str(index.tz)} if index.tz is not None else set()
    else:
        zones = {str(t.tzinfo) for t in index if getattr(t, "tzinfo", None) is not None}
    if zones:
        zone = f"time zone{'s' if len(zones) > 1 else ''} {', '.join(sorted(zones))}"
        raise InputError(
            f"{name}: the times are in the {zone}, but the deck's clock has none (its times are the site's own "
            "clock): convert them to the deck's clock and drop the zone, e.g. series.tz_convert(ZONE)"
            ".tz_localize(None) with ZONE the deck's time zone (such as \"Etc/GMT-1\" for UTC+1), or "
            "series.tz_localize(None) to keep the times as they read"
        )
    try:
        return pd.DatetimeIndex(pd.to_datetime(index))
    except (TypeError, ValueError, OverflowError):
        raise InputError(f"{name}: the index is not one of dates or times") from None


def check(kind, values, label):
    """Refuses the first value (m) of `values` no snowpack takes, as the files
    refuse it: ``label(i)`` names the i-th in the message."""
    index, problem = _core.observed_value_problem(kind, np.asarray(values, dtype=np.float64))
    if index >= 0:
        raise InputError(f"{label(index)}: {problem}")


def check_times(times, daily, name):
    """Refuses, as the core's observation times refuse them, a time of
    `times` (a DatetimeIndex of the deck's clock) given twice or, with
    `daily`, two times of one day: ``name`` begins the message."""
    nanoseconds = np.asarray(pd.DatetimeIndex(times).values.astype("datetime64[ns]")).view(np.int64)
    problem = _core.observed_times_problem(nanoseconds, bool(daily))
    if problem:
        raise InputError(f"{name}: {problem}")
