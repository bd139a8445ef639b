"""Assimilating observed snow: perturbed ensembles weighted or updated by
observations of snow water equivalent and snow depth, and of any kind of the
engine's table of kinds (``KIND_TABLE``: snow surface temperature, fractional
snow-covered area, albedo).

    result = pointsnow.assimilate(deck, "obs_swe.txt", method="pf", members=100, seed=0, holdout=3)
    result.swe[["mean", "p05", "p95"]]      # posterior band by step end
    result.evaluation                        # RMSE, bias, CRPS, 90 % coverage on the withheld days

Every member is a run of the model in memory (the C++ engine, on every
core): the deck with its forcing perturbed as each record is handed to the
run (see ``PERTURBED_VALUES``) and, for ``es-mda``, with parameters the caller
names. Methods:

``"pf"``
    particle filter (sequential importance resampling): at each observation
    time the weights are multiplied by the observations' Gaussian likelihood;
    when the effective sample size falls below ``threshold`` x members, the
    members are resampled systematically and the chosen members continue from
    exact copies of their carried states, each copy beyond the first with its
    perturbation constants jittered.
``"pbs"``
    particle batch smoother: one weight per whole-season trajectory, from all
    observations at once.
``"apbs"``
    adaptive tempered particle batch smoother: the likelihood of all
    observations taken in stages (exponents e1 < e2 < ... < 1, each the
    largest that keeps the effective sample size at ``threshold`` x members);
    between stages the members are resampled systematically and each further
    copy runs the season again with its constants jittered by half the
    population's spread (at most ``jitter`` x the prior's), so that the band
    keeps its width where ``"pbs"`` leaves a few members.
``"open-loop"``
    the perturbed ensemble alone, every member of equal weight: the prior
    the other methods start from, and what their cost is measured against.
``"es-mda"``
    ensemble smoother with multiple data assimilation over the perturbation
    constants (factors as logarithms) and the named parameters, rerunning the
    season at each of ``iterations`` iterations with the error variance
    inflated by the number of iterations.
"""

from __future__ import annotations

import os
import time
import warnings
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import _core, _observations
from ._times import holdout_dates
from ._deck import Deck, read_deck, step_start_index
from ._ensemble import MembersTable
from ._names import did_you_mean
from ._errors import InputError
from ._interrupt import Interrupted, call_interruptibly

#: The engine's table of perturbed values, one row each: ``name``, the
#: ``forcing`` value it changes (a record column, or a value of the run's
#: inputs when ``applies`` is ``"inputs"``: constant per member, no AR(1)
#: series), ``kind`` (``"factor"`` multiplies, ``"offset"`` adds, ``"logit"``
#: adds to the logit of the value between ``low`` and ``high``, so that it
#: stays within them), ``unit`` of the constant and ``default_sd``, its spread
#: when the caller gives none (of the logarithm of a factor, of an offset in
#: its unit; 0: not perturbed by default).
PERTURBATION_TABLE = pd.DataFrame(list(_core.perturbation_table)).set_index("name")
#: The perturbed forcing values, in the engine's order.
PERTURBED_VALUES = list(_core.perturbed_values)
_FACTORS = {name for name, row in PERTURBATION_TABLE.iterrows() if row["kind"] == "factor"}
_INPUT_ROWS = {name for name, row in PERTURBATION_TABLE.iterrows() if row["applies"] == "inputs"}
#: The first rows of the table, which draw their constants whether perturbed or
#: not; the rows after them draw only when perturbed, so that adding a row
#: changes no earlier draw.
_ALWAYS_DRAWN = 5
#: The keys of one perturbation's settings.
PERTURBATION_KEYS = ("sd", "mean", "ar_sd", "ar_hours")

#: Spread of the perturbation constants when the caller gives none, from the
#: engine's table: the standard deviation of the logarithm of a factor, of an
#: offset in its unit.
DEFAULT_PERTURBATIONS = {name: {"sd": float(row["default_sd"])} for name, row in PERTURBATION_TABLE.iterrows()
                         if row["default_sd"] > 0}

#: The engine's table of observation kinds, one row each (index: ``name``,
#: in the engine's order): ``description``, ``unit``, the domain ``lowest``
#: to ``highest``, what the ``model`` gives for it (an output column, or a
#: value derived from SWE in the C++ core), the default error
#: ``absolute_error`` (the kind's unit) and ``relative_error`` (of the
#: value's magnitude), the ``score_unit`` of the evaluation (mm for kinds in
#: m, ``score_scale`` per unit) and ``needs_record`` (an output column the
#: members give, not derived from their SWE).
KIND_TABLE = pd.DataFrame(list(_core.assimilation_kinds)).set_index("name")
#: The kinds, in the engine's order (an observation's kind is its place here).
KINDS = list(KIND_TABLE.index)
#: Error standard deviation of an observation by default: (absolute, relative) of each kind, from the engine's table.
DEFAULT_ERRORS = {name: (float(row["absolute_error"]), float(row["relative_error"]))
                  for name, row in KIND_TABLE.iterrows()}
#: Error standard deviation of an observation: absolute part (m) plus a part relative to the value.
SWE_ERROR = DEFAULT_ERRORS["swe"]
DEPTH_ERROR = DEFAULT_ERRORS["depth"]
#: The scale depth d0 (m) of the snow depletion curve fSCA = tanh(depth / d0) by default.
COVER_SCALE_DEPTH = float(str(np.float32(_core.default_cover_scale_depth)))  # the core's 4-byte value, as written
#: The smallest error standard deviation of an observation (m): a thousandth
#: of a millimetre, far below what any snow measurement resolves, and far
#: enough above 0 that its square (the smoother's error variance) is a normal
#: number that keeps the smoother's system invertible.
SMALLEST_ERROR = 1e-6
#: The largest seed: the members' perturbation seed is a 4-byte integer of the members table.
LARGEST_SEED = 2**31 - 1
#: The most members: each holds a run of the model in memory, and a pf or pbs of more
#: members than this gains nothing a smaller ensemble does not show.
LARGEST_ENSEMBLE = 100_000

BAND_COLUMNS = ["mean", "p05", "p25", "p50", "p75", "p95"]
METHODS = ("pf", "pbs", "apbs", "es-mda", "open-loop")


# --- observations -----------------------------------------------------------


@dataclass
class Observations:
    """Observations matched to the steps of a run (:func:`match_observations`).

    Parameters
    ----------
    frame : pandas.DataFrame
        One row per observation, in step order: ``time`` (the day, or the
        step end), ``kind`` (one of ``KINDS``: ``"swe"``, ``"depth"``,
        ``"ts"``, ...), ``value`` (in the kind's unit), ``sd`` (its error
        standard deviation, the same unit) and ``step`` (the step compared,
        from 0).

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> daily = swe.groupby(swe.index.normalize()).last()
    >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
    >>> from pointsnow import match_observations
    >>> matched = match_observations(deck, observed)
    >>> len(matched), matched.frame.columns.tolist()
    (33, ['time', 'kind', 'value', 'sd', 'step'])
    """

    frame: pd.DataFrame  # columns time, kind (of KINDS), value, sd (the kind's unit), step

    def __len__(self):
        return len(self.frame)


def read_observations(path, columns=None):
    """The observed Series (m, by day) of an observation file, read as every
    door reads it (``pointsnow-ensemble --observed``, ``snowplot
    --observed``, :func:`pointsnow.read_observed`: one reader, in the C++
    core): year month day (or an ISO date, ``2006-01-15``) and a value per
    column on each line; ``-`` marks a value not observed. Separators are
    blanks, tabs or commas (a decimal comma, ``0,35`` in a line of blanks, is
    refused); lines starting with '#' and blank lines are skipped.

    Parameters
    ----------
    path : str or path
        The observation file.
    columns : list of str, optional
        The kinds of the file's value columns, in order, each on every line
        (a header-free file of any kinds, e.g. ``["depth"]``); by default SWE
        then an optional depth.

    Returns
    -------
    tuple of (pandas.Series or None)
        One Series per column (by default ``(swe, depth)``), float64 m, named
        by its kind (``"swe"``, ``"depth"``) and indexed by ``date``, with
        ``attrs["units"] == "m"``; None for a column with no value.

    Raises
    ------
    InputError
        Naming the line: a file that cannot be read, a header line (with the
        hint to comment it out), a line of another number of values, a date
        that is not one of the calendar, a value that is not a number or
        ``-``, negative, or beyond any snowpack (SWE above 20 m, depth above
        30 m: "it looks like mm"), a decimal comma, a day given twice; an
        unknown kind in `columns`.

    Examples
    --------
    >>> from pointsnow import read_observations
    >>> _ = open("obs.txt", "w").write("2022 1 15 0.30 0.9\\n2022-02-15 - 1.2\\n")
    >>> swe, depth = read_observations("obs.txt")
    >>> swe.tolist(), depth.tolist(), depth.name
    ([0.3], [0.9, 1.2], 'depth')
    """
    frame = _observations.read_frame(path, columns)
    return tuple(_observations.column(frame, kind) for kind in frame.columns)


def _series_of(observed, name):
    if observed is None:
        return None
    unit = KIND_TABLE.loc[name, "unit"]
    if isinstance(observed, (str, os.PathLike)):
        # A file given for one kind holds that kind alone: year month day value.
        series = read_observations(observed, [name])[0]
        return _observations.named([], name) if series is None else series
    if isinstance(observed, pd.DataFrame):
        raise InputError(f"{name}: expected a Series of values ({unit}) indexed by time, or an observation file")
    series = pd.Series(observed)
    series.index = _observations.on_the_run_clock(series.index, name)
    try:
        return series.astype(np.float64)
    except (TypeError, ValueError):
        raise InputError(f"{name}: expected real values ({unit})") from None


