"""Runs of a deck: the model in C++ with the interpreter lock released."""

from __future__ import annotations

import os
import warnings

import numpy as np
import pandas as pd

from . import _core
from ._tables import FORCING_FIELDS, FORCING_NAMES, OUTPUT_COLUMNS, OUTPUT_HEADERS, OUTPUT_NAMES
from ._times import clock_index
from ._deck import Deck
from ._depth import snow_depth
from ._errors import InputError, ModelStopped, OutputError, SeldomValueWarning
from ._interrupt import call_interruptibly
from ._state import State


class RunResult:
    """A finished run of a deck: what :func:`run` returns (the C++ library's
    run object steps a run; this is its result).

    ``output``: DataFrame of the 67 values of every step (float32), columns
    named as coltab's header line (``"SWE(m)"``, ``"Ta(C)"``, ...), indexed by
    the end time of each step; the same bits as ``pointsnow``'s output file.
    The names are the header's, and a unit in a name is not always the
    value's: ``"E(m)"`` and ``"int(m)"`` are rates in m/hr, ``"ieff(m/hr)"``
    a fraction (every column's unit: :meth:`to_xarray`, docs/running.md).
    ``console``: the console lines as ``pointsnow`` prints them (each begins
    with a blank). ``mass_balance_error``: the final mass-balance error (m).
    ``state``: the saved state after the last step. ``values``: ``output``
    under names that are Python identifiers, with the units as attributes.

    :meth:`plot` draws it, :meth:`to_xarray` and :meth:`to_netcdf` give it
    with every column's unit; a notebook shows its key values.

    Parameters
    ----------
    deck : Deck
        The deck run.
    output : pandas.DataFrame
        As above.
    console : list of str
        As above.
    mass_balance_error : float
        m.
    state : State
        After the last step.
    conserve_mass : bool
        Whether it ran with ``--conserve-mass``.

    Attributes
    ----------
    deck, output, console, mass_balance_error, state, conserve_mass
        As given.

    Examples
    --------
    >>> import pointsnow
    >>> result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
    >>> result
    RunResult(6552 steps, mass balance error -9.499490261077881e-07 m)
    >>> print(result.output["SWE(m)"].max(), result.console[-1])
    0.7313571  TOTAL MASS BALANCE ERROR = -9.49949e-07
    >>> result.plot().savefig("season.png")
    """

    def __init__(self, deck, output, console, mass_balance_error, state, conserve_mass):
        self.deck = deck
        self.output = output
        self.console = console
        self.mass_balance_error = mass_balance_error
        self.state = state
        self.conserve_mass = conserve_mass

    @property
    def depth(self) -> pd.Series:
        """Snow depth (m) at the end of each step as the model derives it:
        ``SWE / (snowDensity / 1000)`` in float32 (see :func:`pointsnow.snow_depth`).

        Returns
        -------
        pandas.Series
            float32, named ``depth``, with the index of ``output``.

        Examples
        --------
        >>> import pointsnow
        >>> result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
        >>> print(result.depth.max())  # 0.7313571 m of SWE at 450 kg/m3
        1.6252381
        """
        return snow_depth(self.output["SWE(m)"], self.deck.params["snowDensity"])

    @property
    def values(self) -> pd.DataFrame:
        """``output`` under the names of :meth:`to_xarray`'s variables, which
        are Python identifiers (``SWE``, ``Ta``, ``dMdt``, ``intercept``, ...;
        ``year``, ``month``, ``day``, ``hour`` for the clock): the same float32
        values and index, each column's unit (as :meth:`to_xarray` spells it)
        in ``attrs["units"]`` and its meaning in ``attrs["long_names"]``:
        ``result.values["SWE"]`` is ``result.output["SWE(m)"]``, and
        ``result.values.attrs["units"]["SWE"]`` is ``"m"``. ``output`` keeps
        coltab's header, the output file's own text.

        Returns
        -------
        pandas.DataFrame
            A copy, renamed.

        Examples
        --------
        >>> import pointsnow
        >>> result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
        >>> result.values.attrs["units"]["SWE"], result.values["SWE"].equals(result.output["SWE(m)"])
        ('m', True)
        """
        from . import _cf as cf

        frame = self.output.rename(columns=dict(zip(OUTPUT_HEADERS, OUTPUT_NAMES)))  # a copy: output stays as it is
        frame.attrs["units"] = {name: cf.udunits(unit) for _, name, unit, _ in OUTPUT_COLUMNS}
        frame.attrs["long_names"] = {name: long_name for _, name, _, long_name in OUTPUT_COLUMNS}
        return frame

    def to_xarray(self, output_units="model"):
        """A CF Dataset: one variable per output column after the date and
        hour (NetCDF-valid names, units UDUNITS reads, ``standard_name`` where
        CF has one, ``long_name``, ``cell_methods``), the snow ``depth``, the
        site's latitude as the coordinate ``lat``, ``Conventions = "CF-1.8"``
        and a ``history`` with the inputs' checksums. The values of a step
        (rates, means: ``Melt``, ``Ta``, ...) lie on ``time``, the middle of
        the step, with bounds ``time_bnds`` (so a day's mean holds the steps
        of that day); the states at the end of a step (``SWE``, ``depth``,
        ...: :data:`pointsnow._cf.STATE_COLUMNS`) on ``time_end``.

        Parameters
        ----------
        output_units : str
            ``"model"`` (the model's units and bits) or ``"si"`` (water in
            kg m-2 and kg m-2 s-1, K, W m-2).

        Returns
        -------
        xarray.Dataset
            The same float32 values as ``output``.

        Examples
        --------
        >>> import pointsnow
        >>> result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
        >>> dataset = result.to_xarray()
        >>> dataset["SWE"].attrs["standard_name"], dataset.attrs["Conventions"]
        ('lwe_thickness_of_surface_snow_amount', 'CF-1.8')
        >>> dataset["Melt"].attrs["cell_methods"], dataset["SWE"].attrs["cell_methods"]
        ('time: mean', 'time_end: point')
        """
        return output_dataset(self.output, self.deck, output_units)

    def to_netcdf(self, path, *, compression=None, output_units="model", **kwargs):
        """Writes :meth:`to_xarray` to a NetCDF file, through ``<path>.partial``
        and a rename, under the lock ``<path>.lock``: a failure (a full disk)
        leaves the file that was there as it was. An input file of the deck,
        a folder, a device, a pipe or a dangling symbolic link is never
        replaced (a link to a file writes that file); a second writer of the
        same file is refused.

        Parameters
        ----------
        path : str or path
            The NetCDF file.
        compression : int, optional
            zlib level 1 to 9 of every variable (default: none).
        output_units : str
            ``"model"`` or ``"si"`` (see :meth:`to_xarray`).
        **kwargs
            Passed to ``xarray.Dataset.to_netcdf`` (``format=``, ``encoding=``, ...).

        Returns
        -------
        None

        Raises
        ------
        OutputError
            The file cannot be written, or it is one of the deck's inputs.

        Examples
        --------
        >>> import pointsnow
        >>> result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
        >>> result.to_netcdf("meadow.nc")
        >>> import xarray as xr
        >>> xr.open_dataset("meadow.nc")["SWE"].attrs["units"]
        'm'
        """
        from . import _outputs

        path = os.fspath(path)
        inputs, folders = _outputs.deck_files(self.deck)
        _outputs.claim(path, "the NetCDF file", "file", inputs, folders)  # refused before anything is made
        dataset = self.to_xarray(output_units)
        encoding = netcdf_encoding(dataset, compression)
        for name, more in kwargs.pop("encoding", {}).items():
            encoding[name] = {**encoding.get(name, {}), **more}
        _outputs.write_whole(path, lambda partial: dataset.to_netcdf(partial, encoding=encoding, **kwargs), "the NetCDF file",
                             inputs, folders, nbytes=dataset.nbytes, hdf5=True)

    def plot(self, observed=None, *, title=None, week=None):
        """A matplotlib figure of the run with the panels ``snowplot`` draws:
        snow water equivalent on the ground (with `observed`, a Series of
        daily SWE in m by date or an observation file, and the RMSE and bias
        against it), snow held in the canopy, air and snow surface
        temperature, cumulative precipitation, melt outflow and sublimation,
        and the energy terms of one week (`week`, its first day; default the
        week of most melt). Water in mm, energy in W/m2, dates on the axis.

        Parameters
        ----------
        observed : pandas.Series, str or path, optional
            Observed SWE (m) by day.
        title : str, optional
            The first line of the title (default: the control file).
        week : date-like, optional
            The first day of the energy panel's week.

        Returns
        -------
        matplotlib.figure.Figure
            Made without pyplot, so no display is needed.

        Raises
        ------
        ImportError
            matplotlib is not installed (Debian's ``python3-matplotlib``).

        Examples
        --------
        >>> import pointsnow
        >>> result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
        >>> figure = result.plot(week="2022-05-01")
        >>> figure.savefig("season.png", dpi=120)
        >>> len(figure.axes)
        5
        """
        from .plot import run_figure

        control = self.deck.files.get("control") if self.deck is not None else None
        figure, _ = run_figure(self.output, observed=observed, title=title or control, week=week)
        return figure

    def _repr_html_(self):
        from ._html import run_html

        return run_html(self)

    def __repr__(self):
        return f"RunResult({len(self.output)} steps, mass balance error {self.mass_balance_error} m)"



