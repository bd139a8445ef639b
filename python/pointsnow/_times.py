"""Clock times of the model as pandas times."""

import numpy as np
import pandas as pd

from ._errors import InputError

_SECONDS_PER_HOUR = 3600.0


def clock_index(years, months, days, hours, name="time"):
    """A DatetimeIndex of the model's clock times: date and hour since midnight
    (a 4-byte float, whose rounding is dropped below the second). A day past
    the end of its month runs on into the next months, as the model's clock
    does. Times pandas cannot hold give a RangeIndex named ``step``."""
    years = np.asarray(years, dtype=np.int64)
    months = np.asarray(months, dtype=np.int64)
    days = np.asarray(days, dtype=np.int64)
    hours = np.asarray(hours, dtype=np.float64)
    if len(years) == 0:
        return pd.DatetimeIndex([], name=name)
    if years.min() < 1678 or years.max() > 2261:
        return pd.RangeIndex(len(years), name="step")
    month_start = ((years - 1970) * 12 + (months - 1)).astype("datetime64[M]")
    day = month_start.astype("datetime64[D]") + (days - 1).astype("timedelta64[D]")
    seconds = np.round(hours * _SECONDS_PER_HOUR).astype(np.int64).astype("timedelta64[s]")
    return pd.DatetimeIndex(day.astype("datetime64[ns]") + seconds, name=name)


def holdout_dates(holdout):
    """The (start, end) Timestamps of a holdout given as two dates, as the
    holdouts of the assimilation and the calibration take them: refused with
    an ``InputError`` unless both are dates without a time zone and the start
    is not after the end."""
    try:
        start, stop = (pd.Timestamp(holdout[0]), pd.Timestamp(holdout[1]))
    except (TypeError, ValueError):
        raise InputError(f"holdout: expected (start, end) dates, found {holdout!r}") from None
    if pd.isna(start) or pd.isna(stop) or start.tz is not None or stop.tz is not None or stop < start:
        raise InputError(f"holdout: expected (start, end) dates without a time zone, start not after end, "
                         f"found {holdout!r}")
    return start, stop