def _kinds_of(observed, what="observed"):
    """{kind: Series or file} of a DataFrame (a column per kind, NaN where not
    observed) or a dict of kinds; the kinds' names checked against the table."""
    if isinstance(observed, pd.DataFrame):
        items = {str(c): observed[c].dropna() for c in observed.columns}
    elif isinstance(observed, dict):
        items = {str(k): v for k, v in observed.items()}
    else:
        raise InputError(f"{what}: expected a DataFrame with a column per kind or a dict of kinds, found "
                         f"{type(observed).__name__}")
    for name in items:
        if name not in KINDS:
            raise InputError(f"{what}: unknown observation kind {name!r}{did_you_mean(name, KINDS)}: expected "
                             f"{', '.join(KINDS)}")
    return items


def match_observations(deck: Deck, swe=None, depth=None, *, daily=True, swe_error=SWE_ERROR,
                       depth_error=DEPTH_ERROR, observed=None, errors=None) -> Observations:
    """Observations of any kind of ``KINDS`` (Series indexed by date or time,
    or observation files of year month day value) matched to the deck's steps:
    `daily`, a day's value is compared with the last step that ends on that
    day (a step ending at hour 0 belongs to the new day), as the ensemble
    summary compares; otherwise a time is compared with the step ending at
    that time. The error standard deviation is ``absolute + relative *
    |value|``. Refuses values their kind cannot take (as the observation
    files refuse them: SWE above 20 m, depth above 30 m, "it looks like mm",
    a fraction outside 0 to 1, a surface temperature outside -90 to 30 degC),
    times outside the run, times in a time zone (the deck's clock has none:
    convert them and drop the zone), a time given twice, two times of one
    kind compared with one step (two times of a day with `daily`), an error
    standard deviation below ``SMALLEST_ERROR`` (1e-6 of the kind's unit) and
    an error that is not a pair of numbers.

    Parameters
    ----------
    deck : Deck
        The run the observations belong to.
    swe, depth : pandas.Series, str or path, optional
        Observed SWE and snow depth (m), by date or time, or files.
    daily : bool
        Match a day to the last step ending on it (else a time to the step
        ending then).
    swe_error, depth_error : (float, float)
        The absolute (m) and relative (1) parts of the error standard
        deviation (defaults ``SWE_ERROR`` and ``DEPTH_ERROR``).
    observed : pandas.DataFrame or dict, optional
        Observations of any kinds: a column (or key) per kind of ``KINDS``
        (``"ts"`` in degC, ``"fsca"`` and ``"albedo"`` in 1), NaN where not
        observed.
    errors : dict, optional
        ``{kind: (absolute, relative)}`` of any kind (default
        ``DEFAULT_ERRORS``, from the engine's table).

    Returns
    -------
    Observations

    Raises
    ------
    InputError
        As above, a kind given twice or unknown, and a deck with no forcing
        records or no observations.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> daily = swe.groupby(swe.index.normalize()).last()
    >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
    >>> from pointsnow import match_observations
    >>> first = match_observations(deck, observed.iloc[:1]).frame.iloc[0]
    >>> first["step"], round(first["sd"], 4)  # 0.01 m + 10 % of 0.0099 m
    (358, 0.011)
    """
    count = len(deck.forcing)
    if count == 0:
        raise InputError("the deck has no forcing records to assimilate into")
    ends = step_start_index(deck.header, count + 1, skipped=len(deck.skipped_records))[1:]
    if not isinstance(ends, pd.DatetimeIndex):
        raise InputError("the deck's clock is outside the dates pandas can hold")
    given = {"swe": swe, "depth": depth}
    if observed is not None:
        for name, values in _kinds_of(observed).items():
            if given.get(name) is not None:
                raise InputError(f"{name}: given twice (as a keyword and in the observations)")
            given[name] = values
    chosen = dict(DEFAULT_ERRORS, swe=swe_error, depth=depth_error)
    if errors is not None:
        if not isinstance(errors, dict):
            raise InputError(f"errors: expected {{kind: (absolute, relative)}}, found {errors!r}")
        for name, error in errors.items():
            if name not in KINDS:
                raise InputError(f"errors: unknown observation kind {name!r}{did_you_mean(str(name), KINDS)}: "
                                 f"expected {', '.join(KINDS)}")
            chosen[name] = error
    for kind, error in chosen.items():
        _error_parts(kind, error)  # every one checked, also the one of a kind not observed
    rows = []
    for kind in KINDS:
        series = _series_of(given.get(kind), kind)
        if series is None:
            continue
        unit = KIND_TABLE.loc[kind, "unit"]
        absolute, relative = _error_parts(kind, chosen[kind])
        # One value a time, and matched by day one a day: the core's check, in its words.
        _observations.check_times(series.index, daily, kind)
        if daily:
            days = ends.normalize()
            # The last step of each day: where the next step's day differs.
            last = np.ones(count, dtype=bool)
            last[:-1] = days[1:] != days[:-1]
            step_of = pd.Series(np.flatnonzero(last), index=days[last])
        else:
            step_of = pd.Series(np.arange(count), index=ends)
        for when, value in series.items():
            label = f"{when:%Y-%m-%d}" if daily else f"{when}"
            _observations.check(kind, [value], lambda _: f"{kind} observation of {label}")
            key = pd.Timestamp(when).normalize() if daily else pd.Timestamp(when)
            if key not in step_of.index:
                raise InputError(f"{kind} observation of {label}: outside the run, whose steps end from "
                                 f"{ends[0]} to {ends[-1]}" + ("" if daily else " (a time must be a step end)"))
            sd = absolute + relative * abs(value)
            if not sd >= SMALLEST_ERROR:
                raise InputError(f"{kind} observation of {label}: its error standard deviation is {sd:g} {unit}, "
                                 f"below {SMALLEST_ERROR:g} {unit}: give the error an absolute part of "
                                 f"{SMALLEST_ERROR:g} {unit} or more")
            # One time a step: a time given twice (or a day, matched by day) is refused above and each
            # day (or step end) has one step, so two values of a kind never meet at one step here (the
            # engine refuses that too).
            rows.append((key, kind, float(value), sd, int(step_of[key])))
    if not rows:
        raise InputError(f"no observations: give swe, depth or both (or any of {', '.join(KINDS)})")
    frame = pd.DataFrame(rows, columns=["time", "kind", "value", "sd", "step"]).sort_values(["step", "kind"])
    return Observations(frame.reset_index(drop=True))


def _error_parts(kind, error):
    """The (absolute, relative) parts of an observation error, checked."""
    name = f"{kind}_error"
    if isinstance(error, (str, bytes)) or not hasattr(error, "__len__") or len(error) != 2:
        raise InputError(f"{name}: expected (absolute {KIND_TABLE.loc[kind, 'unit']}, relative) parts of the error "
                         f"standard deviation, e.g. {DEFAULT_ERRORS[kind]}, found {error!r}")
    parts = []
    for part in error:
        if isinstance(part, bool) or not isinstance(part, (int, float, np.integer, np.floating)):
            raise InputError(f"{name}: expected two real numbers, found {error!r}")
        parts.append(float(part))
    absolute, relative = parts
    if not (np.isfinite(absolute) and np.isfinite(relative) and absolute >= 0 and relative >= 0):
        raise InputError(f"{name}: expected an absolute and a relative part of 0 or more, found {error!r}")
    return absolute, relative


def _holdout_mask(frame, holdout):
    """Which observations are withheld: every k-th (an int k), all but every
    k-th ({"keep_every": k}), or those of a date range (a pair of dates)."""
    n = len(frame)
    if holdout is None:
        return np.zeros(n, dtype=bool)
    # Counted within each kind, so that SWE and depth observed together are both withheld and scored.
    order = frame.groupby("kind").cumcount().to_numpy()
    if isinstance(holdout, (int, np.integer)) and not isinstance(holdout, bool):
        if holdout < 2:
            raise InputError(f"holdout: expected every k-th observation withheld with k of 2 or more, found {holdout}")
        return order % int(holdout) == int(holdout) - 1
    if isinstance(holdout, dict) and set(holdout) == {"keep_every"}:
        k = holdout["keep_every"]
        if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 2:
            raise InputError(f"holdout: keep_every: expected an integer of 2 or more, found {k!r}")
        return order % int(k) != 0
    if isinstance(holdout, (tuple, list)) and len(holdout) == 2:
        start, stop = holdout_dates(holdout)
        return ((frame["time"] >= start) & (frame["time"] <= stop)).to_numpy()
    raise InputError(f"holdout: expected k (every k-th withheld), {{'keep_every': k}} or (start, end) dates, "
                     f"found {holdout!r}")


# --- members ----------------------------------------------------------------


def _perturbation_setting(name, entry, key):
    """One real number of a perturbation's settings, checked."""
    value = entry.get(key, None)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise InputError(f"perturbations: {name}: {key}: expected a real number, found {value!r}")
    return float(value)


