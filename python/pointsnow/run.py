"""Runs of a deck: the model in C++ with the interpreter lock released."""

from __future__ import annotations

import os

import numpy as np
import pandas as pd

from . import _core
from ._tables import FORCING_NAMES, OUTPUT_COLUMNS, OUTPUT_HEADERS
from ._times import clock_index
from .deck import Deck
from .errors import InputError, ModelStopped, OutputError
from .interrupt import call_interruptibly
from .state import State


class Run:
    """A finished run of a deck.

    ``output``: DataFrame of the 67 values of every step (float32), columns
    named as coltab's header line (``"SWE(m)"``, ``"Ta(C)"``, ...), indexed by
    the end time of each step; the same bits as ``pointsnow``'s output file.
    The names are the header's, and a unit in a name is not always the
    value's: ``"E(m)"`` and ``"int(m)"`` are rates in m/hr, ``"ieff(m/hr)"``
    a fraction (every column's unit: :meth:`to_xarray`, docs/running.md).
    ``console``: the console lines as ``pointsnow`` prints them (each begins
    with a blank). ``mass_balance_error``: the final mass-balance error (m).
    ``state``: the saved state after the last step.
    """

    def __init__(self, deck, output, console, mass_balance_error, state, conserve_mass):
        self.deck = deck
        self.output = output
        self.console = console
        self.mass_balance_error = mass_balance_error
        self.state = state
        self.conserve_mass = conserve_mass

    def to_xarray(self):
        """A Dataset with a ``time`` coordinate (end of each step) and one
        variable per output column under a NetCDF-valid name, with ``units``
        and ``long_name`` attributes."""
        return output_dataset(self.output)

    def to_netcdf(self, path, **kwargs):
        """Writes :meth:`to_xarray` to a NetCDF file."""
        path = os.fspath(path)
        inputs = [(f"the {role} file", source) for role, source in self.deck.files.items() if role != "output" and source]
        _core.refuse_outputs_over_inputs([("the NetCDF file", path)], inputs)
        self.to_xarray().to_netcdf(path, **kwargs)

    def plot(self, observed=None, *, title=None, week=None):
        """A matplotlib figure of the run with the panels ``snowplot`` draws:
        snow water equivalent on the ground (with `observed`, a Series of
        daily SWE in m by date or an observation file, and the RMSE and bias
        against it), snow held in the canopy, air and snow surface
        temperature, cumulative precipitation, melt outflow and sublimation,
        and the energy terms of one week (`week`, its first day; default the
        week of most melt). Water in mm, energy in W/m2, dates on the axis.

        Returns a :class:`matplotlib.figure.Figure` (made without pyplot):
        ``run.plot(observed).savefig("season.png", dpi=120)``."""
        from .plot import run_figure

        control = self.deck.files.get("control") if self.deck is not None else None
        figure, _ = run_figure(self.output, observed=observed, title=title or control, week=week)
        return figure

    def _repr_html_(self):
        from ._html import run_html

        return run_html(self)

    def __repr__(self):
        return f"Run({len(self.output)} steps, mass balance error {self.mass_balance_error} m)"


def output_frame(rows, times=None):
    """The DataFrame of an n x 67 float32 array of output records; `times`,
    nanoseconds since 1970 of the end of each step, when the extension gave them."""
    rows = np.asarray(rows, dtype=np.float32)
    if times is not None:
        index = pd.DatetimeIndex(np.asarray(times, dtype=np.int64).view("datetime64[ns]"), name="time")
    else:
        index = clock_index(rows[:, 0], rows[:, 1], rows[:, 2], rows[:, 3])
    return pd.DataFrame(rows, columns=OUTPUT_HEADERS, index=index, copy=False)