def write_through_temporary(path, write):
    """Calls write(partial) for the scratch file ``<path>.partial``, then
    renames it to `path`, under the lock ``<path>.lock``: the file is
    replaced whole or not at all, by one writer at a time, and never when it
    is a folder, a device or a pipe.

    Parameters
    ----------
    path : str
        The file to write.
    write : callable
        Takes the temporary file's path and writes it.

    Returns
    -------
    None

    Raises
    ------
    OutputError
        On any failure of `write` or of the rename (the temporary file is
        removed; what `path` held stays). A ``KeyboardInterrupt`` is raised
        as it is, after the removal.

    Examples
    --------
    >>> from pointsnow._run import write_through_temporary
    >>> write_through_temporary("note.txt", lambda partial: open(partial, "w").write("whole\\n"))
    >>> open("note.txt").read()
    'whole\\n'
    """
    from . import _outputs

    _outputs.write_whole(os.fspath(path), write)


def output_frame(rows, times=None):
    """The DataFrame of output records, as :attr:`RunResult.output`.

    Parameters
    ----------
    rows : array-like
        n x 67 float32 records, as the output file's lines.
    times : array-like of int, optional
        Nanoseconds since 1970 of the end of each step (default: from the
        records' year, month, day and hour).

    Returns
    -------
    pandas.DataFrame
        Columns named as coltab's header line, indexed by the end of each step.

    Examples
    --------
    >>> import pointsnow
    >>> from pointsnow._run import output_frame
    >>> output = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat")).output
    >>> output_frame(output.to_numpy()[:2]).index[1]
    Timestamp('2021-10-01 02:00:00')
    """
    rows = np.asarray(rows, dtype=np.float32)
    if times is not None:
        index = pd.DatetimeIndex(np.asarray(times, dtype=np.int64).view("datetime64[ns]"), name="time")
    else:
        index = clock_index(rows[:, 0], rows[:, 1], rows[:, 2], rows[:, 3])
    return pd.DataFrame(rows, columns=OUTPUT_HEADERS, index=index, copy=False)