def _perturbation_draws(perturbations, members, rng):
    """Constants (members x 5, float32) and AR(1) (sd, hours) of each value."""
    chosen = DEFAULT_PERTURBATIONS if perturbations is None else perturbations
    if not isinstance(chosen, dict):
        raise InputError(f"perturbations: expected {{value: {{'sd': s, ...}}}} for values of "
                         f"{', '.join(PERTURBED_VALUES)}, found {chosen!r}")
    for name, entry in chosen.items():
        if name not in PERTURBED_VALUES:
            raise InputError(f"perturbations: unknown value {name!r}{did_you_mean(name, PERTURBED_VALUES)}: expected "
                             f"one of {', '.join(PERTURBED_VALUES)}")
        if isinstance(entry, dict):
            for key in entry:
                if key not in PERTURBATION_KEYS:
                    raise InputError(f"perturbations: {name}: unknown setting {key!r}"
                                     f"{did_you_mean(key, PERTURBATION_KEYS)}: expected {', '.join(PERTURBATION_KEYS)}")
        elif isinstance(entry, bool) or not isinstance(entry, (int, float, np.integer, np.floating)):
            raise InputError(f"perturbations: {name}: expected a standard deviation or a dict of "
                             f"{', '.join(PERTURBATION_KEYS)}, found {entry!r}")
    constants = np.empty((members, len(PERTURBED_VALUES)), dtype=np.float64)
    spreads = np.zeros(len(PERTURBED_VALUES))
    ar = {}
    for v, name in enumerate(PERTURBED_VALUES):
        entry = chosen.get(name, {})
        if not isinstance(entry, dict):
            entry = {"sd": float(entry)}
        factor = name in _FACTORS
        mean = _perturbation_setting(name, entry, "mean")
        centre = (1.0 if factor else 0.0) if mean is None else mean
        sd = _perturbation_setting(name, entry, "sd")
        sd = 0.0 if sd is None else sd
        if not (np.isfinite(sd) and sd >= 0):
            raise InputError(f"perturbations: {name}: expected a standard deviation of 0 or more, found {sd!r}")
        if not np.isfinite(centre) or (factor and not centre > 0):
            raise InputError(f"perturbations: {name}: expected a mean factor above 0, found {centre!r}" if factor else
                             f"perturbations: {name}: expected a finite mean offset, found {centre!r}")
        z = rng.standard_normal(members) if v < _ALWAYS_DRAWN or sd > 0 else np.zeros(members)
        constants[:, v] = centre * np.exp(sd * z) if factor else centre + sd * z
        spreads[v] = sd
        if name in _INPUT_ROWS and ("ar_sd" in entry or "ar_hours" in entry):
            raise InputError(f"perturbations: {name}: expected no ar_sd or ar_hours: it changes "
                             f"{PERTURBATION_TABLE.loc[name, 'forcing']}, a value of the run's inputs, constant per "
                             f"member")
        if "ar_sd" in entry or "ar_hours" in entry:
            ar_sd, hours = (_perturbation_setting(name, entry, "ar_sd") or 0.0,
                            _perturbation_setting(name, entry, "ar_hours") or 0.0)
            if not (np.isfinite(ar_sd) and ar_sd >= 0 and np.isfinite(hours) and hours >= 0):
                raise InputError(f"perturbations: {name}: expected ar_sd and ar_hours of 0 or more")
            ar[name] = (ar_sd, hours)
    if not np.all(np.isfinite(constants)):
        raise InputError("perturbations: a constant drawn is not a finite number: the spread is too large")
    return constants.astype(np.float32), spreads, ar


def _parameter_draws(parameters, members, rng, deck):
    """Values (members x parameters) drawn uniformly within each (low, high)."""
    if not parameters:
        return [], np.zeros((members, 0)), []
    if not isinstance(parameters, dict):
        raise InputError(f"parameters: expected {{name: (low, high)}}, found {parameters!r}")
    names, bounds = [], []
    for name, bound in parameters.items():
        deck.value(name)  # an unknown name is refused here
        try:
            low, high = bound
            if any(isinstance(b, (bool, str, bytes)) for b in (low, high)):
                raise TypeError
            low, high = (float(low), float(high))
        except (TypeError, ValueError):
            raise InputError(f"parameters: {name}: expected (low, high) bounds, found {bound!r}") from None
        if not (np.isfinite(low) and np.isfinite(high) and low < high):
            raise InputError(f"parameters: {name}: expected (low, high) with low below high, found {bound!r}")
        # Both bounds through the runs' own checks (the table of value domains):
        # the update keeps each value within them, so every value between can run.
        bound_values = MembersTable._of_columns(
            ["member", name], [["low", "high"], _float32_numbers([low, high])], source="parameters")
        problem = _core.member_value_problem(deck.inputs(), bound_values._to_core())
        if problem:
            raise InputError(f"parameters: {name}: the bounds ({low:g}, {high:g}) reach values the model cannot run "
                             f"with: {problem}")
        names.append(name)
        bounds.append((low, high))
    values = np.column_stack([rng.uniform(lo, hi, members) for lo, hi in bounds])
    return names, values, bounds


def _float32_numbers(values):
    """(float64 values, given flags) of values each rounded once to a 4-byte
    float, as the members take them."""
    values = np.asarray(np.asarray(values, dtype=np.float64).astype(np.float32), dtype=np.float64)
    return values, np.ones(len(values), dtype=bool)


def _table(constants, ar, parameter_names, parameter_values, seed):
    """The members of an assimilation as a MembersTable of numbers: the
    constants, the AR(1) settings, the seed and the parameters drawn."""
    count = constants.shape[0]
    columns = ["member"] + PERTURBED_VALUES + [f"{name}{part}" for name in ar for part in ("Sd", "Hours")]
    columns += ["perturbationSeed"] + parameter_names
    data = [[f"m{i:04d}" for i in range(count)]]
    data += [_float32_numbers(constants[:, v]) for v in range(len(PERTURBED_VALUES))]
    for name in ar:
        data += [_float32_numbers([ar[name][0]] * count), _float32_numbers([ar[name][1]] * count)]
    data.append((np.full(count, float(seed)), np.ones(count, dtype=bool)))
    values = np.asarray(parameter_values, dtype=np.float64).reshape(count, -1) if len(parameter_names) else None
    data += [_float32_numbers(values[:, p]) for p in range(len(parameter_names))]
    return MembersTable._of_columns(columns, data, source="members")


def _float32_text(value):
    """The shortest text of a value rounded once to a 4-byte float: the Dask door's members table."""
    return str(np.float32(value))


def _text_table(constants, ar, parameter_names, parameter_values, seed, with_constants=True):
    """The members table; without the constants' columns when not `with_constants` (a client sends them as an
    array)."""
    columns = ["member"] + (PERTURBED_VALUES if with_constants else []) + [f"{name}{part}" for name in ar
                                                                      for part in ("Sd", "Hours")]
    columns += ["perturbationSeed"] + parameter_names
    rows = []
    for i in range(constants.shape[0]):
        row = [f"m{i:04d}"] + ([_float32_text(v) for v in constants[i]] if with_constants else [])
        for name in ar:
            row += [_float32_text(ar[name][0]), _float32_text(ar[name][1])]
        row.append(str(seed))
        row += [_float32_text(v) for v in parameter_values[i]] if len(parameter_names) else []
        rows.append(row)
    return columns, rows


# --- scores -----------------------------------------------------------------


def crps(values, weights, observed):
    """The continuous ranked probability score of a weighted ensemble against
    one value: sum w_i |x_i - y| - 1/2 sum_i sum_j w_i w_j |x_i - x_j|.

    Parameters
    ----------
    values : numpy.ndarray
        The members' values (m); those not finite are left out.
    weights : numpy.ndarray
        Their weights (renormalised over the members kept; those of 0 left out).
    observed : float
        The observed value (m).

    Returns
    -------
    float
        In the unit of the values (m); 0 for an ensemble all at the value.

    Examples
    --------
    >>> import numpy as np
    >>> from pointsnow import crps
    >>> round(crps(np.array([0.1, 0.2, 0.3]), np.full(3, 1 / 3), 0.2), 6)
    0.022222
    """
    keep = (weights > 0) & np.isfinite(values)
    x, w = values[keep].astype(np.float64), weights[keep] / weights[keep].sum()
    order = np.argsort(x)
    x, w = x[order], w[order]
    # sum_i sum_j w_i w_j |x_i - x_j| = 2 sum_i w_i x_i (2 F_i - w_i - 1) with F the cumulative weight
    cumulative = np.cumsum(w)
    spread = 2.0 * np.sum(w * x * (2.0 * cumulative - w - 1.0))
    return float(np.sum(w * np.abs(x - observed)) - 0.5 * spread)


# --- the result -------------------------------------------------------------


