"""Ensembles on a Dask cluster.

The deck, forcing included, goes to the workers once (``client.scatter``
with ``broadcast=True``); each task is a pure function of the deck and a
chunk of members that runs the chunk with the C++ runner on all its worker's
threads. A task whose worker dies runs again on another (``retries``), so
every member appears exactly once in the result, which equals the local
:func:`pointsnow.run_ensemble` value for value. No shared file system is
assumed: workers need only pointsnow installed.

    from dask.distributed import Client
    client = Client("tcp://scheduler-host:8786")
    summary = pointsnow.distributed.run_ensemble(client, deck, members)
"""

from __future__ import annotations

import math
import threading
import time

import pandas as pd

from ._shared import worker_threads
from ._deck import as_deck
from ._ensemble import finished_rows, join_summary_columns, members_table, observed_days, summary_frame
from ._errors import InputError

__all__ = ["run_ensemble", "submit_ensemble", "gather_ensemble"]

#: Times a task is run again after its worker is lost or it fails.
RETRIES = 4

# A chunk runs on every thread of its worker, so the chunks a worker holds run
# one after the other (not one per Dask thread, which would put nthreads^2
# model threads on nthreads cores).
_CHUNK_LOCK = threading.Lock()


def _run_chunk(deck, members, observed, conserve_mass, accept_units=False):
    """One task: the summary columns of a chunk of members (a MembersTable that
    keeps the lines of the whole table for messages), on the worker's threads."""
    from ._ensemble import summary_columns

    with _CHUNK_LOCK:
        return summary_columns(deck, members, threads=worker_threads(), observed=observed, conserve_mass=conserve_mass,
                               accept_units=accept_units)


def _worker_count(client):
    return max(1, len(client.scheduler_info().get("workers", {})))


def submit_ensemble(client, deck, members, *, chunk_size=None, observed=None, conserve_mass=False, accept_units=False):
    """Sends the ensemble to the cluster, in chunks of members, without
    waiting for it.

    Parameters
    ----------
    client : dask.distributed.Client
        The cluster's client.
    deck : Deck, path or distributed.Future
        The base deck, its control file, or a Future of a deck already
        scattered (to send it once for several ensembles).
    members, observed, conserve_mass, accept_units
        As for :func:`pointsnow.run_ensemble`.
    chunk_size : int, optional
        Members per task, from 1 (default: four tasks per worker).

    Returns
    -------
    list of distributed.Future
        One per chunk, in the members' order: each the summary columns of
        its members, as :func:`pointsnow.summary_columns` gives them.

    Raises
    ------
    InputError
        A members table that cannot be used (before any task is sent), a
        `chunk_size` below 1.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from dask.distributed import Client, LocalCluster
    >>> cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None)
    >>> client = Client(cluster)
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> members = pd.DataFrame({"member": ["a", "b", "c"], "snowDensity": [300, 400, 500]})
    >>> futures = pointsnow.distributed.submit_ensemble(client, deck, members, chunk_size=2)
    >>> len(futures)
    2
    >>> pointsnow.distributed.gather_ensemble(client, futures, progress=False)["member"].tolist()
    ['a', 'b', 'c']
    >>> client.close(); cluster.close()
    """
    from distributed import Future

    table = members_table(members)
    # Refused whole, before any member runs, as the program refuses a members file.
    table._check()
    if not isinstance(deck, Future):
        deck = client.scatter(as_deck(deck), broadcast=True, hash=False)
    days = observed_days(observed)
    if chunk_size is None:
        # Four chunks per worker: the workers stay busy to the end, a lost
        # worker costs a chunk, and a chunk holds members for all its threads.
        chunk_size = max(1, math.ceil(len(table) / (4 * _worker_count(client))))
    chunk_size = int(chunk_size)
    if chunk_size < 1:
        raise InputError("chunk_size: expected a number of members from 1")
    futures = []
    for start in range(0, max(len(table), 1), chunk_size):
        chunk = table.part(start, start + chunk_size)
        futures.append(client.submit(_run_chunk, deck, chunk, days, conserve_mass, bool(accept_units), retries=RETRIES,
                                     pure=False))
    return futures


def _joined(parts):
    return summary_frame(join_summary_columns(parts))


