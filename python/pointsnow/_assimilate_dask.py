"""Assimilation with the members on a Dask cluster.

The members are split into one group per worker, each a Dask actor that
holds its members' runs in memory between observation times. At each
observation time the groups advance their members there and send back their
values of each kind of the segment (4 bytes per member, kind and step). The
client hands the segment to the engine's session
(``_core.AssimilationSession``, the C++ engine's methods segment by segment:
where each segment ends, the weights, resampling, bands, ESS, the smoother's
weights and the tempered smoother's stages), and, when the filter resamples,
sends each group the indices of the members it is to copy. A member's
carried state moves only when it is copied to a member on another worker, as
a ``_core.CarriedMember`` (the bytes of its numbers); the members' constants
cross as arrays. The local engine drives the same session with its one pool
of members, so ``assimilate(..., client=client)`` gives the numbers the local
run gives, bit for bit, for every method and every observation kind.

Ctrl-C while the client waits on the workers raises
:class:`pointsnow.Interrupted` at once: its ``partial`` holds the result up
to the last segment every member finished (what the client had reduced by
then), the actors are released, and a segment still running on a worker
runs to its end there.
"""

from __future__ import annotations

import numpy as np

from . import _core


class MemberGroupActor:
    """Members of one worker (a Dask actor): :func:`pointsnow.assimilate`
    with a ``client`` makes one per worker; the members' runs stay in its
    memory between observation times.

    Parameters
    ----------
    inputs, records
        The deck's inputs and forcing records, as the extension takes them.
    columns : list of str
        The members table's columns (``member``, the perturbations' series
        settings, the parameters), without the constants.
    cells : list of list of str
        Its rows, as text.
    population : (numpy.ndarray, numpy.ndarray, numpy.ndarray)
        The members of the pass (``AssimilationSession.population()``): the
        row of `cells` whose inputs each runs, its constants (members x
        values, float32) and its stream of draws.
    slots : list of int
        The members of `population` this group holds.
    seed : int
        The seed of the members' perturbation series and jitter.
    jitter : list of float
        The jitter's standard deviation of each perturbed value (its unit).
    kinds : list of int
        The kinds (rows of ``_core.assimilation_kinds``) each step gives.
    cover_scale_depth : float
        The scale depth (m) of the snow depletion curve.

    Examples
    --------
    >>> import numpy as np, pointsnow
    >>> from pointsnow import _core
    >>> from pointsnow._assimilate_dask import MemberGroupActor
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]  # no perturbation
    >>> constants = np.array([none, none], dtype=np.float32)
    >>> population = (np.array([0, 1]), constants, np.array([1, 2]))
    >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
    ...                          population, [0, 1], 0, [0.0] * len(none), [0, 1], 0.1)
    >>> values, failures, member_steps = group.advance(24)
    >>> values.shape, failures, member_steps  # swe and depth of 24 steps of 2 members
    ((2, 24, 2), {}, 48)
    """

    def __init__(self, inputs, records, columns, cells, population, slots, seed, jitter, kinds, cover_scale_depth):
        from ._shared import worker_threads

        self.group = _core.MemberGroup(inputs, records, columns, cells, population, slots, seed, jitter, kinds,
                                       cover_scale_depth, worker_threads() or 0)

    def advance(self, end):
        """Runs the members to the end of step `end` - 1.

        Parameters
        ----------
        end : int
            The step to stop before (from the group's position to the
            number of records).

        Returns
        -------
        (numpy.ndarray, dict, int)
            Their values of each kind at each step ([kind][step][member],
            float32, the kinds' units), the failures of the members whose
            runs ended ({member: why}) and the steps the group's members ran
            so far.

        Raises
        ------
        InputError
            A step outside the run.

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> group.advance(10)[0].shape  # the SWE of 10 steps of 2 members
        (1, 10, 2)
        """
        values = self.group.advance(end)
        failures = {i: why for i, why in enumerate(self.group.failures()) if why}
        return values, failures, int(self.group.member_steps())

    def predicted(self, steps, kinds):
        """apbs: the members run the season for their values at the
        observations (a tempering stage's copies).

        Parameters
        ----------
        steps, kinds : list of int
            Each observation's step and kind (a row of the kinds table).

        Returns
        -------
        (numpy.ndarray, list of str, int, list of (str, int))
            Each observation's value of its kind at its step
            ([observation][member], float32), why each member's run ended
            ("": it did not), the steps the members ran, their warnings.

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> values, failures, steps, _ = group.predicted([100, 200], [0, 0])
        >>> values.shape, failures
        ((2, 2), ['', ''])
        """
        values = self.group.predicted_at([int(s) for s in steps], [int(k) for k in kinds])
        return values, self.group.failures(), int(self.group.member_steps()), self.warnings()

    def carried(self, members):
        """What the members carry, to copy them to another worker.

        Parameters
        ----------
        members : iterable of int
            Members of the group, from 0.

        Returns
        -------
        list of pointsnow._core.CarriedMember
            One each: its saved state and where its perturbation series
            stands, which pickles as the bytes of their numbers.

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> carried = group.carried([1])[0]
        >>> carried.row, carried.failure
        (1, '')
        """
        return self.group.carried([int(i) for i in members])

    def resample(self, parents, arrivals, jittered, time):
        """Copies members within the group, takes those from other groups,
        jitters the copies.

        Parameters
        ----------
        parents : list of int
            For each member, the member of the group it becomes a copy of
            (itself to stay).
        arrivals : list of (int, pointsnow._core.CarriedMember)
            Members that become copies of members of other groups, with what
            those carry (:meth:`carried`).
        jittered : list of int
            Members whose perturbation constants are jittered.
        time : int
            The observation time (from 0), for the jitter's draws.

        Returns
        -------
        numpy.ndarray
            The members' perturbation constants (members x values) after it.

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> group.resample([0, 0], [], [1], 0).shape == (2, len(none))  # b becomes a jittered copy of a
        True
        """
        return self.group.resample([int(p) for p in parents], [(int(i), c) for i, c in arrivals],
                                   [int(i) for i in jittered], int(time))

    def warnings(self):
        """The warnings of the members' runs, once per quantity.

        Returns
        -------
        list of (str, int)
            The first member's text and how many members gave one like it.

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> group.warnings()
        []
        """
        return [(str(text), int(count)) for text, count in self.group.warnings()]

    def summary(self):
        """The members' perturbation constants, failures and the steps they ran.

        Returns
        -------
        (numpy.ndarray, list of str, int)
            Constants (members x values), why each member's run ended ("":
            it did not), steps run by the group's members together.

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> _ = group.advance(5)
        >>> group.summary()[1:]
        (['', ''], 10)
        """
        return self.group.perturbations(), self.group.failures(), self.group.member_steps()

    def start(self):
        """The members' perturbation constants at the start.

        Returns
        -------
        numpy.ndarray
            Constants (members x values).

        Examples
        --------
        >>> import numpy as np, pointsnow
        >>> from pointsnow import _core
        >>> from pointsnow._assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
        >>> population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([1, 2]))
        >>> group = MemberGroupActor(deck.inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "300"], ["b", ""]], population, [0, 1], 0, [0.0] * len(none), [0], 0.1)
        >>> group.start().shape == (2, len(none))  # two members, each perturbed value of the table
        True
        """
        return self.group.perturbations()