class Assimilation:
    """What an assimilation gives: the posterior members and their weights,
    SWE and depth bands (posterior and open loop) by step end, the effective
    sample size at each observation time, and with `holdout` the scores on
    the withheld observations.

    The ``partial`` of a Ctrl-C is one too, with `interrupted` True and
    `interrupted_at` the end of the last step its posterior bands reach
    (the members, weights and constants are those at that step; es-mda: the
    season's end, with `iterations_done` the updates that finished).

    Made by :func:`assimilate`; each parameter is an attribute of the same
    name.

    Parameters
    ----------
    method : str
        ``"pf"``, ``"pbs"``, ``"es-mda"`` or ``"open-loop"``.
    members : pandas.DataFrame
        One row per member: ``member``, ``weight``, (pf) ``origin``, the
        perturbation constants (``PERTURBED_VALUES``: factors 1, offsets in
        C and kJ/m2/hr), the parameters of es-mda, ``failure``.
    swe, depth : pandas.DataFrame
        The posterior bands (m) by step end: ``BAND_COLUMNS`` (mean, p05,
        p25, p50, p75, p95).
    open_loop_swe, open_loop_depth : pandas.DataFrame or None
        The same of the open loop.
    ess : pandas.Series
        The effective sample size (members) at each observation time (pbs:
        one; apbs: one per tempering stage, with ``exponents``, the
        likelihood's exponent reached at each; es-mda: one per update).
    observations : pandas.DataFrame
        The observations matched (:class:`Observations`) with ``withheld``.
    withheld : pandas.DataFrame
        The observations withheld and scored.
    evaluation : pandas.DataFrame or None
        With withheld observations: a row per method (the index:
        posterior, open_loop, deterministic) and observed kind (column
        ``kind``: ``"swe"``, ``"depth"``, ..., never pooled); columns
        ``rmse_mm``, ``bias_mm``, ``crps_mm``, ``inside_90``, ``coverage_90``
        (the fraction of the withheld values inside the 90 % band), ``withheld``;
        with a kind not in m scored, also ``rmse``, ``bias``, ``crps`` in
        each kind's ``unit`` (mm, degC, 1), its ``*_mm`` NaN.
    collapsed : bool
        Whether the weights collapsed onto about one member.
    message : str
        Why, when they did.
    member_steps : int
        Steps run by all the members together.
    seconds : float
        The time it took (s).
    seed : int

    Attributes
    ----------
    interrupted : bool
        Whether this is the ``partial`` of a Ctrl-C (False for a finished call).
    interrupted_at : pandas.Timestamp or None
        Then the end of the last step its posterior bands reach.
    iterations_done : int or None
        Then, for es-mda, the updates that finished.
    bands : dict of pandas.DataFrame
        The posterior bands of SWE, depth and each kind observed (in the
        kind's unit, ``KIND_TABLE``), by kind: ``bands["swe"]`` is `swe`.
    open_loop_bands : dict of pandas.DataFrame
        The same of the open loop (None for a kind without one).
    weights : pandas.Series
        The members' weights at the end.
    failed : int
        Members whose runs failed (``members["failure"]`` says why): they
        weigh nothing.
    open_loop_failed : int
        The same of the open loop's members (pf: the open loop runs apart).

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> daily = swe.groupby(swe.index.normalize()).last()
    >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
    >>> result = pointsnow.assimilate(deck, observed, members=20, seed=1, holdout=3, progress=False)
    >>> result
    Assimilation(pf, 20 members, 33 observations, minimum ESS 2.55)
    >>> result.swe.columns.tolist()
    ['mean', 'p05', 'p25', 'p50', 'p75', 'p95']
    >>> result.evaluation.loc["posterior", "rmse_mm"] < result.evaluation.loc["open_loop", "rmse_mm"]
    True
    """

    interrupted = False
    interrupted_at = None
    iterations_done = None
    bands = None  # {kind: posterior bands}: SWE, depth and each kind observed
    open_loop_bands = None  # the same of the open loop (a kind's None without an open loop)
    latitude = None  # of the site (degrees north), for the outputs
    failed = 0
    open_loop_failed = 0

    def __init__(self, method, members, swe, depth, open_loop_swe, open_loop_depth, ess, observations, withheld,
                 evaluation, collapsed, message, member_steps, seconds, seed):
        self.method = method
        self.members = members
        self.swe = swe
        self.depth = depth
        self.open_loop_swe = open_loop_swe
        self.open_loop_depth = open_loop_depth
        self.ess = ess
        self.observations = observations
        self.withheld = withheld
        self.evaluation = evaluation
        self.collapsed = collapsed
        self.message = message
        self.member_steps = member_steps
        self.seconds = seconds
        self.seed = seed
        self.exponents = []  # apbs: the likelihood's exponent reached at each tempering stage

    @property
    def weights(self) -> pd.Series:
        """The members' weights at the end (sum 1).

        Returns
        -------
        pandas.Series

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> daily = swe.groupby(swe.index.normalize()).last()
        >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
        >>> result = pointsnow.assimilate(deck, observed, members=20, progress=False)
        >>> round(result.weights.sum(), 9)
        1.0
        """
        return self.members["weight"]

    def to_xarray(self, output_units="model"):
        """The bands as a CF Dataset: variables swe_<column>, depth_<column>,
        open_loop_swe_<column>, ... (``BAND_COLUMNS``: the weighted mean and
        the 5th to 95th percentiles, each named in its ``long_name``) on
        ``time``, the end of each step, with ``time_bnds`` (every band is the
        state at the end of its step: ``cell_methods = "time: point"``); the
        effective sample size on ``observation_time`` (es-mda: on ``iteration``,
        one per update); the members' numbers
        (``member_*``) on ``member``; the site's latitude ``lat`` when known.

        Parameters
        ----------
        output_units : str
            ``"model"`` (SWE and depth in m) or ``"si"`` (SWE in kg m-2).

        Returns
        -------
        xarray.Dataset
            ``Conventions = "CF-1.8"``, ``standard_name`` of each band;
            ``method``, ``seed`` and ``collapsed`` as the dataset's attributes.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> daily = swe.groupby(swe.index.normalize()).last()
        >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
        >>> dataset = pointsnow.assimilate(deck, observed, members=20, progress=False).to_xarray()
        >>> dataset["swe_p95"].attrs["units"], dataset.attrs["method"], dataset.attrs["Conventions"]
        ('m', 'pf', 'CF-1.8')
        >>> dataset["swe_p95"].attrs["long_name"]
        'posterior snow water equivalent on the ground: 95th percentile of the weighted members'
        """
        import xarray as xr

        from . import _cf as cf

        if output_units not in cf.OUTPUT_UNITS:
            raise InputError(f'output_units: "model" or "si", found {output_units!r}')
        what = {"mean": "weighted mean of the members", "p50": "median of the weighted members"}
        quantities = {"swe": ("SWE", "snow water equivalent on the ground"),
                      "depth": ("depth", "snow depth")}
        data = {}
        index = None
        bands = dict(self.bands) if self.bands is not None else {"swe": self.swe, "depth": self.depth}
        opened = dict(self.open_loop_bands) if self.open_loop_bands is not None else \
            {"swe": self.open_loop_swe, "depth": self.open_loop_depth}
        parts = [(kind, kind, frame, "posterior") for kind, frame in bands.items()]
        parts += [(kind, f"open_loop_{kind}", frame, "open-loop") for kind, frame in opened.items()]
        parts.sort(key=lambda part: (part[3] != "posterior", part[0] not in ("swe", "depth")))
        for kind, prefix, frame, which in parts:
            if frame is None:
                continue
            if kind in quantities:
                name, meaning = quantities[kind]
                unit = "m"
            else:  # a kind of the engine's table: named by its output column, or by itself
                row = KIND_TABLE.loc[kind]
                header = str(row["column"])
                name = header.split("(")[0] if header else kind
                unit = header[header.index("(") + 1:-1] if "(" in header else str(row["unit"])
                meaning = str(row["description"])
            if index is None or len(frame.index) > len(index):
                index = frame.index
            for column in BAND_COLUMNS:
                attrs = cf.output_attributes(name, unit, meaning, output_units)
                if kind not in quantities and "standard_name" not in attrs:
                    attrs["standard_name"] = str(KIND_TABLE.loc[kind, "standard_name"])
                attrs["long_name"] = f"{which} {meaning}: " + (
                    what[column] if column in what else f"{int(column[1:])}th percentile of the weighted members")
                attrs["cell_methods"] = "time: point"
                values = frame[column].to_numpy()
                if output_units == "si":
                    from ._run import si_values

                    values = si_values(name, unit, values)
                data[f"{prefix}_{column}"] = xr.DataArray(values, dims=["time"], coords={"time": frame.index.to_numpy()},
                                                          attrs=attrs)
        ds = xr.Dataset(data)
        if index is not None and len(index):
            ds = ds.reindex(time=index.to_numpy())  # bands of an interrupted run end early: NaN after
            ds["time"].attrs.update(standard_name="time", long_name="end of the step", axis="T", bounds=cf.TIME_BOUNDS)
            ends = index.to_numpy()
            step = (ends[1] - ends[0]) if len(ends) > 1 else np.timedelta64(1, "h")
            ds[cf.TIME_BOUNDS] = (("time", "nv"), np.stack([ends - step, ends], axis=1), dict(cf.TIME_BOUNDS_ATTRIBUTES))
            for name in ("time", cf.TIME_BOUNDS):
                ds[name].encoding.update(cf.TIME_ENCODING, _FillValue=None)
        if not len(self.ess):
            pass  # none (a dimension of length 0 would be a second unlimited one, which CDO takes for time)
        elif self.method == "apbs":  # one value per tempering stage, all at the season's last observation
            stage = {"stage": np.arange(1, len(self.ess) + 1, dtype=np.int32)}
            ds["ess"] = xr.DataArray(self.ess.to_numpy(), dims=["stage"], coords=stage,
                                     attrs={"long_name": "effective sample size of the weights of each tempering stage",
                                            "units": "1"})
            ds["likelihood_exponent"] = xr.DataArray(
                np.asarray(self.exponents, dtype=np.float64), dims=["stage"], coords=stage,
                attrs={"long_name": "exponent of the likelihood of every observation reached at each stage",
                       "units": "1"})
            ds["stage"].attrs.update(long_name="tempering stage of the smoother", units="1")
        elif self.method == "es-mda":  # one value per update, all at the season's last observation
            ds["ess"] = xr.DataArray(self.ess.to_numpy(), dims=["iteration"],
                                     coords={"iteration": np.arange(1, len(self.ess) + 1, dtype=np.int32)},
                                     attrs={"long_name": "effective sample size of the weights of each update",
                                            "units": "1"})
            ds["iteration"].attrs.update(long_name="update of the smoother", units="1")
        else:
            ds["ess"] = xr.DataArray(self.ess.to_numpy(), dims=["observation_time"],
                                     coords={"observation_time": self.ess.index.to_numpy()},
                                     attrs={"long_name": "effective sample size of the weights after the observations "
                                                         "of that time", "units": "1"})
            ds["observation_time"].attrs.update(standard_name="time", long_name="time of the observations assimilated")
            ds["observation_time"].encoding.update(cf.TIME_ENCODING, _FillValue=None)
        members = self.members.set_index("member")
        # Members by number (m0012 is 12): CDO reads no variable along a dimension of text.
        numbers = np.array([int(str(m).lstrip("m")) for m in members.index], dtype=np.int32)
        for column in members.columns:
            values = members[column].to_numpy()
            if column == "origin":
                values = np.array([int(str(m).lstrip("m")) for m in values], dtype=np.int32)
                attrs = {"long_name": "the member of the prior this member was resampled from", "units": "1"}
            elif values.dtype.kind in "fiub":
                attrs = {"long_name": "weight of the member at the end" if column == "weight"
                         else f"{column} of the member", "units": "1"}
            else:
                continue
            ds[f"member_{column}"] = xr.DataArray(values, dims=["member"], coords={"member": numbers}, attrs=attrs)
        if "member" in ds.coords:
            ds["member"].attrs.update(standard_name="realization", long_name="member number")
        if self.latitude is not None:
            ds = ds.assign_coords(lat=((), np.float64(self.latitude), {"standard_name": "latitude",
                                                                       "units": "degrees_north", "long_name": "latitude"}))
            for name, variable in ds.data_vars.items():
                if "time" not in variable.dims or name == cf.TIME_BOUNDS:
                    variable.encoding["coordinates"] = None  # a grid of one point only for the bands (CDO)
        history = cf.history_line(f"assimilate ({self.method})", [])
        ds.attrs.update(cf.global_attributes(f"pointsnow assimilation ({self.method}): SWE and depth bands, "
                                             "the state at the end of each step", history))
        ds.attrs.update(method=self.method, seed=int(self.seed), collapsed=int(self.collapsed))
        return ds

    def to_netcdf(self, path, *, compression=None, output_units="model"):
        """Writes :meth:`to_xarray` to a NetCDF file, through a temporary file
        beside it and a rename (a failure leaves the file that was there).

        Parameters
        ----------
        path : str or path
            The NetCDF file.
        compression : int, optional
            zlib level 1 to 9 of every variable (default: none).
        output_units : str
            ``"model"`` or ``"si"``.

        Returns
        -------
        None

        Raises
        ------
        InputError, OutputError
            An option out of range; a file that cannot be written.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]
        >>> observed = swe.groupby(swe.index.normalize()).last().iloc[60:200:7]
        >>> pointsnow.assimilate(deck, observed, members=10, progress=False).to_netcdf("bands.nc", compression=4)
        """
        from ._run import netcdf_encoding, write_through_temporary

        path = os.fspath(path)
        dataset = self.to_xarray(output_units)
        encoding = netcdf_encoding(dataset, compression)
        write_through_temporary(path, lambda partial: dataset.to_netcdf(partial, encoding=encoding))

    def svg(self, path=None, quantity=None) -> str:
        """The picture of :meth:`plot` as SVG text (a panel of SWE and one
        of snow depth, mm); written to `path` when given (whole: a temporary
        file renamed over it), and then `path` returned, not the text.

        Parameters
        ----------
        path : str or path, optional
            The SVG file to write.
        quantity : str, optional
            ``"swe"`` or ``"depth"`` for that panel alone (default: both).

        Returns
        -------
        str or path
            `path` when given; else the SVG text.

        Raises
        ------
        OutputError
            The file cannot be written.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> daily = swe.groupby(swe.index.normalize()).last()
        >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
        >>> result = pointsnow.assimilate(deck, observed, members=20, progress=False)
        >>> result.svg("bands.svg")
        'bands.svg'
        >>> result.svg().startswith("<svg")
        True
        """
        from ._assimilate_svg import band_svg

        if quantity not in (None, "swe", "depth"):
            raise InputError(f"svg: quantity: expected 'swe' or 'depth', found {quantity!r}")
        text = band_svg(self, quantity)
        if path is not None:
            from . import _outputs

            _outputs.write_text(path, text, "the svg file")
        return text if path is None else path

    def plot(self, quantity=None, ax=None):
        """The same picture as a matplotlib figure: a panel of SWE and one of
        snow depth (mm), each with the open-loop and posterior 90 % bands and
        means, the deck's own (deterministic) run, its observations at the
        end of the step each is compared with (withheld ones hollow), the
        scores on the withheld ones and, when the weights collapsed, the
        collapse marked on the posterior band.

        Parameters
        ----------
        quantity : str, optional
            ``"swe"`` or ``"depth"`` for that panel alone (default: both, or
            the one drawn in `ax`: SWE).
        ax : matplotlib.axes.Axes, optional
            Where to draw one panel (default: a new figure).

        Returns
        -------
        matplotlib.figure.Figure

        Raises
        ------
        InputError
            matplotlib is not installed (the Debian package
            python3-matplotlib), or an unknown quantity.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> daily = swe.groupby(swe.index.normalize()).last()
        >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
        >>> result = pointsnow.assimilate(deck, observed, members=20, progress=False)
        >>> result.plot().savefig("bands.png")
        >>> result.plot("depth").savefig("depth_bands.png")
        """
        try:
            import matplotlib.pyplot as plt
        except ImportError:  # pragma: no cover
            raise InputError("plot: matplotlib is not installed (the Debian package python3-matplotlib)") from None
        if quantity not in (None, "swe", "depth"):
            raise InputError(f"plot: quantity: expected 'swe' or 'depth', found {quantity!r}")
        if ax is not None:
            _draw_panel(self, ax, quantity or "swe", _figure_title(self) + ": ")
            return ax.figure
        quantities = ["swe", "depth"] if quantity is None else [quantity]
        fig, axes = plt.subplots(len(quantities), 1, figsize=(9, 3.6 * len(quantities)), sharex=True, squeeze=False)
        for axis, kind in zip(axes[:, 0], quantities):
            _draw_panel(self, axis, kind, "")
        fig.suptitle(_figure_title(self))
        fig.tight_layout()
        return fig

    def __repr__(self):
        ess = f", minimum ESS {self.ess.min():.3g}" if len(self.ess) else ""
        stop = f", INTERRUPTED at {self.interrupted_at}" if self.interrupted else ""
        failed = f", {self.failed} failed" if self.failed else ""
        text = (f"Assimilation({self.method}, {len(self.members)} members, {len(self.observations)} observations"
                f"{ess}{failed}" + (", COLLAPSED" if self.collapsed else "") + stop + ")")
        return text


