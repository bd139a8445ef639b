"""Calibration of deck values against observed snow water equivalent.

Differential evolution (``scipy.optimize.differential_evolution``) over the
free values, minimising the daily RMSE of snow water equivalent as the
ensemble summary defines it (model minus observed over the days in both
series, mm). Every generation is one ensemble: the whole population runs at
once on the C++ runner's threads, or on a Dask cluster. With several decks
(seasons or sites) and as many observation series, the objective is the RMSE
over all their compared days together.

A fit to one season is not a validation: judge a calibration by its RMSE on
seasons it did not see.
"""

from __future__ import annotations

import contextlib
import os
import time
import warnings
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from . import _core
from ._times import holdout_dates
from ._deck import Deck, as_deck, value_target
from ._ensemble import observed_days, run_ensemble
from ._errors import InputError, OutputError
from ._interrupt import Interrupted
from ._progress import ProgressBar


@dataclass
class Calibration:
    """The outcome of :func:`calibrate`.

    ``values``: the best values (4-byte floats, as the model ran them);
    ``rmse_mm`` and ``bias_mm``: of the best run over all compared days;
    ``runs``: model runs made; ``history``: DataFrame of generation and best
    RMSE so far; ``deck``: the calibrated deck (a list for a list of decks);
    ``initial``: the RMSE and bias of the decks as given; ``seasons``: the
    best run's RMSE, bias and days per deck; ``converged`` and ``message``:
    scipy's verdict (``converged`` False after Ctrl-C); ``observed``: the
    observed days of each deck, for :meth:`plot`; ``seconds``: the time it
    took (s).

    Attributes
    ----------
    values : dict
        The best values by name, in their units (``snowDensity`` kg/m3,
        ``rainThreshold`` C, ...).
    rmse_mm, bias_mm : float
        mm of SWE.
    runs : int
    history : pandas.DataFrame
        ``generation``, ``best_rmse_mm``.
    deck : Deck or list of Deck
    initial : dict
        ``values``, ``rmse_mm``, ``bias_mm`` of the decks as given.
    seasons : pandas.DataFrame
        ``deck``, ``days_compared``, ``rmse_mm``, ``bias_mm``,
        ``initial_rmse_mm``, ``initial_bias_mm``.
    seconds : float
    converged : bool
    message : str
    observed : list
        The observed days (year, month, day, SWE m) of each deck the fit
        used (with a holdout: those it was fitted to).
    evaluation : pandas.DataFrame or None
        With a ``holdout``: rows ``in_sample`` (the days fitted to) and
        ``held_out`` (the days withheld); columns ``days``,
        ``initial_rmse_mm``, ``rmse_mm``, ``initial_bias_mm``, ``bias_mm``
        (the decks as given and the calibrated ones, pooled over the days).

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> observed = swe.groupby(swe.index.normalize()).last()  # daily SWE (m)
    >>> fit = pointsnow.calibrate(deck, observed, {"rainThreshold": (0, 4)}, maxiter=5, popsize=5, progress=False)
    >>> fit
    Calibration(rainThreshold=1.99911; RMSE 0.02 mm (from 29.22), bias -0.01 mm, 30 runs)
    >>> fit.history.columns.tolist(), len(fit.history)
    (['generation', 'best_rmse_mm'], 6)
    >>> fit.plot().savefig("calibration.png")
    """

    values: dict
    rmse_mm: float
    bias_mm: float
    runs: int
    history: pd.DataFrame
    deck: object
    initial: dict = field(default_factory=dict)
    seasons: pd.DataFrame = None
    seconds: float = 0.0
    converged: bool = False
    message: str = ""
    observed: list = None  # the observed days (year, month, day, SWE m) of each deck
    evaluation: pd.DataFrame = None  # with a holdout: rows in_sample and held_out

    def plot(self, deck=0, *, title=None, week=None):
        """A matplotlib figure: the best RMSE after each generation, then the
        panels of :meth:`pointsnow.RunResult.plot` for the calibrated deck (number
        `deck` of a list), its SWE beside that of the deck as given and the
        observations. Runs both decks once.

        Parameters
        ----------
        deck : int
            Which deck of a list of decks.
        title : str, optional
            The first line of the title (default: the values found).
        week : date-like, optional
            The first day of the energy panel's week.

        Returns
        -------
        matplotlib.figure.Figure

        Raises
        ------
        ImportError
            matplotlib is not installed (Debian's ``python3-matplotlib``).

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
        >>> observed = swe.groupby(swe.index.normalize()).last()  # daily SWE (m)
        >>> fit = pointsnow.calibrate(deck, observed, {"rainThreshold": (0, 4)}, maxiter=2, popsize=5, progress=False)
        >>> len(fit.plot().axes)  # the history above the five panels of a run
        6
        """
        from .plot import history_panel, run_figure
        from ._run import run

        calibrated = self.deck[deck] if isinstance(self.deck, list) else self.deck
        given = calibrated.replace(**self.initial.get("values", {}))
        observed = self.observed[deck] if self.observed else None
        values = ", ".join(f"{k} {v:.4g}" for k, v in self.values.items())
        heading = title or f"Calibrated: {values}"
        figure, (top,) = run_figure(run(calibrated).output, observed=observed, title=heading, week=week,
                                    before=run(given).output, extra_panels=1)
        history_panel(top, self.history, self.initial.get("rmse_mm"))
        return figure

    def _repr_html_(self):
        from ._html import calibration_html

        return calibration_html(self)

    def __repr__(self):
        values = ", ".join(f"{k}={v:g}" for k, v in self.values.items())
        return (
            f"Calibration({values}; RMSE {self.rmse_mm:.2f} mm (from {self.initial.get('rmse_mm', float('nan')):.2f}), "
            f"bias {self.bias_mm:.2f} mm, {self.runs} runs)"
        )


