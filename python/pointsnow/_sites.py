"""Many sites at once: station networks and grids of points from CF NetCDF
(or Zarr, or an ``xarray.Dataset``) into CF NetCDF or Zarr.

Every site is the base deck with its own forcing and its own values: the
variables on the site dimensions named as the columns of a members file of
``pointsnow-ensemble`` (``snowDensity``, ``canopyCover``, ``param7``,
``slope``, ``aspect``, ``latitude`` or a variable of standard_name
``latitude``, ...). The sites run in chunks, each chunk on the C++ runner's
threads with the interpreter lock released; each chunk reads only its slice
of the forcing and writes only its slice of the output.

    summary = pointsnow.run_sites("stations.nc", "base/control.dat", "swe.nc")

The forcing variables are found by CF standard_name, then by the names of
the intercomparison files and of the model's own record, then by the
caller's ``variables`` map (a name the caller maps wins over both). Units are
converted with UDUNITS-2; a variable already in the model's unit and stored
as 4-byte floats passes through untouched, so a file in the model's units
gives exactly the bits of the text deck.

This module is the runner: it reads a chunk of sites (``_sites_forcing``),
runs it on the C++ runner's threads, and hands it to the writer of the
output (``_sites_writers``, laid out by ``_sites_layout``), which keeps the
restart's bookkeeping (``_sites_restart``); ``_sites_summary`` holds the
per-site summary.
"""

from __future__ import annotations

import contextlib
import functools
import os
import threading

import numpy as np
import pandas as pd

from . import _core, _outputs, _cf as cf
from ._names import check_keywords
# QUANTITIES, _SiteForcing and the writers are known by these names here too (pointsnow._sites.QUANTITIES).
from ._sites_forcing import (QUANTITIES, _library_lock, _quiet_hdf5_errors, _SiteForcing,  # noqa: F401
                             _small_chunk_cache, _suggest)
from ._sites_layout import _COLUMN_BY_NAME, _layout
from ._sites_restart import _InputDigests
from ._sites_summary import _STATUS, _days, finished_summary, read_summary
from ._sites_writers import _NetcdfWriter, _ZarrWriter, writer_class  # noqa: F401
from ._deck import Deck, read_deck
from ._depth import snow_depth
from ._errors import InputError
from ._interrupt import Interrupted

_CHUNKS_AT_ONCE = 2  # chunks the runner's threads have at once
# A forcing whose stored chunks reading the chunks of sites would read this
# many times over is first copied, chunk by chunk, into a scratch file.
_STAGE_AMPLIFICATION = 4.0
_WORKER_RUNNER = threading.Lock()  # one chunk at a time on the runner of a Dask worker process

#: Output variables by default: SWE, snow depth, surface temperature, melt outflow, canopy SWE, mass-balance error.
DEFAULT_OUTPUTS = ("SWE", "depth", "Ts", "Melt", "SWEc", "MassError")
_SWE_COLUMN = _COLUMN_BY_NAME["SWE"][0]


def _as_deck(base):
    if isinstance(base, Deck):
        return base
    if isinstance(base, (str, os.PathLike)):
        return read_deck(base)
    raise InputError("base: expected a Deck or the path of a control file")


def _output_choice(names):
    names = list(DEFAULT_OUTPUTS if names is None else names)
    known = set(_COLUMN_BY_NAME) | {"depth"}
    for name in names:
        if name not in known:
            raise InputError(f"output_variables: unknown variable {name}{_suggest(name, known)}")
    return names


def _refuse_output_over_inputs(output, forcing, deck, form="file"):
    """The checked output (``_core.Output``, not yet locked): an output that
    is an input (the same file or store by any spelling or link), lies inside
    the forcing's store, names a folder (but a store of ours, for a store), a
    device, a pipe or a link to nothing, or lies in a folder that does not
    exist is refused before anything runs."""
    inputs, folders = _outputs.deck_files(deck)
    if forcing.path:
        inputs.insert(0, ("the forcing", forcing.path))
    return _outputs.claim(output, "the output", form, inputs, folders)