def _place(client, population, slots, setup, created):
    """The actors of the groups, one per worker, holding `slots` of
    `population` between them, and the members each holds ([start, stop) of
    `slots`); the actors' futures are appended to `created` as they are
    submitted (so that an interruption can release them). `setup`: (inputs,
    records, columns, cells, seed, jitter, kinds, cover_scale_depth)."""
    inputs, records, columns, cells, seed, jitter, kinds, cover_scale_depth = setup
    workers = list(client.scheduler_info().get("workers", {}))
    count = max(1, min(len(workers), len(slots)))
    bounds = np.linspace(0, len(slots), count + 1).astype(int)
    futures = []
    for g in range(count):
        part = [int(r) for r in slots[bounds[g]:bounds[g + 1]]]
        futures.append(client.submit(MemberGroupActor, inputs, records, columns, cells, population, part, int(seed),
                                     jitter, [int(k) for k in kinds], float(cover_scale_depth), actor=True,
                                     workers=[workers[g]] if workers else None, pure=False))
        created.append(futures[-1])
    actors = [f.result() for f in futures]
    return actors, [(int(bounds[g]), int(bounds[g + 1])) for g in range(count)]


def _pass(session, actors, bounds, on_segment=None):
    """One pass of the session over the season with the groups: each segment
    advanced on the workers, reduced by the session, resampled as it plans,
    then committed (what an interruption keeps); `on_segment` is called with
    the steps of each."""
    n = bounds[-1][1]
    perturbations = np.concatenate([call.result() for call in [a.start() for a in actors]])
    while not session.pass_done():
        position, end = session.position(), session.segment_end()
        advanced = [call.result() for call in [a.advance(end) for a in actors]]
        plan = _core.bands(session, np.concatenate([v for v, _, _ in advanced], axis=2))
        if plan is not None:
            assignment, is_copy, time = plan
            perturbations = _apply_resampling(actors, bounds, assignment, is_copy, time)
        failures = [""] * n
        for (start, _), (_, group_failures, _) in zip(bounds, advanced):
            for i, why in group_failures.items():
                failures[start + int(i)] = why
        session.commit(failures, perturbations, sum(steps for _, _, steps in advanced))
        if on_segment is not None:
            on_segment(end - position)
    parts = [a.summary().result() for a in actors]
    session.end_pass([f for _, fs, _ in parts for f in fs], np.concatenate([np.asarray(p) for p, _, _ in parts]),
                     sum(int(s) for _, _, s in parts), [a.warnings().result() for a in actors])