#: mm of water (or of snow depth) per m: every figure draws mm.
_MM = 1000.0
_NAMES = {"swe": "SWE", "depth": "snow depth"}


def _figure_title(result):
    failed = f", {result.failed} failed" if result.failed else ""
    stop = f", interrupted at {result.interrupted_at}" if result.interrupted else ""
    return f"{result.method}: {len(result.members)} members{failed}{stop}"


def _draw_panel(result, ax, quantity, title):
    """One quantity's panel of :meth:`Assimilation.plot` (mm)."""
    post = result.swe if quantity == "swe" else result.depth
    opened = result.open_loop_swe if quantity == "swe" else result.open_loop_depth
    if opened is not None:
        ax.fill_between(opened.index, opened["p05"] * _MM, opened["p95"] * _MM, color="0.8", label="open loop 90 %")
    collapsed = " (COLLAPSED)" if result.collapsed else ""
    ax.fill_between(post.index, post["p05"] * _MM, post["p95"] * _MM, color="tab:blue", alpha=0.35,
                    hatch="////" if result.collapsed else None, edgecolor="tab:red" if result.collapsed else None,
                    label=f"posterior 90 %{collapsed}")
    ax.plot(post.index, post["mean"] * _MM, color="tab:blue", lw=1.2, label="posterior mean")
    if opened is not None:
        ax.plot(opened.index, opened["mean"] * _MM, color="0.45", lw=1.0, ls="--", label="open-loop mean")
    deterministic = getattr(result, "deterministic", None)
    if deterministic is not None:
        ax.plot(deterministic.index, deterministic[quantity] * _MM, color="black", lw=0.8, ls=":",
                label="deterministic run")
    obs = result.observations[result.observations["kind"] == quantity]
    obs = obs[obs["step"] < len(post)]  # an interrupted result's bands end early
    used = obs[~obs["withheld"]]
    held = obs[obs["withheld"]]
    # Each observation at the end of the step it is compared with.
    ax.plot(used["step_end"], used["value"] * _MM, "k.", label="assimilated")
    if len(held):
        ax.plot(held["step_end"], held["value"] * _MM, "o", mfc="none", mec="tab:red", label="withheld")
    ax.set_ylabel(f"{_NAMES[quantity]} (mm)")
    ax.set_title(f"{title}{_NAMES[quantity]}")
    from ._assimilate_svg import score_lines

    notes = score_lines(result, quantity)
    if result.collapsed:
        notes.append(f"COLLAPSED: {result.message}")
    if notes:
        ax.text(0.99, 0.98, "\n".join(notes), transform=ax.transAxes, ha="right", va="top", fontsize="x-small",
                color="tab:red" if result.collapsed else "black",
                bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "0.7"})
    ax.legend(loc="upper left", fontsize="small")


def _band_frame(array, index):
    if array is None or len(array) == 0:
        return None
    return pd.DataFrame(np.asarray(array), index=index, columns=BAND_COLUMNS)


def _scores(method, kind, withheld_rows, snapshot, bands, ends):
    """RMSE, bias, CRPS (mm) and the count inside the 90 % band on the withheld
    observations of one kind (the snapshot's rows are those of every withheld
    observation, in order)."""
    errors, crpss, inside = [], [], []
    for k, row in enumerate(withheld_rows.itertuples()):
        if row.kind != kind:
            continue
        values = snapshot[row.kind][k]
        weights = snapshot["weights"][k]
        band = bands[row.kind].loc[ends[row.step]]
        errors.append(band["mean"] - row.value)
        crpss.append(crps(values, weights, row.value))
        inside.append(band["p05"] <= row.value <= band["p95"])
    errors = np.asarray(errors)
    return _score_row(method, kind, np.sqrt(np.mean(errors**2)), np.mean(errors), np.mean(crpss),
                      float(np.sum(inside)), float(np.mean(inside)) if inside else np.nan, len(errors))