def pooled_scores(summaries):
    """The RMSE and bias over the compared days of several summary rows
    together: each row's mean square and mean error weighted by its days.

    Parameters
    ----------
    summaries : iterable of mapping
        Summary rows (of :func:`pointsnow.run_ensemble` with ``observed``):
        ``status``, ``days_compared``, ``swe_rmse_mm``, ``swe_bias_mm``.

    Returns
    -------
    (float, float, int)
        RMSE (mm), bias (mm), days; (NaN, NaN, 0) when a row failed or
        compared no day.

    Examples
    --------
    >>> from pointsnow import pooled_scores
    >>> pooled_scores([{"status": "ok", "days_compared": 10, "swe_rmse_mm": 3.0, "swe_bias_mm": 1.0},
    ...                {"status": "ok", "days_compared": 30, "swe_rmse_mm": 1.0, "swe_bias_mm": -1.0}])
    (1.7320508075688772, -0.5, 40)
    """
    squares = 0.0
    errors = 0.0
    days = 0
    for row in summaries:
        n = row["days_compared"]
        if row["status"] != "ok" or not (n > 0):
            return float("nan"), float("nan"), 0
        n = int(n)
        squares += n * float(row["swe_rmse_mm"]) ** 2
        errors += n * float(row["swe_bias_mm"])
        days += n
    return float(np.sqrt(squares / days)), errors / days, days


def _float32_value(name, value):
    """The 4-byte float a member given this value gets (the float a members
    file gives for the shortest text of the double)."""
    kind, _ = value_target(name)
    if kind == "radiation":
        return int(round(value))
    return float(_core.member_real(float(value)))


class _NoMemberRan(Exception):
    """No member of a generation ran (raised through the optimiser, which
    turns ValueErrors into its own)."""