def _apply_resampling(actors, bounds, assignment, is_copy, time):
    """The groups' members become copies of their parents (`assignment`),
    those of another group's member through its carried state, and the
    further copies are jittered; the members' constants after it."""
    def owner(i):
        for g, (start, stop) in enumerate(bounds):
            if start <= i < stop:
                return g
        raise IndexError(i)

    # The states that move: parents copied to a member of another group, each fetched once.
    wanted = {}
    for i, parent in enumerate(assignment):
        if parent != i and owner(parent) != owner(i):
            wanted.setdefault(owner(parent), set()).add(parent)
    fetched = {}
    requests = {g: sorted(members) for g, members in wanted.items()}
    futures = {g: actors[g].carried([p - bounds[g][0] for p in members]) for g, members in requests.items()}
    for g, future in futures.items():
        for parent, carried in zip(requests[g], future.result()):
            fetched[parent] = carried
    calls = []
    for g, (start, stop) in enumerate(bounds):
        parents, arrivals, jittered = [], [], []
        for i in range(start, stop):
            parent = assignment[i]
            if parent != i and owner(parent) == g:
                parents.append(parent - start)
            else:
                parents.append(i - start)
                if parent != i:
                    arrivals.append((i - start, fetched[parent]))
            if is_copy[i]:
                jittered.append(i - start)
        calls.append(actors[g].resample(parents, arrivals, jittered, int(time)))
    return np.concatenate([np.asarray(call.result(), dtype=np.float32) for call in calls])


def client_assimilate(client, inputs, records, columns, cells, constants, steps, kinds, values, sds, method,
                      threshold, seed, jitter, open_loop, evaluation_steps, cover_scale_depth, progress=None):
    """The engine's result with the members on the workers of `client`; what
    :func:`pointsnow.assimilate` calls with a ``client``.

    Parameters
    ----------
    client : dask.distributed.Client
        The cluster's client: one group of members per worker.
    inputs, records, columns, cells
        The deck's inputs and records, and the members table without the
        perturbation constants (as ``_core.AssimilationSession`` takes them).
    constants : numpy.ndarray
        The members' perturbation constants (members x values, float32).
    steps, kinds, values, sds, method, threshold, seed, jitter, open_loop, evaluation_steps, cover_scale_depth
        As ``_core.assimilate`` takes them.
    progress : callable, optional
        Called with (steps done, steps of every pass) after each segment.

    Returns
    -------
    dict
        As ``_core.assimilate`` returns it: the bands, weights, ESS, members'
        constants and failures, the open loop's predictions, ...

    Raises
    ------
    pointsnow.Interrupted
        On Ctrl-C, at once: its ``partial`` is (raw, raw, member-steps) of the
        result up to the last segment every member finished, as the local
        engine's partial, or None when no posterior step had finished; the
        groups' actors are released.

    Examples
    --------
    >>> import pointsnow
    >>> from dask.distributed import Client, LocalCluster
    >>> cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None)
    >>> client = Client(cluster)
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]
    >>> observed = swe.groupby(swe.index.normalize()).last().iloc[60:200:7]
    >>> remote = pointsnow.assimilate(deck, observed, members=8, client=client, progress=False)
    >>> local = pointsnow.assimilate(deck, observed, members=8, progress=False)
    >>> remote.swe.equals(local.swe) and remote.members.equals(local.members)
    True
    >>> client.close(); cluster.close()
    """
    session = _core.AssimilationSession(inputs, records, columns, cells, np.asarray(constants, dtype=np.float32),
                                        steps, kinds, values, sds, method, float(threshold), int(seed), jitter,
                                        bool(open_loop), evaluation_steps, float(cover_scale_depth))
    setup = (inputs, records, columns, cells, seed, jitter, None, cover_scale_depth)
    created = []  # the futures of every actor made, released on Ctrl-C
    done = [0]  # steps of the passes, for the progress

    def on_segment(steps_run):
        done[0] += steps_run
        progress(done[0], session.total_steps())

    def run_copies(population):
        """apbs: a tempering stage's copies run the season on the workers."""
        kinds_of_copies = sorted(set(int(k) for k in kinds))
        actors, _ = _place(client, population, list(range(len(population[0]))),
                           setup[:6] + (kinds_of_copies, cover_scale_depth), created)
        try:
            parts = [call.result() for call in [a.predicted(steps, kinds) for a in actors]]
        finally:
            del actors
        if progress is not None:
            on_segment(len(records))
        return (np.concatenate([np.asarray(p, dtype=np.float32) for p, _, _, _ in parts], axis=1),
                [f for _, fs, _, _ in parts for f in fs], sum(s for _, _, s, _ in parts), [w for _, _, _, w in parts])

    try:
        while session.begin_pass():
            actors, bounds = _place(client, session.population(), session.rows(),
                                    setup[:6] + (session.pool_kinds(), cover_scale_depth), created)
            try:
                _pass(session, actors, bounds, on_segment if progress is not None else None)
            finally:
                del actors
            if session.tempering_due():
                session.temper(run_copies)
    except KeyboardInterrupt as error:
        from ._interrupt import Interrupted

        if created:
            client.cancel(created)
        session.interrupt()
        raw = session.result()
        raise Interrupted("interrupted (Ctrl-C): what finished before it is in this exception's partial attribute",
                          partial=(raw, raw, raw["member_steps"]) if raw["posterior_steps"] > 0 else None) from error
    return session.result()
