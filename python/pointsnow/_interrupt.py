"""Ctrl-C in long calls: stop the C++ work at a record boundary and keep what finished.

While the model runs in C++ the interpreter cannot run its signal handler, so
a long call would hear Ctrl-C only when it ends. :func:`call_interruptibly`
runs the call on a worker thread (the C++ releases the interpreter lock)
while the calling thread waits in short slices, where Python's SIGINT
handler runs. On Ctrl-C it asks the C++ work to stop (a
:class:`WorkControl` flag the work looks at between records, or before each
ensemble member), waits for it to return what it finished, and raises
:class:`Interrupted`, a ``KeyboardInterrupt`` whose ``partial`` attribute
holds that.

Any long call can use it: pass the function a ``control=`` it hands to the
``_core`` call, and a ``finish`` that turns the raw result of an interrupted
call into what the user keeps::

    from pointsnow._interrupt import call_interruptibly

    result = call_interruptibly(lambda control: _core.run(..., control=control),
                                finish=lambda raw: make_partial_run(raw))

A loop of Python calls (members, steps, sites) catches ``KeyboardInterrupt``
(and :class:`Interrupted` from an inner call) and raises
``Interrupted(message, partial=what finished)`` from it.
"""

from __future__ import annotations

import atexit
import queue
import sys
import threading

from . import _core

#: How long the waiting thread sleeps between looks at the worker (s): the
#: delay before a signal's handler runs, and between updates of a progress bar.
POLL_SECONDS = 0.05

WorkControl = _core.WorkControl


class Interrupted(KeyboardInterrupt):
    """A ``KeyboardInterrupt`` (Ctrl-C, SIGINT) that ended a long call, with
    what finished before it in ``partial``: for :func:`pointsnow.run` the
    :class:`~pointsnow.RunResult` of the steps before the interruption (its output
    up to the last whole step and its state after it); for
    :func:`pointsnow.run_ensemble` the summary rows of the members that
    finished; for :func:`pointsnow.assimilate` the
    :class:`~pointsnow.Assimilation` up to the last step every
    member finished; for :func:`pointsnow.run_sites` the per-site summary
    of the chunks that finished; for :func:`pointsnow.calibrate` the best
    :class:`~pointsnow.Calibration` so far, with its history.

    ``except KeyboardInterrupt as stop: stop.partial`` keeps it.

    Parameters
    ----------
    message : str
        What was interrupted and what was kept.
    partial : object, optional
        What finished before the interruption (None: nothing had).

    Attributes
    ----------
    partial : object or None

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> try:
    ...     result = pointsnow.run(deck)
    ... except KeyboardInterrupt as stop:  # Ctrl-C while it runs
    ...     result = stop.partial  # the steps before it
    >>> len(result.output)
    6552
    """

    def __init__(self, message="interrupted", partial=None):
        super().__init__(message)
        self.partial = partial


class _Worker:
    """The thread that runs the work of the main thread's calls: one,
    started on first use and kept (a thread per call would add about 0.1 ms
    to each). A daemon, so that it never holds the interpreter open; at
    exit, work still running (after a second Ctrl-C, say) is asked to stop
    and waited for, rather than torn down inside the model."""

    def __init__(self):
        self._jobs = queue.SimpleQueue()
        self._thread = None
        self._running = []  # (control, ended) of the jobs handed over and not ended

    def run(self, job, control, ended):
        if self._thread is None or not self._thread.is_alive():
            self._thread = threading.Thread(target=self._serve, name="pointsnow-work", daemon=True)
            self._thread.start()
            atexit.register(self._stop_at_exit)
        self._running = [(c, e) for c, e in self._running if not e.is_set()] + [(control, ended)]
        self._jobs.put(job)

    def _serve(self):
        while True:
            self._jobs.get()()

    def _stop_at_exit(self):
        for control, ended in self._running:
            control.request_stop()
        for _, ended in self._running:
            ended.wait()


_WORKER = _Worker()


def is_main_thread():
    """Whether the calling thread is the one that receives signals (only
    there is a wait in slices needed).

    Returns
    -------
    bool

    Examples
    --------
    >>> from pointsnow._interrupt import is_main_thread
    >>> is_main_thread()
    True
    """
    return threading.current_thread() is threading.main_thread()


def call_interruptibly(work, *, finish=None, progress=None):
    """Runs ``work(control)`` and returns its result.

    Parameters
    ----------
    work : callable
        Takes a :class:`WorkControl` and passes it to the C++ call, which
        ends at its next record boundary once a stop is requested and
        returns what it finished (a normal return, not an exception).
    finish : callable, optional
        Turns the result of an interrupted call into the ``partial`` of the
        :class:`Interrupted` raised (default: the result itself).
    progress : callable, optional
        Called in the waiting thread with (done, total) of the control's
        counters about every 0.05 s and once at the end.

    Raises
    ------
    Interrupted
        On Ctrl-C (SIGINT) while the work runs: after it has returned. A
        second Ctrl-C while it finishes its record raises a plain
        ``KeyboardInterrupt`` at once, without ``partial``.

    From a thread other than the main one (which signals never reach) the
    work runs in the calling thread.

    Returns
    -------
    object
        What `work` returned.

    Raises
    ------
    BaseException
        What `work` raised, in the calling thread.

    Examples
    --------
    >>> from pointsnow._interrupt import call_interruptibly
    >>> call_interruptibly(lambda control: 6 * 7)
    42
    """
    control = WorkControl()
    if not is_main_thread():
        result = work(control)
        if progress is not None:
            progress(control.done, control.total)
        return result
    outcome = {}
    # The worker says it is done through an event (a thread join that a
    # signal interrupts can take a running thread for ended).
    ended = threading.Event()

    def job():
        try:
            outcome["result"] = work(control)
        except BaseException as error:  # handed to the waiting thread
            outcome["error"] = error
        finally:
            ended.set()

    interrupt = None
    try:
        _WORKER.run(job, control, ended)
        while not ended.wait(POLL_SECONDS):
            if progress is not None:
                progress(control.done, control.total)
    except KeyboardInterrupt as error:
        control.request_stop()
        interrupt = error
        ended.wait()  # the work ends at its next record boundary
    if progress is not None:
        progress(control.done, control.total)
    if "error" in outcome:
        raise outcome["error"]
    result = outcome.get("result")
    if interrupt is not None:
        partial = finish(result) if finish is not None else result
        raise Interrupted("interrupted (Ctrl-C): what finished before it is in this exception's partial attribute",
                          partial=partial) from interrupt
    return result


def progress_wanted(progress):
    """Whether to show a progress bar.

    Parameters
    ----------
    progress : bool or None
        True or False: that; None: when standard error is a terminal.

    Returns
    -------
    bool

    Examples
    --------
    >>> from pointsnow._interrupt import progress_wanted
    >>> progress_wanted(True), progress_wanted(False)
    (True, False)
    """
    if progress is None:
        stream = sys.stderr
        return bool(stream is not None and hasattr(stream, "isatty") and stream.isatty())
    return bool(progress)
