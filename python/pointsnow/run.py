"""Runs of a deck: the model in C++ with the interpreter lock released."""

from __future__ import annotations

import os
import tempfile

import numpy as np
import pandas as pd

from . import _core
from ._tables import FORCING_NAMES, OUTPUT_COLUMNS, OUTPUT_HEADERS
from ._times import clock_index
from .deck import Deck
from .errors import InputError, ModelStopped, OutputError
from .state import State


class Run:
    """A finished run of a deck.

    ``output``: DataFrame of the 67 values of every step (float32), columns
    named as coltab's header line (``"SWE(m)"``, ``"Ta(C)"``, ...), indexed by
    the end time of each step; the same bits as ``pointsnow``'s output file.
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
        """Writes :meth:`to_xarray` to a NetCDF file, through a temporary file
        beside it and a rename: a failure (a full disk) leaves the file that
        was there as it was, and raises :class:`OutputError`. An input file of
        the deck is never overwritten."""
        path = os.fspath(path)
        refuse_inputs(path, self.deck)
        dataset = self.to_xarray()
        write_through_temporary(path, lambda partial: dataset.to_netcdf(partial, **kwargs))

    def __repr__(self):
        return f"Run({len(self.output)} steps, mass balance error {self.mass_balance_error} m)"


def refuse_inputs(path, deck):
    """Refuses (OutputError) to write `path` when it is one of the deck's input files."""
    for role, source in deck.files.items():
        if role != "output" and source and os.path.exists(path) and os.path.exists(source):
            if os.path.samefile(path, source):
                raise OutputError(f'cannot write "{path}": it is the input file "{source}", which is never overwritten')


def write_through_temporary(path, write):
    """Calls write(partial) for a temporary file beside `path`, then renames it
    to `path`; on any failure the temporary is removed and OutputError raised."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        handle, partial = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".partial", dir=folder)
        os.close(handle)
    except OSError as error:
        raise OutputError(f'cannot write "{path}": {error.strerror or error}') from None
    try:
        write(partial)
        os.replace(partial, path)
    except BaseException as error:
        try:
            os.remove(partial)
        except OSError:
            pass
        if isinstance(error, Exception) and not isinstance(error, OutputError):
            raise OutputError(f'cannot write "{path}": {error}') from None
        raise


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
    raise InputError("start_state: expected a State or the path of a state file")


def run(deck: Deck, conserve_mass: bool = False, start_state=None) -> Run:
    """Runs the deck as ``pointsnow [--conserve-mass] [--start-state]`` runs it.

    From the header's start and initial state, or, with `start_state` (a
    :class:`State` or a state file), continuing from it with the deck's records
    as the steps after the saved one. Raises :class:`InputError` for what
    ``pointsnow`` refuses and :class:`ModelStopped` when the model stops the
    run, with ``pointsnow``'s message; both carry the output and console lines
    of the steps run before.
    """
    if not isinstance(deck, Deck):
        raise InputError("run: expected a Deck (see read_deck)")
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
    result = _core.run(
        deck._inputs(conserve_mass),
        records,
        _start_state_text(start_state),
        not reading_error,
        source_file,
        skipped,
        lines,
    )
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
    state = State(result["state"])
    state._inputs = tuple(path for role, path in deck.files.items() if role != "output" and path)
    return Run(deck, output, console, np.float32(result["mass_balance_error"]), state, conserve_mass)