def gather_ensemble(client, futures, *, progress=False) -> pd.DataFrame:
    """The summary table of the futures :func:`submit_ensemble` returned, in
    the members' order (waits for every chunk; a chunk's failure is raised).

    On Ctrl-C the chunks not finished are cancelled and
    :class:`pointsnow.Interrupted` is raised, whose ``partial``
    holds the summary rows of the members of the finished chunks (a chunk
    running on a worker runs to its end there).

    Parameters
    ----------
    client : dask.distributed.Client
        The client the futures were submitted with.
    futures : list of distributed.Future
        As :func:`submit_ensemble` returned them.
    progress : bool or None
        A bar of the chunks done (None: when standard error is a terminal).

    Returns
    -------
    pandas.DataFrame
        The summary, one row per member, as :func:`pointsnow.run_ensemble`.

    Raises
    ------
    Exception
        The failure of a chunk (its worker's exception).
    pointsnow.Interrupted
        On Ctrl-C, with the rows of the finished chunks in ``partial``.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from dask.distributed import Client, LocalCluster
    >>> cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None)
    >>> client = Client(cluster)
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> members = pd.DataFrame({"member": ["a", "b", "c"], "snowDensity": [300, 400, 500]})
    >>> futures = pointsnow.distributed.submit_ensemble(client, deck, members)
    >>> summary = pointsnow.distributed.gather_ensemble(client, futures, progress=False)
    >>> summary["status"].tolist()
    ['ok', 'ok', 'ok']
    >>> client.close(); cluster.close()
    """
    from ._interrupt import POLL_SECONDS
    from ._progress import ProgressBar

    try:
        # Waiting here rather than in client.gather: Ctrl-C then finds the
        # client's own waits untouched.
        with ProgressBar(progress, total=len(futures), unit="chunk", desc="ensemble") as bar:
            while True:
                done = sum(f.done() for f in futures)
                bar.update_to(done)
                if done == len(futures):
                    break
                time.sleep(POLL_SECONDS)
    except KeyboardInterrupt as error:
        from ._interrupt import Interrupted

        finished = [f for f in futures if f.status == "finished"]
        unfinished = [f for f in futures if f.status != "finished"]
        if unfinished:
            client.cancel(unfinished)
        partial = None
        if finished:
            partial = finished_rows(_joined([f.result() for f in finished]))
        raise Interrupted(
            f"ensemble interrupted: {len(finished)} of {len(futures)} chunks finished (their rows are in partial)",
            partial=partial,
        ) from error
    return _joined(client.gather(futures))


def run_ensemble(
    client, deck, members, *, chunk_size=None, observed=None, conserve_mass=False, progress=None, accept_units=False
) -> pd.DataFrame:
    """Runs the ensemble on the cluster of `client` and returns the summary
    table of :func:`pointsnow.run_ensemble`, equal to it value for value.
    `chunk_size`: members per task (default: four tasks per worker; a task
    runs its members on all the threads of its worker). `progress`: a bar of
    the chunks done (default: when standard error is a terminal). On Ctrl-C:
    :class:`pointsnow.Interrupted` with the rows of the finished
    chunks in ``partial`` (see :func:`gather_ensemble`).

    Parameters
    ----------
    client : dask.distributed.Client
        The cluster's client.
    deck, members, observed, conserve_mass, accept_units
        As for :func:`pointsnow.run_ensemble`.
    chunk_size : int, optional
        Members per task, from 1.
    progress : bool, optional
        A bar of the chunks done (default: when standard error is a terminal).

    Returns
    -------
    DataFrame
        The summary, one row per member in the order of `members`.

    Raises
    ------
    InputError
        A members table that cannot be used, before any task is sent.
    pointsnow.Interrupted
        On Ctrl-C, with the rows of the finished chunks in ``partial``.

    Examples
    --------
    >>> import pandas as pd
    >>> import pointsnow
    >>> from dask.distributed import Client, LocalCluster
    >>> cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None)
    >>> client = Client(cluster)
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> members = pd.DataFrame({"member": ["a", "b", "c"], "snowDensity": [300, 400, 500]})
    >>> summary = pointsnow.distributed.run_ensemble(client, deck, members, progress=False)
    >>> summary.equals(pointsnow.run_ensemble(deck, members, progress=False))
    True
    >>> client.close(); cluster.close()
    """
    return gather_ensemble(
        client,
        submit_ensemble(client, deck, members, chunk_size=chunk_size, observed=observed, conserve_mass=conserve_mass,
                        accept_units=accept_units),
        progress=progress,
    )