class _Objective:
    """The vectorised objective: one ensemble per deck for a whole population."""

    def __init__(self, decks, observed, names, threads, client, conserve_mass, bar=None, accept_units=False):
        self.bar = bar
        self.accept_units = accept_units
        self.best_solution = None  # the free values of the best run so far
        self.best_rows = None  # its summary row of each deck
        self.decks = decks
        self.observed = observed
        self.names = names
        self.threads = threads
        self.client = client
        self.conserve_mass = conserve_mass
        self.runs = 0
        self.generation = 0
        self.best = np.inf
        self.history = []
        self._scattered = None
        if client is not None:
            self._scattered = [client.scatter(deck, broadcast=True, hash=False) for deck in decks]

    def members(self, population):
        rows = []
        for i, solution in enumerate(population):
            row = {"member": f"m{i}"}
            for name, value in zip(self.names, solution):
                kind, _ = value_target(name)
                row[name] = int(round(value)) if kind == "radiation" else float(value)
            rows.append(row)
        return pd.DataFrame(rows, columns=["member"] + list(self.names))

    def summaries(self, population):
        """Summary tables, one per deck, of the population (solutions as rows)."""
        members = self.members(population)
        self.runs += len(members) * len(self.decks)
        if self.client is None:
            return [
                run_ensemble(
                    deck, members, threads=self.threads, observed=obs, conserve_mass=self.conserve_mass, progress=False,
                    accept_units=self.accept_units,
                )
                for deck, obs in zip(self.decks, self.observed)
            ]
        from .distributed import gather_ensemble, submit_ensemble

        futures = [
            submit_ensemble(self.client, scattered, members, observed=obs, conserve_mass=self.conserve_mass,
                            accept_units=self.accept_units)
            for scattered, obs in zip(self._scattered, self.observed)
        ]
        return [gather_ensemble(self.client, f) for f in futures]

    def scores(self, population):
        tables = self.summaries(population)
        # A generation in which no member ran has nothing to compare: the fit
        # would go on over values that mean nothing.
        if not any((table["status"] == "ok").any() for table in tables):
            first = tables[0].iloc[0]
            raise _NoMemberRan(
                f"calibration: no member of generation {self.generation} ran "
                f"(member {first['member']}: {first['status']}: {first['message']})"
            )
        out = np.empty(len(population))
        for i in range(len(population)):
            rmse, _, _ = pooled_scores([table.iloc[i] for table in tables])
            # A member the model refuses (a rain threshold below the snow
            # threshold, say) is a failed run: an objective no run can beat.
            out[i] = rmse if np.isfinite(rmse) else np.inf
        return out, tables

    def __call__(self, x):
        x = np.asarray(x, dtype=np.float64)
        population = x[None, :] if x.ndim == 1 else x.T  # vectorised: one column per solution
        scores, tables = self.scores(population)
        i = int(np.argmin(scores))
        if scores[i] < self.best or self.best_solution is None:
            self.best = float(scores[i])
            self.best_solution = np.array(population[i], dtype=np.float64)
            self.best_rows = [table.iloc[i] for table in tables]
        self.history.append((self.generation, self.best))
        self.generation += 1
        if self.bar is not None:
            self.bar.update_to(self.generation)
            self.bar.note(best_rmse_mm=f"{self.best:.2f}")
        return scores if np.ndim(x) > 1 else scores[0]


@contextlib.contextmanager
def _as_input_error():
    try:
        yield
    except _NoMemberRan as failure:
        raise InputError(str(failure)) from None


def _free_bounds(free):
    if not free:
        raise InputError("free: give at least one value to calibrate, e.g. {'snowDensity': (200, 550)}")
    names, bounds = [], []
    for name, bound in dict(free).items():
        value_target(name)  # refuses an unknown name
        try:
            low, high = (float(b) for b in bound)
        except (TypeError, ValueError):
            raise InputError(f"free value {name}: expected bounds (low, high), found {bound!r}") from None
        if not (np.isfinite(low) and np.isfinite(high) and low < high):
            raise InputError(f"free value {name}: the bounds {low:g} to {high:g} are not a range (low below high)")
        names.append(name)
        bounds.append((low, high))
    return names, bounds


def _check_shared_days(decks, days):
    """Refuses observations that share no day with their deck's run (the
    dates of the ends of its steps)."""
    for deck, observed in zip(decks, days):
        index = deck.forcing.index
        if not isinstance(index, pd.DatetimeIndex) or len(index) == 0:
            continue
        ends = index + pd.Timedelta(hours=float(deck.header["dt"]))
        run_days = set(zip(ends.year, ends.month, ends.day))
        if not any((y, m, d) in run_days for y, m, d, _ in observed):
            first, last = observed[0][:3], observed[-1][:3]
            raise InputError(
                f"observed: none of the {len(observed)} observed days ({first[0]:04d}-{first[1]:02d}-{first[2]:02d} to "
                f"{last[0]:04d}-{last[1]:02d}-{last[2]:02d}) is a day of the run of "
                f"{deck.files.get('control', 'the deck')} ({ends[0]:%Y-%m-%d} to {ends[-1]:%Y-%m-%d})"
            )


# A fitted value this close to a bound, as a share of the range, may want a
# wider range.
_NEAR_BOUND = 0.01