def output_dataset(output, deck=None, output_units="model"):
    """The xarray Dataset of an output DataFrame (see :meth:`RunResult.to_xarray`).

    Parameters
    ----------
    output : pandas.DataFrame
        A run's output; indexed by time, or by step (then the dimension is
        ``step``).
    deck : Deck, optional
        The deck run: adds ``depth`` (m), the latitude ``lat`` and the
        checksums of its files to the ``history``, and gives the step's
        length (else the spacing of the index).
    output_units : str
        ``"model"`` (the model's units, its bits) or ``"si"`` (water in
        kg m-2 and kg m-2 s-1, K, W m-2).

    Returns
    -------
    xarray.Dataset
        Indexed by time: the values of a step (rates, means) on ``time``,
        the middle of the step, with ``time_bnds``; the states at the end of
        the step (SWE, ``depth``, ...; :data:`pointsnow._cf.STATE_COLUMNS`)
        on ``time_end``.

    Examples
    --------
    >>> import pointsnow
    >>> from pointsnow._run import output_dataset
    >>> output = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat")).output
    >>> "depth" in output_dataset(output), "depth" in output_dataset(output.reset_index(drop=True))
    (False, False)
    >>> output_dataset(output)["Melt"].dims, output_dataset(output)["SWE"].dims
    (('time',), ('time_end',))
    """
    import xarray as xr

    from . import _cf as cf
    from ._depth import snow_depth

    if output_units not in cf.OUTPUT_UNITS:
        raise InputError(f'output_units: "model" or "si", found {output_units!r}')
    index = output.index
    timed = isinstance(index, pd.DatetimeIndex)
    data_vars = {}

    def add(name, values, unit, long_name, attrs=None):
        attrs = dict(attrs or cf.output_attributes(name, unit, long_name, output_units))
        if output_units == "si":
            values = si_values(name, unit, values)
        if not timed:
            attrs.pop("cell_methods", None)  # steps without times are no CF time series
            dim = "step"
        else:
            dim = cf.END_TIME if cf.is_state(name) else cf.MID_TIME
        data_vars[name] = (dim, values, attrs)

    for header, name, unit, long_name in OUTPUT_COLUMNS:
        if name in ("year", "month", "day", "hour"):
            continue  # the time coordinates say when each step ends
        add(name, output[header].to_numpy(), unit, long_name)
    coords = {}
    if timed:
        dt = float(deck.header["dt"]) if deck is not None and deck.header.get("dt") else (
            float((index[1] - index[0]) / pd.Timedelta(hours=1)) if len(index) > 1 else 1.0)
        middle, bounds = cf.step_times(index.to_numpy(), dt)
        coords[cf.MID_TIME] = (cf.MID_TIME, middle, dict(cf.MID_TIME_ATTRIBUTES))
        coords[cf.END_TIME] = (cf.END_TIME, index.to_numpy(), dict(cf.END_TIME_ATTRIBUTES))
        data_vars[cf.TIME_BOUNDS] = ((cf.MID_TIME, "nv"), bounds, dict(cf.TIME_BOUNDS_ATTRIBUTES))
    else:
        coords["step"] = ("step", np.arange(len(output)), {"long_name": "step number"})
    history = cf.history_line("run", [])
    if deck is not None:
        density = deck.params["snowDensity"]
        add("depth", snow_depth(output["SWE(m)"].to_numpy(), density), "m",
            "snow depth from the snow water equivalent and the snow density")
        coords["lat"] = ((), np.float64(np.float32(deck.latitude)), {"standard_name": "latitude", "units": "degrees_north",
                                                                     "long_name": "latitude"})
        inputs = []
        for role in ("control", "param", "site", "transmission", "forcing"):
            path = deck.files.get(role)
            if path and os.path.isfile(path):
                inputs.append((os.path.basename(path), cf.file_checksum(path)))
        history = cf.history_line("run", inputs)
    dataset = xr.Dataset(data_vars, coords=coords)
    title = ("pointsnow output: one record per step; rates and means on the middle of the step (time, time_bnds), "
             "states at its end (time_end)")
    dataset.attrs.update(cf.global_attributes(title, history))
    if timed:
        for name in (cf.MID_TIME, cf.END_TIME, cf.TIME_BOUNDS):
            dataset[name].encoding.update(cf.TIME_ENCODING, _FillValue=None)
        # The states lie on time_end, which CDO takes for a vertical axis: a
        # latitude of one point named on them would be a grid CDO refuses
        # (xarray still gives them the scalar coordinate lat).
        for name, variable in dataset.data_vars.items():
            if cf.END_TIME in variable.dims or name == cf.TIME_BOUNDS:
                variable.encoding["coordinates"] = None
    return dataset