def _check_members(members):
    """Refuses a number of members the engine does not take."""
    if isinstance(members, bool) or not isinstance(members, (int, np.integer)) or members < 2:
        raise InputError(f"members: expected 2 members or more, found {members!r}")
    if members > LARGEST_ENSEMBLE:
        raise InputError(f"members: expected at most {LARGEST_ENSEMBLE} members (each holds a run in memory), "
                         f"found {members}")


def _threads_setting(threads):
    """The engine's number of threads (0: every core) of `threads`, checked."""
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, (int, np.integer))
                                or not 1 <= threads <= 4096):
        raise InputError(f"threads: expected a number of threads from 1 to 4096, or None for every core, found "
                         f"{threads!r}")
    return 0 if threads is None else int(threads)


def assimilate(deck, observed=None, method="pf", members=100, perturbations=None, seed=0, threads=None, client=None,
               *, depth=None, daily=True, swe_error=SWE_ERROR, depth_error=DEPTH_ERROR, threshold=0.5, jitter=0.5,
               holdout=None, parameters=None, iterations=4, open_loop=True, progress=None, errors=None,
               cover_scale_depth=COVER_SCALE_DEPTH) -> Assimilation:
    """Assimilates observed SWE and/or snow depth into an ensemble of runs of
    `deck` with perturbed forcing (module docstring: the methods). The same
    `seed` gives the same numbers on any number of `threads`, and with a
    `client`.

    Parameters
    ----------
    deck : Deck, str or path
        The deck, or its control file.
    observed : pandas.Series, pandas.DataFrame, dict, str or path, optional
        Observed SWE (m) indexed by date, or an observation file, which may
        hold a depth column (:func:`read_observations`); or observations of
        any kinds of ``KINDS`` (``KIND_TABLE``): a DataFrame with a column
        per kind (``swe``, ``depth`` m, ``ts`` degC, ``fsca``, ``albedo``
        1; NaN where not observed) or a dict {kind: Series or file}.
    method : str
        ``"pf"``, ``"pbs"``, ``"apbs"``, ``"es-mda"`` or ``"open-loop"``.
    members : int
        Members, from 2.
    perturbations : dict, optional
        ``{value: {"sd": s, "mean": m, "ar_sd": a, "ar_hours": h}}`` (or
        ``{value: s}``) for the values of ``PERTURBED_VALUES`` (default
        ``DEFAULT_PERTURBATIONS``; any other key is refused):
        each member's constant is drawn as m x exp(s z) for a factor, m + s z
        for an offset or a logit offset (z standard normal; offsets in C and
        kJ/m2/hr; see ``PERTURBATION_TABLE``); ``ar_sd`` and ``ar_hours`` (hr)
        add an AR(1) series per member (not to a value of the inputs:
        ``pressureFactor`` and the parameters' ``...Logit`` rows are constant
        per member).
    seed : int
        From 0.
    threads : int, optional
        Threads of the members (default: every core).
    client : dask.distributed.Client, optional
        Run the members on its workers, each holding its members' runs
        between observation times; the numbers are those of the local run.
    depth : pandas.Series, str or path, optional
        Observed snow depth (m), as `observed`.
    daily : bool
        Compare a day's value with the last step ending that day (else a
        time with the step ending then).
    swe_error, depth_error : (float, float)
        Absolute (m) and relative parts of each observation's error standard
        deviation.
    threshold : float
        pf: resample when the effective sample size falls below threshold x
        members; apbs: the effective sample size each tempering stage keeps;
        in (0, 1].
    jitter : float
        pf: the jitter of a resampled copy's constants, as a fraction of the
        prior's spread; apbs: the most a copy's jitter may be, as that fraction.
    holdout : int, dict or (date, date), optional
        Observations withheld from the assimilation and scored: every k-th
        for an int k, all but every k-th for ``{"keep_every": k}``, or a
        (start, end) date range.
    parameters : dict, optional
        es-mda: ``{name: (low, high)}`` parameters drawn uniformly and
        updated, in their units.
    iterations : int
        es-mda: the updates, from 1.
    open_loop : bool
        pf: run the open loop too (pbs and es-mda always do).
    progress : bool, optional
        A progress bar of the season's steps (of every pass) on standard
        error (default: when it is a terminal).
    errors : dict, optional
        ``{kind: (absolute, relative)}`` error parts of any kind (default:
        the engine's table, ``DEFAULT_ERRORS``; `swe_error` and
        `depth_error` set those two).
    cover_scale_depth : float
        The scale depth d0 (m) of the snow depletion curve the members' fSCA
        follows, tanh(depth / d0) (default ``COVER_SCALE_DEPTH``, 0.1 m).

    Returns
    -------
    Assimilation
        Members whose runs failed weigh nothing (``failed`` counts them;
        one :class:`MemberFailureWarning` names the first); values of the
        members possible but seldom are one
        :class:`pointsnow.SeldomValueWarning` per quantity.

    Raises
    ------
    InputError
        Settings out of range (a seed outside 0 to 2147483647, an error that
        is not a pair of real numbers, ...), observations that cannot be
        used (outside the run, negative, twice, two of a kind compared with
        one step, an error standard deviation below 1e-6 m), every
        observation withheld, an unknown perturbed value, perturbation
        setting or parameter (naming the closest), es-mda bounds that reach
        a value the model cannot run with.
    pointsnow.Interrupted
        On Ctrl-C, within a second (the members stop at their segment's end;
        with a `client` at once): its ``partial`` is the Assimilation up to
        the last step every member finished, ``interrupted`` True (es-mda:
        that of the last whole iteration; None before one; see
        docs/assimilation.md).

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> daily = swe.groupby(swe.index.normalize()).last()
    >>> observed = daily[daily > 0].iloc[::7]  # weekly SWE (m) while there is snow
    >>> result = pointsnow.assimilate(deck, observed, method="pbs", members=20, seed=1, holdout=3, progress=False)
    >>> result.evaluation.loc["posterior", "withheld"]
    11
    """
    started = time.perf_counter()
    if method not in METHODS:
        raise InputError(f"method: expected one of {', '.join(repr(m) for m in METHODS)}, found {method!r}")
    _check_members(members)
    real = (int, float, np.integer, np.floating)
    if isinstance(threshold, bool) or not (isinstance(threshold, real) and 0 < threshold <= 1):
        raise InputError(f"threshold: expected a fraction above 0 and at most 1, found {threshold!r}")
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or not 0 <= seed <= LARGEST_SEED:
        raise InputError(f"seed: expected an integer from 0 to {LARGEST_SEED}, found {seed!r}")
    if isinstance(jitter, bool) or not (isinstance(jitter, real) and np.isfinite(jitter) and jitter >= 0):
        raise InputError(f"jitter: expected a fraction of 0 or more, found {jitter!r}")
    threads = _threads_setting(threads)
    for name, flag in (("daily", daily), ("open_loop", open_loop)):
        if not isinstance(flag, (bool, np.bool_)):
            raise InputError(f"{name}: expected True or False, found {flag!r}")
    if client is None:
        engine = _core.assimilate
    else:
        from functools import partial

        from ._assimilate_dask import client_assimilate

        engine = partial(client_assimilate, client)
    real_depth = isinstance(cover_scale_depth, real) and not isinstance(cover_scale_depth, bool)
    if not (real_depth and np.isfinite(cover_scale_depth) and 0 < cover_scale_depth <= 30):
        raise InputError(f"cover_scale_depth: expected the scale depth of the snow depletion curve above 0 m and at "
                         f"most 30 m, found {cover_scale_depth!r}")
    deck = deck if isinstance(deck, Deck) else read_deck(deck)
    kinds_given = None
    if isinstance(observed, (pd.DataFrame, dict)):
        kinds_given, observed = observed, None
    if isinstance(observed, (str, os.PathLike)):
        observed, depth_column = read_observations(observed)
        if depth_column is not None:
            if depth is not None:
                raise InputError("depth: the observation file has a depth column already")
            depth = depth_column
    obs = match_observations(deck, observed, depth, daily=daily, swe_error=swe_error, depth_error=depth_error,
                             observed=kinds_given, errors=errors)
    frame = obs.frame
    frame["withheld"] = _holdout_mask(frame, holdout)
    ends = step_start_index(deck.header, len(deck.forcing) + 1, skipped=len(deck.skipped_records))[1:]
    # The end of the step each observation is compared with: where a figure draws it.
    frame["step_end"] = ends[frame["step"].to_numpy(dtype=np.int64)]
    used = frame[~frame["withheld"]]
    held = frame[frame["withheld"]]
    if len(used) == 0:
        raise InputError("holdout: every observation is withheld: none is left to assimilate")

    rng = np.random.default_rng(np.random.SeedSequence([int(seed), 20]))
    constants, spreads, ar = _perturbation_draws(perturbations, int(members), rng)
    parameter_names, parameter_values, bounds = _parameter_draws(parameters if method == "es-mda" else None,
                                                                 int(members), rng, deck)
    inputs, records = deck.inputs(), deck._records()
    kinds = [KINDS.index(k) for k in used["kind"]]
    evaluation_steps = [int(s) for s in held["step"]]
    jitter_sd = [float(jitter * s) for s in spreads]

    steps = [int(s) for s in used["step"]]
    observations = _core.Observations(steps, kinds, used["value"].tolist(), used["sd"].tolist())

    def run(constants_now, values_now, engine_method, with_open_loop):
        table = _table(constants_now, ar, parameter_names, values_now, int(seed))
        from ._progress import ProgressBar

        with ProgressBar(progress, total=0, unit="step", desc=f"assimilate {engine_method}") as bar:
            if client is not None:
                # The members' constants cross to the workers as an array, beside the table's other columns.
                columns, rows = _text_table(constants_now, ar, parameter_names, values_now, int(seed),
                                            with_constants=False)
                # Ctrl-C reaches the client's loop: Interrupted with the segments finished.
                raw = engine(inputs, records, columns, rows, constants_now, steps, kinds, used["value"].tolist(),
                             used["sd"].tolist(), engine_method, float(threshold),
                             int(seed), jitter_sd, with_open_loop, evaluation_steps, float(cover_scale_depth),
                             progress=bar.update_to if bar.shown else None)
            else:
                settings = _core.AssimilationSettings()
                settings.method, settings.threshold, settings.threads = engine_method, float(threshold), threads
                settings.seed, settings.jitter, settings.open_loop = int(seed), jitter_sd, bool(with_open_loop)
                settings.evaluation_steps, settings.cover_scale_depth = evaluation_steps, float(cover_scale_depth)
                members_now = table._to_core()
                # Ctrl-C stops the members at the next segment's end; the partial is
                # the raw result up to there, or None when no posterior step finished.
                raw = call_interruptibly(lambda control: engine(inputs, records, members_now, observations, settings,
                                                                control=control),
                                         finish=lambda raw: (raw, raw, raw["member_steps"])
                                         if raw["posterior_steps"] > 0 else None,
                                         progress=bar.update_to if bar.shown else None)
            bar.finish()  # the bar left at 100 % on the terminal or in the log
            return raw

    try:
        if method in ("pf", "pbs", "apbs", "open-loop"):
            raw = run(constants, parameter_values, method, open_loop)
            member_steps = raw["member_steps"]
            first = raw
        else:
            raw, first, member_steps = _es_mda(run, constants, parameter_values, bounds, used, iterations, rng)
    except Interrupted as stop:
        if stop.partial is not None:
            stop.partial = _result(method, members, parameter_names, parameter_values, ends, used, held, frame, deck,
                                   seed, started, *stop.partial, cover_scale_depth=cover_scale_depth)
        raise
    return _result(method, members, parameter_names, parameter_values, ends, used, held, frame, deck, seed, started,
                   raw, first, member_steps, cover_scale_depth=cover_scale_depth)