def _warn_near_bounds(values, names, bounds):
    for name, (low, high) in zip(names, bounds):
        value = float(values[name])
        width = high - low
        for bound, distance in ((low, value - low), (high, high - value)):
            if distance <= _NEAR_BOUND * width:
                warnings.warn(
                    f"calibration: {name} = {value:.9g} ends within 1 % of its bound {bound:g}: the best value may lie "
                    "beyond the range searched",
                    CalibrationWarning,
                    stacklevel=3,
                )


class CalibrationWarning(UserWarning):
    """A fitted value that ended at a bound of its range (widen the range, or
    the value is pinned by the bound, not by the observations).

    Parameters
    ----------
    message : str
        The value, its bound and its range.

    Examples
    --------
    >>> import warnings
    >>> from pointsnow import CalibrationWarning
    >>> warnings.simplefilter("error", CalibrationWarning)  # make them errors  # doctest: +SKIP
    >>> issubclass(CalibrationWarning, UserWarning)
    True
    """


def _observed_list(observed, count):
    items = observed if isinstance(observed, (list, tuple)) else [observed]
    if len(items) != count:
        raise InputError(f"observed: {len(items)} observation series for {count} decks: give one per deck")
    out = []
    for item in items:
        days = observed_days(item)
        if not days:
            raise InputError("observed: no observed day")
        out.append(days)
    return out


def _holdout_split(days, holdout):
    """The observed days of each deck split into (fitted, withheld) lists by
    `holdout`: every k-th day withheld (an int k, counted in each deck), all
    but every k-th ({"keep_every": k}), the days of a (start, end) date range,
    or a whole deck of a joint fit ({"season": i}, from 0)."""
    if holdout is None:
        return days, None
    if isinstance(holdout, (int, np.integer)) and not isinstance(holdout, bool):
        if holdout < 2:
            raise InputError(f"holdout: expected every k-th day withheld with k of 2 or more, found {holdout}")
        k = int(holdout)
        return ([[d for n, d in enumerate(deck) if n % k != k - 1] for deck in days],
                [[d for n, d in enumerate(deck) if n % k == k - 1] for deck in days])
    if isinstance(holdout, dict) and set(holdout) == {"keep_every"}:
        k = holdout["keep_every"]
        if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 2:
            raise InputError(f"holdout: keep_every: expected an integer of 2 or more, found {k!r}")
        k = int(k)
        return ([[d for n, d in enumerate(deck) if n % k == 0] for deck in days],
                [[d for n, d in enumerate(deck) if n % k != 0] for deck in days])
    if isinstance(holdout, dict) and set(holdout) == {"season"}:
        i = holdout["season"]
        if len(days) < 2:
            raise InputError("holdout: season: a whole season is withheld from a joint fit of 2 decks or more")
        if isinstance(i, bool) or not isinstance(i, (int, np.integer)) or not 0 <= i < len(days):
            raise InputError(f"holdout: season: expected a deck from 0 to {len(days) - 1}, found {i!r}")
        return ([deck if n != i else [] for n, deck in enumerate(days)],
                [deck if n == i else [] for n, deck in enumerate(days)])
    if isinstance(holdout, (tuple, list)) and len(holdout) == 2:
        start, stop = holdout_dates(holdout)
        inside = lambda d: start.normalize() <= pd.Timestamp(d[0], d[1], d[2]) <= stop  # noqa: E731
        return ([[d for d in deck if not inside(d)] for deck in days], [[d for d in deck if inside(d)] for deck in days])
    raise InputError(f"holdout: expected k (every k-th day withheld), {{'keep_every': k}}, (start, end) dates or "
                     f"{{'season': i}}, found {holdout!r}")


def _pooled(decks, days, names, values_rows, threads, client, conserve_mass, accept_units=False):
    """(RMSE, bias, days) of each row of values over the decks' days that are
    not empty: the decks as given and as calibrated, on the same days."""
    kept = [(d, o) for d, o in zip(decks, days) if o]
    if not kept:
        return [(float("nan"), float("nan"), 0) for _ in values_rows]
    objective = _Objective([d for d, _ in kept], [o for _, o in kept], names, threads, client, conserve_mass,
                           accept_units=accept_units)
    _, tables = objective.scores(np.asarray(values_rows, dtype=np.float64))
    return [pooled_scores([t.iloc[i] for t in tables]) for i in range(len(values_rows))]