def si_values(name, unit, values):
    """An output variable's values (in the model's `unit`) in SI
    (intercomparison) units (:func:`pointsnow._cf.si_unit`), converted by
    UDUNITS-2 after water depths are made masses per area (1000 kg m-3).

    Parameters
    ----------
    name : str
        The variable's NetCDF name.
    unit : str
        Its unit as the model writes it.
    values : array-like
        Its values.

    Returns
    -------
    numpy.ndarray
        float32.

    Examples
    --------
    >>> from pointsnow._run import si_values
    >>> si_values("Qh", "kJ/m2/hr", [3.6]), si_values("Melt", "m/hr", [0.0036])
    (array([1.], dtype=float32), array([0.001], dtype=float32))
    """
    from . import _cf as cf, _units as units

    factor = cf.si_water_factor(name)
    source = cf.udunits(unit)
    data = np.asarray(values, dtype=np.float64)
    if factor != 1.0:
        data = data * factor
        source = "kg m-2" if source == "m" else "kg m-2 h-1"
    target = cf.si_unit(name, unit)
    if source != target:
        data = units.convert(data, source, target, name)
    return data.astype(np.float32)


def netcdf_encoding(dataset, compression=None):
    """The encoding that writes `dataset` with zlib at level `compression`
    (1 to 9; None: uncompressed, as the default of ``to_netcdf``).

    Parameters
    ----------
    dataset : xarray.Dataset
        The dataset to write.
    compression : int, optional
        The zlib level.

    Returns
    -------
    dict
        By variable name.

    Raises
    ------
    InputError
        A level that is not 1 to 9.

    Examples
    --------
    >>> import xarray as xr
    >>> from pointsnow._run import netcdf_encoding
    >>> netcdf_encoding(xr.Dataset({"a": ("x", [1.0])}), 4)
    {'a': {'zlib': True, 'complevel': 4}}
    """
    level = compression_level(compression)
    if level is None:
        return {}
    return {name: {"zlib": True, "complevel": level} for name in dataset.data_vars}