def _raw_bands(raw, key):
    """{kind: [step][mean, p05, ...]} of an engine's result (``bands`` or
    ``open_bands``; a result with ``swe`` and ``depth`` arrays alone gives those)."""
    if key in raw:
        return dict(raw[key])
    prefix = "" if key == "bands" else "open_"
    return {kind: raw[prefix + kind] for kind in ("swe", "depth") if prefix + kind in raw}


def _result(method, members, parameter_names, parameter_values, ends, used, held, frame, deck, seed, started, raw,
            first, member_steps, iterations_done=None, cover_scale_depth=COVER_SCALE_DEPTH):
    """The Assimilation of the engine's result: whole, or interrupted (its
    bands cut at the steps that finished, no scores)."""
    interrupted = bool(raw.get("interrupted", False)) or iterations_done is not None
    posterior_steps = int(raw.get("posterior_steps", len(_raw_bands(raw, "bands")["swe"])))
    open_steps = int(first.get("open_loop_steps", len(_raw_bands(first, "open_bands")["swe"])))
    posterior_constants = np.asarray(raw["perturbations"], dtype=np.float32)

    table = pd.DataFrame({"member": [f"m{i:04d}" for i in range(int(members))], "weight": raw["weights"]})
    if method in ("pf", "apbs"):
        table["origin"] = [f"m{int(i):04d}" for i in raw["origin"]]
    for v, name in enumerate(PERTURBED_VALUES):
        table[name] = posterior_constants[:, v]
    final_values = raw.get("parameter_values", parameter_values)
    for p, name in enumerate(parameter_names):
        table[name] = np.asarray(final_values)[:, p].astype(np.float32)
    failures = [str(f) for f in raw["failures"]] if len(raw["failures"]) else [""] * int(members)
    table["failure"] = failures
    failed = sum(1 for f in failures if f)
    open_failures = [str(f) for f in raw.get("open_failures", [])]
    open_failed = sum(1 for f in open_failures if f)

    bands = {kind: _band_frame(values[:posterior_steps], ends[:posterior_steps])
             for kind, values in _raw_bands(raw, "bands").items()}
    open_bands = {kind: _band_frame(values[:open_steps], ends[:open_steps])
                  for kind, values in _raw_bands(first, "open_bands").items()}
    swe, dep = bands.get("swe"), bands.get("depth")
    open_swe, open_depth = open_bands.get("swe"), open_bands.get("depth")
    if method == "pf":
        ess = pd.Series(raw["ess"], index=pd.DatetimeIndex(ends[np.asarray(raw["observation_steps"], dtype=np.int64)]),
                        name="ess")
    else:
        ess = pd.Series(raw["ess"], index=pd.DatetimeIndex([ends[int(used["step"].iloc[-1])]] * len(raw["ess"])),
                        name="ess")

    _warn_members(method, raw, failed, open_failed, failures, open_failures, int(members))

    deterministic = _deterministic_run(deck, ends, cover_scale_depth)
    evaluation = None
    if len(held) and not interrupted:
        deterministic_errors = _deterministic_errors(deterministic, held)
        rows = []
        for kind in [k for k in KINDS if (held["kind"] == k).any()]:
            rows.append(_scores("posterior", kind, held, raw["evaluation"], bands, ends))
            if open_swe is not None and len(first["open_evaluation"]["swe"]):
                rows.append(_scores("open_loop", kind, held, first["open_evaluation"], open_bands, ends))
            rows.append(_error_scores("deterministic", kind, deterministic_errors[(held["kind"] == kind).to_numpy()]))
        evaluation = pd.DataFrame(rows).set_index("method")
        evaluation.index.name = None
        if (evaluation["unit"] == "mm").all():
            evaluation = evaluation.drop(columns=["rmse", "bias", "crps", "unit"])  # the columns they always had

    collapsed = bool(raw["collapsed"])
    message = raw["collapse_message"]
    if collapsed and not interrupted:
        warnings.warn(f"pointsnow.assimilate ({method}): {message}", RuntimeWarning, stacklevel=3)
    result = Assimilation(method, table, swe, dep, open_swe, open_depth, ess, frame, held, evaluation, collapsed,
                          message, int(member_steps), time.perf_counter() - started, seed)
    result.latitude = None if deck is None else float(np.float32(deck.latitude))
    result.failed = failed
    result.open_loop_failed = open_failed
    result.deterministic = deterministic
    result.exponents = list(raw.get("exponents", []))  # apbs: the likelihood's exponent after each stage
    result.bands = bands
    result.open_loop_bands = open_bands
    if interrupted:
        result.interrupted = True
        result.interrupted_at = ends[posterior_steps - 1]
        result.iterations_done = iterations_done
    return result


class MemberFailureWarning(RuntimeWarning):
    """Members of an assimilation whose runs failed on a perturbed record (or
    a value drawn): they weigh nothing; one warning names how many and the
    first member's message (each member's is in ``result.members["failure"]``).

    Parameters
    ----------
    message : str
        How many members failed and why the first did.

    Examples
    --------
    >>> import warnings
    >>> from pointsnow import MemberFailureWarning
    >>> warnings.simplefilter("error", MemberFailureWarning)  # make them errors  # doctest: +SKIP
    >>> issubclass(MemberFailureWarning, RuntimeWarning)
    True
    """


def _warn_members(method, raw, failed, open_failed, failures, open_failures, members):
    """One warning for the failed members (posterior and open loop together)
    and one per quantity with values possible but seldom in the members."""
    from ._errors import SeldomValueWarning

    if failed or open_failed:
        first = next(k for k, f in enumerate(failures + open_failures) if f)
        which = f"m{first % members:04d}" + (" of the open loop" if first >= len(failures) else "")
        also = f" ({open_failed} in the open loop)" if method == "pf" and open_failed else ""
        every = "every member failed: none is left to weigh" if failed == members else \
            f"{failed} of {members} members failed and weigh nothing"
        warnings.warn(f"pointsnow.assimilate ({method}): {every}{also}; {which}: {(failures + open_failures)[first]}",
                      MemberFailureWarning, stacklevel=4)
    for text, count in raw.get("warnings", []):
        warnings.warn(f"{text} (in {count} of {members} members)", SeldomValueWarning, stacklevel=4)


def _deterministic_run(deck, ends, cover_scale_depth=COVER_SCALE_DEPTH):
    """Every kind of the deck's own run (no perturbation) by step end, as
    the engine's table gives it (an output column, or derived from SWE in the
    core); None when the model does not run the deck to its end."""
    from ._errors import Error
    from ._run import run

    try:
        output = run(deck).output
    except Error:
        return None
    swe = output["SWE(m)"].to_numpy(dtype=np.float32)
    density = np.full(len(swe), np.float32(deck.params["snowDensity"]), dtype=np.float32)
    columns = {}
    for k, (kind, row) in enumerate(KIND_TABLE.iterrows()):
        if row["needs_record"]:
            values = output[row["column"]].to_numpy(dtype=np.float32)
        else:
            values = _core.modelled_values(k, swe, density, float(cover_scale_depth))
        columns[kind] = np.asarray(values, dtype=np.float32).astype(np.float64)
    return pd.DataFrame(columns, index=ends[:len(swe)])


def _deterministic_errors(deterministic, held):
    """Errors (m) of the deck's own run on the withheld observations (NaN without a run)."""
    if deterministic is None:
        return np.full(len(held), np.nan)
    return np.asarray([float(np.float32(deterministic[row.kind].iloc[row.step])) - row.value
                       for row in held.itertuples()], dtype=np.float64)


def _error_scores(method, kind, errors):
    return _score_row(method, kind, np.sqrt(np.mean(errors**2)), np.mean(errors), np.mean(np.abs(errors)), np.nan,
                      np.nan, len(errors))