def _evaluation(decks, fitted, withheld, names, initial_values, values, threads, client, conserve_mass,
                accept_units=False):
    """The in-sample and held-out rows of a calibration with a holdout."""
    rows = {}
    for label, days in (("in_sample", fitted), ("held_out", withheld)):
        with _as_input_error():
            (r0, b0, n), (r1, b1, _) = _pooled(decks, days, names, [initial_values, [values[k] for k in names]],
                                                threads, client, conserve_mass, accept_units)
        rows[label] = {"days": n, "initial_rmse_mm": r0, "rmse_mm": r1, "initial_bias_mm": b0, "bias_mm": b1}
    return pd.DataFrame(rows).T.astype({"days": int})


def calibrate(
    deck,
    observed,
    free,
    *,
    holdout=None,
    seed=0,
    maxiter=60,
    popsize=15,
    threads=None,
    client=None,
    conserve_mass=False,
    accept_units=False,
    tol=0.001,
    mutation=(0.5, 1.0),
    recombination=0.7,
    progress=None,
) -> Calibration:
    """Fits the `free` values (``{"snowDensity": (200, 550), ...}``, names as
    in a members file) of `deck` to `observed` daily snow water equivalent
    (m; a Series indexed by date or an observation file) by differential
    evolution, every generation one ensemble (locally on `threads`, or on the
    Dask cluster of `client`). `deck` and `observed` may be lists of the same
    length: the objective is then the RMSE over all their compared days
    together. The same seed gives the same result.

    Parameters
    ----------
    deck : Deck, path, or a list of them
        The deck(s) whose values are fitted.
    observed : Series, path, or a list of them
        Daily observed SWE (m) indexed by date, or observation files; one per deck.
    free : dict
        Name -> (low, high) bounds of each value to fit, in the value's unit
        (``snowDensity`` kg/m3, thresholds C, ...).
    seed, maxiter, popsize, tol, mutation, recombination
        Of ``scipy.optimize.differential_evolution`` (``maxiter`` generations
        after the initial population of ``popsize`` x free values members).
    threads : int, optional
        Threads of each local ensemble (default every core).
    client : dask.distributed.Client, optional
        Runs each generation on its cluster instead.
    conserve_mass : bool
        Every run as with ``--conserve-mass``.
    accept_units : bool
        Every run as with ``--accept-units`` (:func:`pointsnow.run`'s
        `accept_units`): fit a forcing wrong in most records as it is.
        Without it such a forcing is refused before the fit, with the
        :class:`InputError` of :func:`pointsnow.run` naming the unit that
        explains it.
    holdout : int, dict or (date, date), optional
        Observed days withheld from the fit and scored after it (in
        ``evaluation``, beside the in-sample score), as :func:`pointsnow.assimilate`
        takes them: every k-th day of each deck for an int k, all but every
        k-th for ``{"keep_every": k}``, the days of a (start, end) date range,
        or the whole deck i (from 0) of a joint fit for ``{"season": i}``.
    progress : bool, optional
        A progress bar of the generations with the best RMSE so far
        (default: when standard error is a terminal).

    Returns
    -------
    Calibration
        ``values``, ``rmse_mm``, ``bias_mm``, ``runs``, ``history``, ``deck``, ...

    Raises
    ------
    InputError
        Unknown names, bounds that are not a range, observations that cannot be used; a deck that
        :func:`pointsnow.run` refuses before its first step (a forcing wrong in most records).
    pointsnow.Interrupted
        On Ctrl-C: ``partial`` is the Calibration of the best values of the
        generations that finished, with their ``history`` (None before the
        first generation finished); ``converged`` is False.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> observed = swe.groupby(swe.index.normalize()).last()  # daily SWE (m)
    >>> fit = pointsnow.calibrate(deck, observed, {"rainThreshold": (0, 4)}, seed=0, maxiter=5, popsize=5,
    ...                           progress=False)
    >>> round(fit.values["rainThreshold"], 1), fit.rmse_mm < 1.0, fit.initial["rmse_mm"] > 20
    (2.0, True, True)
    """
    from scipy.optimize import differential_evolution

    started = time.perf_counter()
    all_decks = [as_deck(d) for d in (deck if isinstance(deck, (list, tuple)) else [deck])]
    all_days = _observed_list(observed, len(all_decks))
    names, bounds = _free_bounds(free)
    _check_shared_days(all_decks, all_days)
    for d in all_decks:
        # What every member of the deck would fail on is refused before the fit, as pointsnow.run refuses it.
        _check_run_start(d, conserve_mass, accept_units)
    fitted, withheld = _holdout_split(all_days, holdout)
    if withheld is not None:
        if not any(withheld):
            raise InputError(f"holdout: {holdout!r} withholds no observed day")
        if not any(fitted):
            raise InputError(f"holdout: {holdout!r} withholds every observed day: none is left to fit to")
    # The fit: the decks with days left to fit to.
    decks = [d for d, o in zip(all_decks, fitted) if o]
    days = [o for o in fitted if o]
    bar = ProgressBar(progress, total=maxiter + 1, unit="generation", desc="calibration")
    objective = _Objective(decks, days, names, threads, client, conserve_mass, bar, accept_units)
    as_list = isinstance(deck, (list, tuple))
    start_tables = None
    initial = {}
    try:
        # The decks as given: their values of the free names, run once.
        start_values = np.array([[float(decks[0].value(name)) for name in names]])
        with _as_input_error():
            _, start_tables = objective.scores(start_values)
        initial_rmse, initial_bias, _ = pooled_scores([t.iloc[0] for t in start_tables])
        initial = {"values": dict(zip(names, start_values[0])), "rmse_mm": initial_rmse, "bias_mm": initial_bias}
        objective.runs = 0

        with np.errstate(invalid="ignore"), _as_input_error():
            result = differential_evolution(
                objective,
                bounds,
                seed=seed,
                maxiter=maxiter,
                popsize=popsize,
                tol=tol,
                mutation=mutation,
                recombination=recombination,
                polish=False,
                init="latinhypercube",
                updating="deferred",
                vectorized=True,
            )
        values = {name: _float32_value(name, v) for name, v in zip(names, result.x)}
        _warn_near_bounds(values, names, bounds)
        with _as_input_error():
            _, best_tables = objective.scores(np.array([[values[n] for n in names]]))
        objective.runs -= len(decks)
        bar.finish()
    except KeyboardInterrupt as error:
        partial = None
        if objective.best_solution is not None and start_tables is not None:
            values = {name: _float32_value(name, v) for name, v in zip(names, objective.best_solution)}
            partial = _calibration(
                decks, as_list, values, objective, objective.best_rows, start_tables, initial, started,
                converged=False, message=f"interrupted after {len(objective.history)} generations",
            )
        raise Interrupted(
            f"calibration interrupted after {len(objective.history)} generations: the best so far is in partial",
            partial=partial,
        ) from error
    finally:
        bar.close()
    calibration = _calibration(
        decks, as_list, values, objective, [t.iloc[0] for t in best_tables], start_tables, initial, started,
        converged=bool(result.success), message=str(result.message),
    )
    if withheld is not None:
        calibration.evaluation = _evaluation(all_decks, fitted, withheld, names, list(start_values[0]), values,
                                             threads, client, conserve_mass, accept_units)
        calibration.deck = ([d.replace(**values) for d in all_decks] if as_list else calibration.deck)
        calibration.seconds = time.perf_counter() - started
    return calibration