def compression_level(compression):
    """The zlib level of a `compression` option: None, or a whole number from 1 to 9.

    Parameters
    ----------
    compression : int or None
        The option.

    Returns
    -------
    int or None

    Raises
    ------
    InputError
        Anything else.

    Examples
    --------
    >>> from pointsnow._run import compression_level
    >>> compression_level(4), compression_level(None)
    (4, None)
    """
    if compression is None:
        return None
    if isinstance(compression, bool) or not isinstance(compression, (int, np.integer)) or not 1 <= int(compression) <= 9:
        raise InputError(f"compression: expected a zlib level from 1 to 9, or None, found {compression!r}")
    return int(compression)


def _start_state_text(start_state):
    if start_state is None:
        return None
    if isinstance(start_state, State):
        return start_state.text
    if isinstance(start_state, (str, os.PathLike)):
        return State.from_file(start_state).text
    raise InputError("start_state: expected a State or the path of a state file")


def run(deck: Deck, conserve_mass: bool = False, start_state=None, accept_units: bool = False) -> RunResult:
    """Runs the deck as ``pointsnow [--conserve-mass] [--start-state] [--accept-units]`` runs it.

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
    accept_units : bool
        As ``--accept-units``: run a forcing that is wrong in most records
        (as in another unit than the deck's: radiation in W/m2, precipitation
        in mm/hr) as it is. Without it such a forcing is an
        :class:`InputError` before the run, naming the unit that explains it.

    Returns
    -------
    RunResult
        ``output`` (67 float32 columns by the end time of each step),
        ``console``, ``mass_balance_error`` (m), ``state``.

    Raises
    ------
    InputError, ModelStopped, OutputError
        As above.
    pointsnow.Interrupted
        On Ctrl-C, within a record's time: a ``KeyboardInterrupt`` whose
        ``partial`` is the RunResult of the steps before it (output up to the last
        whole step, its state after that step: ``run(deck.with_forcing(rest),
        start_state=partial.state)`` continues it).

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> result = pointsnow.run(deck)
    >>> print(result.output["SWE(m)"].max())
    0.7313571
    """
    if not isinstance(deck, Deck):
        raise InputError("run: expected a Deck (see read_deck)")
    records = deck._records()
    source_file, skipped, lines = deck._record_source()
    # Records of the caller's frame (not the forcing file's lines) are named in messages by column, unit and row.
    table_units = None if source_file else _table_units_of(deck.forcing)
    finite = np.isfinite(records)
    if not finite.all():
        # The readers refuse what is not a finite number; so does a run of records in memory.
        row, item = (int(v) for v in np.argwhere(~finite)[0])
        when = deck.forcing.index[row]
        when = f"{when:%Y-%m-%d %H:%M}" if isinstance(when, pd.Timestamp) else f"step {when}"
        unit = (table_units or [""] * len(FORCING_FIELDS))[item] or FORCING_FIELDS[item][1]
        raise InputError(
            f"forcing column {FORCING_NAMES[item]} ({unit}), row {row + 1} ({when}): "
            f"expected a finite real number, found {records[row, item]}"
        )
    reading_error = deck.forcing_error if source_file else ""
    inputs = deck.inputs(conserve_mass)
    start = _start_state_text(start_state)

    def work(control):
        return _core.run(
            inputs, records, start, not reading_error, source_file or "forcing", skipped, lines, control=control,
            accept_units=bool(accept_units), table_units=table_units,
        )

    result = call_interruptibly(work, finish=lambda raw: _run_of(deck, raw, conserve_mass, ""))
    return _run_of(deck, result, conserve_mass, reading_error)


def _table_units_of(forcing):
    """Each record column's unit as the frame labels it (``forcing.attrs["units"]``, a dict by column; "" where
    it gives none), in the order of the record's columns: what messages about a row of the frame name."""
    units = getattr(forcing, "attrs", {}).get("units")
    if not isinstance(units, dict):
        return [""] * len(FORCING_NAMES)
    return [str(units[name]) if units.get(name) is not None else "" for name in FORCING_NAMES]


def _run_of(deck, result, conserve_mass, reading_error):
    """The RunResult of the extension's result, or the failure it reports."""
    output = output_frame(result["output"], result["times"])
    console = list(result["console"])
    for text in result.get("warnings", ()):
        warnings.warn(text, SeldomValueWarning, stacklevel=3)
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
    return RunResult(deck, output, console, np.float32(result["mass_balance_error"]), state, conserve_mass)