def _score_row(method, kind, rmse, bias, crps_value, inside, coverage, withheld):
    """A row of the evaluation: the scores in the kind's score unit (mm of a
    kind in m), and in ``*_mm`` columns for the kinds in m."""
    scale, unit = float(KIND_TABLE.loc[kind, "score_scale"]), str(KIND_TABLE.loc[kind, "score_unit"])
    in_mm = unit == "mm"
    return {"method": method, "kind": kind, "rmse_mm": float(rmse * scale) if in_mm else np.nan,
            "bias_mm": float(bias * scale) if in_mm else np.nan,
            "crps_mm": float(crps_value * scale) if in_mm else np.nan, "inside_90": inside, "coverage_90": coverage,
            "withheld": withheld, "rmse": float(rmse * scale), "bias": float(bias * scale),
            "crps": float(crps_value * scale), "unit": unit}


def _es_mda(run, constants, parameter_values, bounds, used, iterations, rng):
    """The ensemble smoother with multiple data assimilation: `iterations`
    open-loop passes, each followed by the engine's update of the constants
    (factors as logarithms) and parameters (``_core.es_mda_update``), with the
    observation error variance inflated by `iterations`; the observations'
    perturbations are drawn here, as the members' constants are."""
    if isinstance(iterations, bool) or not isinstance(iterations, (int, np.integer)) or iterations < 1:
        raise InputError(f"iterations: expected 1 or more, found {iterations!r}")
    updated = [v for v in range(constants.shape[1]) if np.ptp(constants[:, v]) > 0]
    y = used["value"].to_numpy(dtype=np.float64)
    sd = used["sd"].to_numpy(dtype=np.float64)
    c_now, p_now = constants, np.asarray(parameter_values, dtype=np.float64)
    member_steps = 0
    first = None
    finished = None  # the last whole season run after an update, as a result
    for it in range(int(iterations) + 1):
        try:
            raw = run(c_now, p_now, "open-loop", it == 0)
        except Interrupted as stop:
            stop.partial = None if finished is None else (*finished, member_steps, it - 1)
            raise
        member_steps += raw["member_steps"]
        if it > 0:
            finished = (dict(raw, perturbations=c_now, parameter_values=p_now), first)
        if first is None:
            first = raw
        if it == int(iterations):
            break
        noise = rng.standard_normal((len(c_now), len(y)))
        c_now, p_now = _core.es_mda_update(c_now, p_now, [tuple(b) for b in bounds], updated, raw["predicted"],
                                           y.tolist(), sd.tolist(), noise, float(iterations), it)
    raw = dict(raw)
    raw["perturbations"] = c_now
    raw["parameter_values"] = p_now
    return raw, first, member_steps


# --- the command line -------------------------------------------------------


def add_command(commands):
    """Adds the `assimilate` subcommand to ``python3 -m pointsnow``'s parser.

    Parameters
    ----------
    commands : argparse._SubParsersAction
        What ``ArgumentParser.add_subparsers()`` returned.

    Returns
    -------
    None

    Examples
    --------
    >>> import argparse
    >>> from pointsnow._assimilate import add_command
    >>> parser = argparse.ArgumentParser(prog="pointsnow")
    >>> add_command(parser.add_subparsers())
    >>> parser.parse_args(["assimilate", "control.dat", "obs.txt", "--members", "50"]).members
    50
    """
    command = commands.add_parser(
        "assimilate",
        help="assimilate observed SWE or snow depth into a perturbed ensemble",
        description="Runs a perturbed ensemble of CONTROL in memory and weights (pf, pbs, apbs) or updates (es-mda) it by "
        "the observations (year month day value in m per line); prints the effective sample size, the scores on "
        "withheld observations with --holdout, and writes the bands as CSV and a picture as SVG.",
    )
    command.add_argument("control", metavar="CONTROL")
    command.add_argument("observed", metavar="OBS", nargs="?", default=None, help="observed SWE (m) by day")
    command.add_argument("--depth", metavar="FILE", help="observed snow depth (m) by day")
    command.add_argument("--observe", metavar="KIND=FILE", action="append", default=None,
                         help=f"observations of a kind of the engine's table ({', '.join(KINDS)}; ts in degC, fsca "
                         "and albedo in 1), year month day value per line; may be given for several kinds")
    command.add_argument("--cover-scale-depth", type=float, default=COVER_SCALE_DEPTH, metavar="D0",
                         help="the scale depth (m) of the snow depletion curve fSCA = tanh(depth / D0)")
    command.add_argument("--method", default="pf", choices=list(METHODS))
    command.add_argument("--members", type=int, default=100)
    command.add_argument("--seed", type=int, default=0)
    command.add_argument("--threads", type=int, default=None)
    command.add_argument("--threshold", type=float, default=0.5)
    command.add_argument("--holdout", type=int, default=None, metavar="K", help="withhold every K-th observation")
    command.add_argument("--keep-every", type=int, default=None, metavar="K",
                         help="assimilate every K-th observation only and withhold the others")
    command.add_argument("--bands", metavar="FILE.csv", help="write the posterior and open-loop bands")
    command.add_argument("--svg", metavar="FILE.svg", help="write the picture of the bands")
    command.set_defaults(action=assimilate_command)


def assimilate_command(args):
    """Runs ``python3 -m pointsnow assimilate``: prints the result and the
    scores, writes the bands (CSV) and the picture (SVG).

    Parameters
    ----------
    args : argparse.Namespace
        The options of :func:`add_command`'s subcommand.

    Returns
    -------
    None

    Raises
    ------
    InputError, OutputError
        Inputs that cannot be used, files that cannot be written.

    Examples
    --------
    >>> from pointsnow.__main__ import main
    >>> _ = open("obs.txt", "w").write("2021 12 15 0.10\\n2022 1 15 0.30\\n2022 2 15 0.45\\n")
    >>> main(["assimilate", "examples/alpine_meadow/control.dat", "obs.txt", "--members", "10",
    ...       "--bands", "bands.csv"])  # doctest: +ELLIPSIS
    Assimilation(pf, 10 members, 3 observations, ...)
    ...
    0
    """
    from . import _outputs

    kinds = {}
    for item in args.observe or []:
        kind, _, path = str(item).partition("=")
        if not path or kind not in KINDS:
            raise InputError(f"--observe: expected KIND=FILE with KIND one of {', '.join(KINDS)}, found {item!r}")
        if kind in kinds or (kind == "swe" and args.observed) or (kind == "depth" and args.depth):
            raise InputError(f"--observe: the kind {kind} is given twice")
        kinds[kind] = path
    if args.observed is None and args.depth is None and not kinds:
        raise InputError("give an observation file of SWE, --depth FILE, or both")
    if args.holdout is not None and args.keep_every is not None:
        raise InputError("--holdout and --keep-every: give one of them")
    holdout = args.holdout if args.keep_every is None else {"keep_every": args.keep_every}
    deck = read_deck(args.control)
    # The outputs are checked before the run, not found unwritable after it.
    roles = {"control": "the control file", "forcing": "the forcing file", "param": "the parameter file",
             "site": "the site file", "transmission": "the transmission file"}
    inputs = [(roles.get(role, f"the {role} file"), path) for role, path in deck.files.items()
              if role != "output" and path]
    inputs += [(role, os.fspath(path)) for role, path in (("the observation file", args.observed),
                                                          ("the --depth file", args.depth)) if path]
    inputs += [(f"the --observe {kind} file", os.fspath(path)) for kind, path in kinds.items()]
    folders = _outputs.deck_files(deck)[1]
    outputs = [("the --bands file", args.bands), ("the --svg file", args.svg)]
    _outputs.check_all(outputs, inputs, folders)
    observed, depth = args.observed, args.depth
    if kinds:  # every kind in one table: the SWE file's depth column too
        if observed is not None:
            swe_column, depth_column = read_observations(observed)
            kinds.update({k: v for k, v in (("swe", swe_column), ("depth", depth_column)) if v is not None})
            if depth is not None and depth_column is not None:
                raise InputError("depth: the observation file has a depth column already")
        if depth is not None:
            kinds["depth"] = depth
        observed, depth = kinds, None
    result = assimilate(deck, observed, method=args.method, members=args.members, seed=args.seed,
                        threads=args.threads, threshold=args.threshold, depth=depth, holdout=holdout,
                        cover_scale_depth=args.cover_scale_depth)
    print(result)
    print(f"{result.member_steps} member-steps in {result.seconds:.2f} s")
    if result.failed == len(result.members):
        # Nothing is left to weigh: no band to write, a failure to report.
        first = next(f for f in result.members["failure"] if f)
        raise InputError(f"every one of the {len(result.members)} members failed (the first: {first})")
    if result.evaluation is not None:
        print(result.evaluation.to_string(float_format=lambda v: f"{v:.2f}"))
    if args.bands:
        _outputs.write_text(args.bands, _bands_csv(result), "the --bands file", inputs, folders)
        print(f"wrote {args.bands}")
    if args.svg:
        _outputs.write_text(args.svg, result.svg(), "the --svg file", inputs, folders)
        print(f"wrote {args.svg}")


def _bands_csv(result):
    """The posterior and open-loop bands by step end (m; another kind in its
    unit, after SWE and depth), as CSV text."""
    parts = {"swe": result.swe, "depth": result.depth, "open_loop_swe": result.open_loop_swe,
             "open_loop_depth": result.open_loop_depth}
    others = [kind for kind in (result.bands or {}) if kind not in ("swe", "depth")]
    parts.update({kind: result.bands[kind] for kind in others})
    parts.update({f"open_loop_{kind}": (result.open_loop_bands or {}).get(kind) for kind in others})
    frame = pd.concat({k: v for k, v in parts.items() if v is not None}, axis=1)
    frame.columns = [f"{a}_{b}" for a, b in frame.columns]
    return frame.to_csv(index_label="time")