def _calibration(decks, as_list, values, objective, rows, start_tables, initial, started, *, converged, message):
    """The Calibration of `values`, whose summary row of each deck is in `rows`."""
    best_decks = [d.replace(**values) for d in decks]
    rmse, bias, _ = pooled_scores(rows)
    seasons = pd.DataFrame(
        {
            "deck": [d.files.get("control", f"deck {i + 1}") for i, d in enumerate(decks)],
            "days_compared": [int(r["days_compared"]) if r["status"] == "ok" else 0 for r in rows],
            "rmse_mm": [float(r["swe_rmse_mm"]) for r in rows],
            "bias_mm": [float(r["swe_bias_mm"]) for r in rows],
            "initial_rmse_mm": [float(t.iloc[0]["swe_rmse_mm"]) for t in start_tables],
            "initial_bias_mm": [float(t.iloc[0]["swe_bias_mm"]) for t in start_tables],
        }
    )
    history = pd.DataFrame(objective.history, columns=["generation", "best_rmse_mm"])
    return Calibration(
        values=values,
        rmse_mm=rmse,
        bias_mm=bias,
        runs=objective.runs,
        history=history,
        deck=best_decks if as_list else best_decks[0],
        initial=initial,
        seasons=seasons,
        seconds=time.perf_counter() - started,
        converged=converged,
        message=message,
        observed=list(objective.observed),
    )