class _Plan:
    """Everything a chunk needs, small enough to send to a Dask worker: the
    forcing's name (each worker opens it), the base deck's inputs, the choices."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def _run_chunk(plan, index, forcing=None):
    """Runs the chunk `index`: its forcing read from the file, the sites on
    every thread; returns (data, summary) for the output."""
    return _finish_chunk(plan, _prepare_chunk(plan, index, forcing))


def _prepare_chunk(plan, index, forcing=None):
    """What the runner needs for the chunk `index`, read from the forcing."""
    if forcing is None:
        _quiet_hdf5_errors()  # a task on a worker's thread opens the file
        with _small_chunk_cache():
            forcing = _SiteForcing(plan.forcing, plan.variables, solar_time=plan.solar_time, forcing_time=plan.forcing_time,
                                   max_gap=getattr(plan, "max_gap", None))
    chunk = forcing.chunks(plan.chunk_sites)[index]
    a, b = forcing.site_range(chunk)
    inputs = plan.inputs
    values = forcing.member_columns(chunk)
    site_pressure = np.float32(inputs["site"][1])
    if "airPressure" in forcing.values or "site2" in forcing.values:
        name = forcing.values.get("airPressure", forcing.values.get("site2"))
        pressure = forcing._site_values(name, chunk).astype(np.float64)
        site_pressure = np.where(np.isfinite(pressure), pressure, float(site_pressure))
    records, run, status, message, offsets, filled = forcing.read(chunk, site_pressure)
    dates, observed = forcing.observed(chunk)
    wanted = [c for c in plan.outputs if c != "depth"]
    column_numbers = [_COLUMN_BY_NAME[c][0] for c in wanted]
    if "depth" in plan.outputs and "SWE" not in wanted:
        column_numbers.append(_SWE_COLUMN)
    return dict(forcing=forcing, a=a, b=b, records=records, values=values, run=run, status=status,
                message=message, filled=filled, dates=dates, observed=observed, starts=forcing.site_starts(offsets), wanted=wanted,
                column_numbers=column_numbers)


@functools.lru_cache(maxsize=1)
def _malloc_trim():
    """glibc's malloc_trim, or None."""
    import ctypes

    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):  # pragma: no cover - not glibc
        return None
    trim.argtypes = [ctypes.c_size_t]
    return trim


_M_ARENA_MAX = -8  # mallopt's parameter of glibc's malloc.h
_HEAPS = 2  # heaps of the C library the threads of a process share, once a run of sites has begun


@functools.lru_cache(maxsize=1)
def _few_heaps():
    """Has glibc's malloc keep at most ``_HEAPS`` heaps (arenas) for every
    thread of the process from now on: the reader, the stager, the
    decompressing, converting and running threads would each get a heap of
    their own, and each heap keeps for its thread the largest chunk it held
    (a third of the peak of 1,500 stations). The run's speed does not move
    (3.04 against 3.01 s, the same 1,500 stations); it stays so for the
    process, once set (an allocator's choice, not a value of any result)."""
    import ctypes

    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # pragma: no cover - not glibc
        return False
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    return bool(mallopt(_M_ARENA_MAX, _HEAPS))


def _give_back_memory():
    """Hands the memory freed by a chunk back to the system: the chunks are
    read, converted and run on several threads, each with its own heap of
    the C library, which keeps what was freed in it for its thread."""
    trim = _malloc_trim()
    if trim is not None:
        trim(0)


def _threads(plan):
    """The runner's threads: the caller's choice, else those of the Dask
    worker the chunk runs on, else every core (0)."""
    if plan.threads:
        return int(plan.threads)
    if not getattr(plan, "on_cluster", False):
        return 0  # (asking Dask would import it, a third of a second, for nothing)
    from ._shared import worker_threads

    return worker_threads() or 0