def output_dataset(output):
    """The xarray Dataset of an output DataFrame (see :meth:`Run.to_xarray`)."""
    import xarray as xr

    data_vars = {}
    for header, name, unit, long_name in OUTPUT_COLUMNS:
        data_vars[name] = ("time", output[header].to_numpy(), {"units": unit, "long_name": long_name})
    index = output.index
    coords = {"time": index.to_numpy()} if isinstance(index, pd.DatetimeIndex) else {"step": np.arange(len(output))}
    if "step" in coords:
        data_vars = {k: ("step",) + v[1:] for k, v in data_vars.items()}
    dataset = xr.Dataset(data_vars, coords=coords)
    dataset.attrs["title"] = "pointsnow output: one record per step, at the end of the step"
    return dataset


def _start_state_text(start_state):
    if start_state is None:
        return None
    if isinstance(start_state, State):
        return start_state.text
    if isinstance(start_state, (str, os.PathLike)):
        return State.from_file(start_state).text
    raise TypeError("start_state: expected a State or the path of a state file")


def run(deck: Deck, conserve_mass: bool = False, start_state=None) -> Run:
    """Runs the deck as ``pointsnow [--conserve-mass] [--start-state]`` runs it.

    From the header's start and initial state, or, with `start_state` (a
    :class:`State` or a state file), continuing from it with the deck's records
    as the steps after the saved one. Raises :class:`InputError` for what
    ``pointsnow`` refuses and :class:`ModelStopped` when the model stops the
    run, with ``pointsnow``'s message; both carry the output and console lines
    of the steps run before.

    Parameters
    ----------
    deck : Deck
        What to run (:func:`read_deck`, :meth:`Deck.replace`, ...).
    conserve_mass : bool
        As ``--conserve-mass``: count as water that can leave the ground snow
        only the rain that reaches the ground.
    start_state : State, str or path, optional
        A saved state (or state file) to continue from.

    Returns
    -------
    Run
        ``output`` (67 float32 columns by the end time of each step),
        ``console``, ``mass_balance_error`` (m), ``state``.

    Raises
    ------
    InputError, ModelStopped, OutputError
        As above.
    pointsnow.interrupt.Interrupted
        On Ctrl-C, within a record's time: a ``KeyboardInterrupt`` whose
        ``partial`` is the Run of the steps before it (output up to the last
        whole step, its state after that step: ``run(deck.with_forcing(rest),
        start_state=partial.state)`` continues it).

    Example
    -------
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> result = pointsnow.run(deck)
    >>> float(result.output["SWE(m)"].max())  # doctest: +SKIP
    0.7313571
    """
    if not isinstance(deck, Deck):
        raise TypeError("run: expected a Deck (see read_deck)")
    records = deck._records()
    finite = np.isfinite(records)
    if not finite.all():
        # The readers refuse what is not a finite number; so does a run of records in memory.
        row, item = (int(v) for v in np.argwhere(~finite)[0])
        name = deck.forcing.columns[item] if list(deck.forcing.columns) == FORCING_NAMES else FORCING_NAMES[item]
        raise InputError(
            f"forcing record {row + 1} ({deck.forcing.index[row]}), item {item + 1} ({name}): "
            f"expected a finite real number, found {records[row, item]}"
        )
    source_file, skipped, lines = deck._record_source()
    reading_error = deck.forcing_error if source_file else ""
    inputs = deck._inputs(conserve_mass)
    start = _start_state_text(start_state)

    def work(control):
        return _core.run(inputs, records, start, not reading_error, source_file, skipped, lines, control=control)

    result = call_interruptibly(work, finish=lambda raw: _run_of(deck, raw, conserve_mass, ""))
    return _run_of(deck, result, conserve_mass, reading_error)


def _run_of(deck, result, conserve_mass, reading_error):
    """The Run of the extension's result, or the failure it reports."""
    output = output_frame(result["output"], result["times"])
    console = list(result["console"])
    kind = result["error"]
    if kind == "stopped":
        raise ModelStopped(
            result["message"], reason=result["reason"], exit_status=result["status"], output=output, console=console
        )
    if kind == "input":
        raise InputError(result["message"], output=output, console=console)
    if kind == "output":
        raise OutputError(result["message"])
    if reading_error:
        raise InputError(reading_error, output=output, console=console)
    return Run(deck, output, console, np.float32(result["mass_balance_error"]), State(result["state"]), conserve_mass)