def score(deck, observed, *, conserve_mass=False, accept_units=False):
    """The RMSE and bias of decks against their observations, together: the
    held-out check of a calibration (score it on seasons it did not see).

    Parameters
    ----------
    deck : Deck, path, or a list of them
        The deck(s) to run.
    observed : Series, path, or a list of them
        Daily observed SWE (m) indexed by date, or observation files; one per deck.
    conserve_mass : bool
        Every run as with ``--conserve-mass``.
    accept_units : bool
        Every run as with ``--accept-units`` (without it a forcing wrong in
        most records fails its run: a NaN RMSE).

    Returns
    -------
    (float, float, int)
        RMSE (mm), bias (mm) and days compared, over all the decks' compared
        days (NaN RMSE when a run failed or compared no day).

    Raises
    ------
    InputError
        As many observation series as decks are needed; observations that
        cannot be used.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]  # a twin: the truth is 2 C
    >>> observed = swe.groupby(swe.index.normalize()).last()  # daily SWE (m)
    >>> rmse_mm, bias_mm, days = pointsnow.calibrate_score(deck, observed)
    >>> round(rmse_mm, 2), round(bias_mm, 2), days
    (29.22, 24.58, 274)
    """
    decks = [as_deck(d) for d in (deck if isinstance(deck, (list, tuple)) else [deck])]
    days = _observed_list(observed, len(decks))
    rows = [
        run_ensemble(
            d, pd.DataFrame({"member": ["base"]}), threads=1, observed=o, conserve_mass=conserve_mass, progress=False,
            accept_units=accept_units,
        ).iloc[0]
        for d, o in zip(decks, days)
    ]
    return pooled_scores(rows)


def _check_run_start(deck, conserve_mass, accept_units):
    """The InputError pointsnow.run raises before the first step of the deck's run, if any."""
    source_file, skipped, lines = deck._record_source()
    _core.check_run_start(deck.inputs(conserve_mass), deck._records(), source_file or "forcing", skipped, lines,
                          accept_units=bool(accept_units))


def _parse_free(texts):
    free = {}
    for text in texts:
        name, _, bounds = text.partition("=")
        low, sep, high = bounds.partition(":")
        if not name or not sep:
            raise InputError(f"option --free: expected NAME=LOW:HIGH, found \"{text}\"")
        try:
            # The bounds by the number grammar of the input files.
            free[name.strip()] = (_core.read_double(low), _core.read_double(high))
        except InputError:
            raise InputError(f"option --free: expected NAME=LOW:HIGH with numbers, found \"{text}\"") from None
    return free


def _parse_holdout(text, keep_every, pairs):
    """The holdout of the command line: --holdout K, START:END or season:N
    (N from 1), or --keep-every K."""
    if text is not None and keep_every is not None:
        raise InputError("--holdout and --keep-every: give one of them")
    if keep_every is not None:
        return {"keep_every": keep_every}
    if text is None:
        return None
    first, sep, second = text.partition(":")
    try:
        if not sep:
            return int(_core.read_integer(text))
        if first == "season":
            n = int(_core.read_integer(second))
            if not 1 <= n <= pairs:
                raise InputError(f"option --holdout: season:N: expected N from 1 to {pairs}, found {n}")
            return {"season": n - 1}
        return (pd.Timestamp(first), pd.Timestamp(second))
    except (ValueError, TypeError) as error:
        if isinstance(error, InputError) and "season:N" in str(error):
            raise
        raise InputError(f"option --holdout: expected K, START:END (YYYY-MM-DD) or season:N, found \"{text}\"") \
            from None


def _check_output(option, path, protected, folder=False):
    """Refuses (OutputError) an output that is an input, or that cannot be written."""
    for source in protected:
        if os.path.exists(path) and os.path.exists(source) and os.path.samefile(path, source):
            raise OutputError(f'{option} "{path}" is the input file "{source}": refusing to overwrite an input')
    if not folder and os.path.isdir(path):
        raise OutputError(f'{option} "{path}": it is a folder')
    if folder and os.path.exists(path) and not os.path.isdir(path):
        raise OutputError(f'{option} "{path}": it is a file, not a folder')
    parent = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(parent):
        parent = os.path.dirname(parent)
    if not os.access(parent, os.W_OK):
        raise OutputError(f'{option} "{path}": the folder "{parent}" cannot be written into')