def _finish_chunk(plan, prepared, control=None):
    """Runs the sites of a prepared chunk (the interpreter lock released) and
    returns (data, summary) for the output; None when `control` (a
    :class:`~pointsnow._core.WorkControl`) asked the run to stop, which
    ends the sites running at their next record."""
    p = prepared
    forcing, a, b, wanted, status, message, observed = (p["forcing"], p["a"], p["b"], p["wanted"], p["status"],
                                                        p["message"], p["observed"])
    # On a Dask worker, whose threads each take a task, one chunk at a time
    # runs on all of the worker's threads while the others read and write.
    with _WORKER_RUNNER if getattr(plan, "on_cluster", False) else contextlib.nullcontext():
        options = _core.SitesOptions()
        options.output_columns, options.threads = p["column_numbers"], _threads(plan)
        options.accept_units = getattr(plan, "accept_units", False)
        options.observed_dates, options.observed, options.starts = p["dates"], observed, p["starts"]
        result = _core.run_sites(plan.inputs, p.pop("records"), p["values"], p["run"], options, control=control)
    if control is not None and control.stop_requested:
        return None  # a chunk cut short is not written
    out = result.output  # variables x sites x steps
    shape = (forcing.steps, *((b - a) // forcing.shape[1], forcing.shape[1])) if forcing.grid else (forcing.steps, b - a)
    data = {}
    for v, name in enumerate(wanted):
        data[name] = np.ascontiguousarray(out[v].T).reshape(shape)
    if "depth" in plan.outputs:
        swe = out[len(wanted) if "SWE" not in wanted else wanted.index("SWE")]
        depth = np.empty_like(swe)
        for s in range(depth.shape[0]):  # the model's own derivation, per site
            depth[s] = snow_depth(swe[s], result.snow_density[s])
        data["depth"] = np.ascontiguousarray(depth.T).reshape(shape)
        del depth, swe
    if getattr(plan, "output_units", "model") == "si":
        from ._run import si_values

        for name in data:
            unit = "m" if name == "depth" else _COLUMN_BY_NAME[name][1]
            data[name] = si_values(name, unit, data[name])
    del out
    result.output = None
    statuses = [status[s] or result.status[s] for s in range(b - a)]
    messages = [message[s] or result.message[s] for s in range(b - a)]
    refused = result.refused_record
    for s in range(b - a):
        if refused[s] and statuses[s] == "failed":
            t = int(refused[s]) - 1
            messages[s] = f"forcing at {forcing.starts[t]:%Y-%m-%d %H:%M} (time {t + 1}), {result.message[s]}"
    site_shape = shape[1:]
    summary = {
        "status": np.array([_STATUS[s] for s in statuses], dtype=np.int8).reshape(site_shape),
        "message": np.array(messages, dtype=object).reshape(site_shape),
        "warning": np.array(_warnings(result.warning, p.get("filled")), dtype=object).reshape(site_shape),
        "steps": result.steps.astype(np.int32).reshape(site_shape),
        "peak_swe": result.peak_swe.reshape(site_shape),
        "peak_date": _days(result.peak_date).reshape(site_shape),
        "melt_out_date": _days(result.melt_out_date).reshape(site_shape),
        "final_mass_balance_error": result.mass_balance_error.reshape(site_shape),
    }
    if observed is not None:
        summary["days_compared"] = result.days_compared.astype(np.int32).reshape(site_shape)
        summary["swe_rmse"] = result.swe_rmse_mm.reshape(site_shape)
        summary["swe_bias"] = result.swe_bias_mm.reshape(site_shape)
    return data, summary


def _warnings(model, filled):
    """Each site's warnings: the model's, then the gaps of its forcing filled."""
    if not filled:
        return list(model)
    return ["; ".join(part for part in (m, f) if part) for m, f in zip(model, filled)]


def _write_task(plan, index, writer):
    """A Dask task: one chunk read from the file, run, and written by the
    output's `writer` on the worker (nothing passes through the client)."""
    data, summary = _run_chunk(plan, index)
    writer.write(index, plan.chunk_slices[index], data, summary)
    return index


class _SitesBar:
    """The package's progress bar, counting sites."""

    def __init__(self, total, progress):
        from ._progress import ProgressBar

        self.bar = ProgressBar(progress, total=total, unit="site", desc="pointsnow sites")
        self.done = 0

    def update(self, count):
        self.done += count
        self.bar.update_to(self.done)

    def close(self):
        self.bar.close()


def run_sites(forcing, base, output=None, variables=None, threads=None, client=None, **options):
    """Runs every site of `forcing` (a CF NetCDF file, a Zarr store or an
    ``xarray.Dataset`` with a time dimension and a station dimension or y, x)
    on the base deck `base` (a :class:`Deck` or a control file).

    Writes `output` (NetCDF, or Zarr when it ends in ``.zarr`` or
    ``output_format="zarr"``) and returns the per-site summary as a
    DataFrame; with no `output`, returns the whole result as an
    ``xarray.Dataset``. `output_variables`: output column names (``SWE``,
    ``Ts``, ...) and ``depth``; `chunk_sites` sites are read, run and written
    at a time; `threads` per chunk (default every core); with `client` (a
    ``dask.distributed.Client``) each chunk is a task that reads its part of
    the forcing and writes its region of a Zarr store (a NetCDF output is
    written by the caller as the chunks come back; `retries` per task).
    `variables` maps quantities (``Ta``, ``P``, ``RH``, ``QsiObs``, ...; see
    ``QUANTITIES``) to the file's names; `solar_time` runs each site on local
    solar time from its longitude; `forcing_time` says whether a time is the
    ``"start"`` or the ``"end"`` of its step (None: as the time's CF bounds
    say, else the start); `conserve_mass` and `accept_units` are pointsnow's
    ``--conserve-mass`` and ``--accept-units``; `progress` draws a bar (None: on a terminal);
    `restart` takes up the chunks an interrupted run wrote into
    ``<output>.partial`` (NetCDF or Zarr).

    Parameters
    ----------
    forcing : str, path or xarray.Dataset
        The sites' forcing: a time dimension and a station dimension (or y,
        x); per-site values on the site dimensions named as members-file
        columns (``snowDensity`` kg/m3, ``canopyCover``, ``slope`` and
        ``aspect`` degrees, latitude by standard_name, ...).
    base : Deck, str or path
        The base deck of every site, or its control file.
    output : str or path, optional
        The NetCDF file or Zarr store to write.
    variables : dict, optional
        Quantity -> the file's variable name.
    threads : int, optional
        Threads of each chunk (default: every core).
    client : dask.distributed.Client, optional
        Run the chunks on its cluster (needs `output` and a forcing file).
    **options
        ``output_variables`` (list of str), ``chunk_sites`` (int, default
        128), ``solar_time`` (bool), ``forcing_time`` (``"start"``,
        ``"end"`` or None: as the time's CF bounds say, else the start),
        ``conserve_mass`` (bool), ``progress`` (bool or None),
        ``output_format`` (``"netcdf"`` or ``"zarr"``), ``restart`` (bool),
        ``retries`` (int), ``max_gap`` (hours: gaps of missing forcing up to
        this long are filled, linear in time, with no precipitation, and
        counted in the site's warning; None, the default: a gap fails its
        site), ``output_units`` (``"model"``, the default, or
        ``"si"``: water in kg m-2 and kg m-2 s-1, K, W m-2),
        ``compression`` (a zlib level 1 to 9 of a NetCDF output; default
        none), ``accept_units`` (bool: every site as ``pointsnow
        --accept-units``, its forcing run as it is even where it is wrong
        in most records, as in another unit; default False: such a site
        fails with the unit that explains it).

    Returns
    -------
    pandas.DataFrame or xarray.Dataset
        With `output`: the per-site summary (as :func:`site_summary` reads
        it: ``station_id``, ``status``, ``message``, ``warning``, ``steps``,
        ``peak_swe`` m, ``peak_date``, ``melt_out_date``,
        ``final_mass_balance_error`` m); without: the whole result (the
        output variables over time and site, and the summary per site).

    Raises
    ------
    InputError
        Before anything runs: dims that do not match, units that cannot be
        converted, unknown names (with a suggestion), options out of range.
    OutputError
        An output that is an input, or in a folder that does not exist; an
        output or scratch file that cannot be written or removed.
    pointsnow.Interrupted
        On Ctrl-C: ``partial`` is the per-site summary of the chunks that
        finished (the output keeps them in ``<output>.partial``, and
        `restart` runs only the rest).

    Examples
    --------
    >>> import numpy as np, xarray as xr
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
    ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
    ...        for name, unit in units.items()}  # two stations of the deck's forcing
    >>> two["snowDensity"] = ("station", [450.0, 300.0])  # each with its own snow density (kg/m3)
    >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
    >>> summary = pointsnow.run_sites(stations, deck, "two.nc", progress=False)
    >>> summary[["status", "peak_swe"]]
            status  peak_swe
    station
    0           ok  0.731321
    1           ok  0.758543
    >>> result = pointsnow.run_sites(stations, deck, progress=False)  # in memory
    >>> result["SWE"].dims, result["Melt"].dims  # states at the end of each step, rates on its middle
    (('time_end', 'station'), ('time', 'station'))
    """
    check_keywords("run_sites", options, _run_sites)
    _few_heaps()
    with _small_chunk_cache():
        return _run_sites(forcing, base, output, variables, threads, client, **options)


def _run_sites(forcing, base, output=None, variables=None, threads=None, client=None, *, output_variables=None,
              chunk_sites=128, solar_time=False, forcing_time=None, conserve_mass=False, progress=None,
              output_format=None, restart=True, retries=3, max_gap=None, output_units="model", compression=None,
              accept_units=False):
    deck = _as_deck(base)
    outputs = _output_choice(output_variables)
    if isinstance(chunk_sites, bool) or not isinstance(chunk_sites, (int, np.integer)) or int(chunk_sites) < 1:
        raise InputError(f"chunk_sites: expected a number of sites from 1, found {chunk_sites!r}")
    chunk_sites = int(chunk_sites)
    if output_units not in cf.OUTPUT_UNITS:
        raise InputError(f'output_units: "model" or "si", found {output_units!r}')
    from ._run import compression_level

    compression = compression_level(compression)
    if threads is not None:
        if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 1 <= int(threads) <= 1024:
            raise InputError(f"threads: expected a number of threads from 1 to 1024, or None for every core, found {threads!r}")
    source = _SiteForcing(forcing, variables, solar_time=solar_time, forcing_time=forcing_time, dt=deck.header.get("dt"),
                          max_gap=max_gap)
    try:
        target = None
        if output is not None:
            output = os.fspath(output)
        kind = writer_class(output, output_format)
        if kind.FORM is not None:
            # Checked and locked before anything runs or is staged: one writer at a time.
            target = _refuse_output_over_inputs(output, source, deck, kind.FORM)
            target.lock()
        if client is not None and output is None:
            raise InputError("client: give an output file or store, into which the chunks on the cluster write")
        if client is not None and source.path is None:
            raise InputError("client: the forcing must be a file or store every worker can read, not a Dataset in memory")

        inputs = deck.inputs(conserve_mass)
        start = source.starts[0]
        header = dict(zip(["month", "day", "year", "hour", "dt"], inputs["header"][:5]))
        header.update(month=start.month, day=start.day, year=start.year,
                      hour=start.hour + start.minute / 60.0 + start.second / 3600.0, dt=source.dt)
        inputs["header"] = (header["month"], header["day"], header["year"], header["hour"], header["dt"],
                            *inputs["header"][5:10], 0, *inputs["header"][11:])
        slices = source.chunks(chunk_sites)
        plan = _Plan(forcing=source.path, variables=variables, solar_time=solar_time, forcing_time=forcing_time, max_gap=max_gap,
                     chunk_sites=chunk_sites, inputs=inputs, outputs=outputs, threads=threads, chunk_slices=slices,
                     output_units=output_units, compression=compression, accept_units=bool(accept_units))
        layout = _layout(source, plan, [], "observed_swe" in source.found)
        plan.layout = layout
        scratch = os.path.dirname(target.target) or "." if target is not None else None
        if client is None and source.path is not None and source.read_amplification(slices, ahead=True) >= _STAGE_AMPLIFICATION:
            source.stage(slices, scratch)
        if client is None:
            # The chunks are read here, in their order (see _write_sites);
            # from now on other calls of the NetCDF library take its lock.
            source.read_ahead(slices, scratch)

        plan.on_cluster = client is not None

        # The inputs' digests are read beside the run (hashing releases the
        # interpreter lock): they go into the history when the output is
        # closed, and into the scratch for a restart.
        digests = _InputDigests(source, deck)
        with _library_lock():
            writer = kind(target, layout, restart, digests)
        return _write_sites(source, plan, writer, client, retries, progress, digests)
    finally:
        if target is not None:
            target.release()
        # The file is closed here, on this thread: left to the garbage
        # collector it could be closed on any thread, inside another
        # thread's NetCDF call (the library is not thread-safe).
        source.close_stage()
        source.close()


def _write_sites(source, plan, writer, client, retries, progress, digests):
    """Runs the chunks `writer` (opened: see ``_sites_writers._Writer``) does
    not hold yet, hands each to it as it finishes, and closes it; on Ctrl-C
    or a failure aborts it, keeping what a restart takes up."""
    slices = plan.chunk_slices
    bar = _SitesBar(source.count, progress)
    done = writer.done_chunks()
    finished = []  # (first site, summary) of the chunks this call wrote, for an interruption

    def write_chunk(index, data, summary):
        # The reader thread, or a task on a worker thread of this process,
        # may be in the NetCDF library meanwhile: one call of it at a time.
        with _library_lock():
            writer.write(index, slices[index], data, summary)
        finished.append((source.site_range(slices[index])[0], summary))

    try:
        todo = [n for n in range(len(slices)) if n not in done]
        on_workers = writer.worker_writer() if client is not None else None
        if on_workers is not None:
            futures = client.map(_write_task, [plan] * len(todo), todo, [on_workers] * len(todo), pure=False,
                                 retries=retries)
            from dask.distributed import as_completed

            for future in as_completed(futures):
                index = future.result()
                a, b = source.site_range(slices[index])
                bar.update(b - a)
        elif client is not None:
            futures = client.map(_run_chunk, [plan] * len(todo), todo, pure=False, retries=retries)
            from dask.distributed import as_completed

            index_of = {f.key: n for f, n in zip(futures, todo)}
            for future in as_completed(futures):
                index = index_of[future.key]
                data, summary = future.result()
                write_chunk(index, data, summary)
                a, b = source.site_range(slices[index])
                bar.update(b - a)
        else:
            # A pipeline: while the runner's threads run two chunks (so that
            # the last sites of one overlap the first of the next), a reader
            # thread reads and converts the next (the library decompresses
            # the file's chunks with the interpreter lock released) and this
            # thread writes the one before. One chunk is read ahead, not
            # more: the memory is that of the chunks in flight.
            from collections import deque
            from concurrent.futures import ThreadPoolExecutor

            at_once = 1 if plan.threads == 1 else _CHUNKS_AT_ONCE  # one thread means one
            # On Ctrl-C the chunks running end at their next record, so that
            # the interruption is not kept waiting for whole chunks.
            control = _core.WorkControl()

            def read(index):
                _quiet_hdf5_errors()  # the reader thread's HDF5 error stack
                prepared = _prepare_chunk(plan, index, source)
                _give_back_memory()
                return prepared

            with ThreadPoolExecutor(1, thread_name_prefix="pointsnow-read") as reader, \
                    ThreadPoolExecutor(at_once, thread_name_prefix="pointsnow-sites") as runner:
                running = deque()

                def write_oldest():
                    done_index, future = running.popleft()
                    data, summary = future.result()
                    write_chunk(done_index, data, summary)
                    del data
                    _give_back_memory()
                    a, b = source.site_range(slices[done_index])
                    bar.update(b - a)

                ahead = None
                try:
                    ahead = reader.submit(read, todo[0]) if todo else None
                    for n, index in enumerate(todo):
                        # The next chunk is read while the runner has its chunks,
                        # and handed over as soon as one of them is done.
                        prepared = ahead.result()
                        ahead = None
                        while len(running) >= at_once:
                            write_oldest()
                        running.append((index, runner.submit(_finish_chunk, plan, prepared, control)))
                        del prepared
                        if n + 1 < len(todo):
                            ahead = reader.submit(read, todo[n + 1])
                    while running:
                        write_oldest()
                except BaseException:
                    control.request_stop()  # before the runner's threads are waited for, leaving the block
                    if ahead is not None:
                        ahead.cancel()
                    raise
    except KeyboardInterrupt as stop:
        source.stop_reading()  # no reader thread is in the NetCDF library any more
        kept = writer.abort()
        interrupted = Interrupted("interrupted", partial=finished_summary(finished))
        if kept:
            sites_kept = sum(b - a for a, b in (source.site_range(slices[n]) for n in kept))
            # The command's one line: what is kept, and how to go on.
            interrupted.kept = (f'{sites_kept} of {source.count} sites are kept in "{writer.scratch}"; '
                                "the same command runs the others")
        raise interrupted from stop
    except BaseException:
        source.stop_reading()
        writer.abort()
        raise
    finally:
        bar.close()
    source.stop_reading()
    return writer.close(cf.history_line("sites", digests.result()))


def site_summary(output) -> pd.DataFrame:
    """The per-site summary of a sites output (NetCDF or Zarr) as a DataFrame.

    Parameters
    ----------
    output : str or path
        A NetCDF file or Zarr store :func:`run_sites` wrote.

    Returns
    -------
    pandas.DataFrame
        One row per site: ``station_id`` (when the output has one),
        ``status`` (``ok``, ``stopped``, ``failed``, ...), ``message``,
        ``warning``, ``steps``, ``peak_swe`` (m), ``peak_date``,
        ``melt_out_date``, ``final_mass_balance_error`` (m) and, with
        observed SWE, the scores against it.

    Raises
    ------
    OSError, ValueError
        A file or store that cannot be read as a dataset.

    Examples
    --------
    >>> import numpy as np, xarray as xr
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> units = {"Ta": "degC", "P": "m h-1", "V": "m s-1", "RH": "1", "diurnalRange": "degC", "QsiObs": "kJ m-2 h-1",
    ...          "QnetOb": "kJ m-2 h-1", "QgObs": "kJ m-2 h-1", "QliObs": "kJ m-2 h-1"}
    >>> two = {name: (("time", "station"), np.stack([deck.forcing[name].to_numpy()] * 2, axis=1), {"units": unit})
    ...        for name, unit in units.items()}  # two stations of the deck's forcing
    >>> two["snowDensity"] = ("station", [450.0, 300.0])  # each with its own snow density (kg/m3)
    >>> stations = xr.Dataset(two, coords={"time": deck.forcing.index})
    >>> _ = pointsnow.run_sites(stations, deck, "two.nc", progress=False)
    >>> pointsnow.site_summary("two.nc")["peak_date"].dt.strftime("%Y-%m-%d").tolist()
    ['2022-04-15', '2022-04-18']
    """
    return read_summary(output)