def calibrate_command(args):
    """Runs ``python3 -m pointsnow calibrate CONTROL OBS [CONTROL OBS ...] --free NAME=LOW:HIGH ...``:
    prints the values found and the scores, writes ``--write-params`` and
    ``--write-deck``.

    Parameters
    ----------
    args : argparse.Namespace
        The subcommand's options (``pairs``, ``free``, ``seed``, ``maxiter``,
        ``popsize``, ``threads``, ``scheduler``, ``conserve_mass``, ``accept_units``,
        ``write_params``, ``write_deck``, ``progress``).

    Returns
    -------
    None

    Raises
    ------
    InputError, OutputError
        Inputs that cannot be used, outputs that cannot be written (checked
        before the fit).

    Examples
    --------
    >>> from pointsnow.__main__ import main
    >>> _ = open("obs.txt", "w").write("2022 1 15 0.30\\n2022 2 15 0.45\\n2022 3 15 0.60\\n")
    >>> main(["calibrate", "examples/alpine_meadow/control.dat", "obs.txt", "--free", "rainThreshold=0:4",
    ...       "--maxiter", "2", "--popsize", "4"])  # doctest: +ELLIPSIS
    rainThreshold = ...
    0
    """
    from ._deck import read_deck

    pairs = list(args.pairs)
    if len(pairs) % 2:
        raise InputError("give the control files and observation files in pairs: CONTROL OBS [CONTROL OBS ...]")
    controls, observations = pairs[0::2], pairs[1::2]
    decks = [read_deck(c) for c in controls]
    # The outputs are checked before the fit, not found unwritable after it.
    protected = [p for d in decks for role, p in d.files.items() if role != "output" and p]
    protected += [os.fspath(o) for o in observations]
    for option, target in (("--write-params", args.write_params), ("--write-deck", args.write_deck)):
        if target:
            _check_output(option, os.fspath(target), protected, folder=option == "--write-deck")
    client = None
    if args.scheduler:
        from distributed import Client

        client = Client(args.scheduler)
    holdout = _parse_holdout(getattr(args, "holdout", None), getattr(args, "keep_every", None), len(decks))
    result = calibrate(
        decks if len(decks) > 1 else decks[0],
        observations if len(decks) > 1 else observations[0],
        _parse_free(args.free),
        holdout=holdout,
        seed=args.seed,
        maxiter=args.maxiter,
        popsize=args.popsize,
        threads=args.threads,
        client=client,
        conserve_mass=args.conserve_mass,
        accept_units=getattr(args, "accept_units", False),
        progress=getattr(args, "progress", None),
    )
    for name, value in result.values.items():
        print(f"{name} = {value:.9g}")
    for row in result.seasons.itertuples():
        print(f"{row.deck}: RMSE {row.initial_rmse_mm:.2f} -> {row.rmse_mm:.2f} mm, bias {row.initial_bias_mm:.2f} -> "
              f"{row.bias_mm:.2f} mm over {row.days_compared} days")
    print(f"together: RMSE {result.initial['rmse_mm']:.2f} -> {result.rmse_mm:.2f} mm; {result.runs} runs, "
          f"{len(result.history) - 1} generations, {result.seconds:.1f} s")
    if result.evaluation is not None:
        for label, row in result.evaluation.iterrows():
            print(f"{label.replace('_', ' ')}: RMSE {row['initial_rmse_mm']:.2f} -> {row['rmse_mm']:.2f} mm, bias "
                  f"{row['initial_bias_mm']:.2f} -> {row['bias_mm']:.2f} mm over {int(row['days'])} days")
    else:
        print("A fit to these seasons is not a validation: check the values on seasons the fit did not see.")
    calibrated = result.deck if isinstance(result.deck, list) else [result.deck]
    protected = [p for d in decks for role, p in d.files.items() if role != "output"]
    if args.write_params:
        _core.write_files([(os.fspath(args.write_params), calibrated[0].texts()["param"])], protected)
        print(f"wrote {args.write_params}")
    if args.write_deck:
        calibrated[0].write(args.write_deck)
        print(f"wrote the calibrated deck into {args.write_deck}")
