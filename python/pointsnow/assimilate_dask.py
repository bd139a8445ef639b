"""Assimilation with the members on a Dask cluster.

The members are split into one group per worker, each a Dask actor that
holds its members' runs in memory between observation times. At each
observation time the groups advance their members there and send back their
SWE of each step of the segment (4 bytes per member-step, from which the
client reduces the bands); the client updates the weights and, when the
filter resamples, sends each group the indices of the members it is to copy.
A member's carried state moves only when it is copied to a member on another
worker. The client drives the same C++ filter, bands and jitter as a local
run, so ``assimilate(..., client=client)`` gives the numbers the local run
gives, bit for bit.

Ctrl-C while the client waits on the workers raises
:class:`pointsnow.Interrupted` at once: its ``partial`` holds the result up
to the last segment every member finished (what the client had reduced by
then), the actors are released, and a segment still running on a worker
runs to its end there.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np

from . import _core

#: Steps a segment holds at most, as in the local engine.
SEGMENT_STEPS = 256
#: pbs: members whose weight is below this fraction of the largest leave the posterior's second pass.
NEGLIGIBLE_WEIGHT = 1e-12
COLLAPSE_SIZE = 1.05


class MemberGroupActor:
    """Members of one worker (a Dask actor): :func:`pointsnow.assimilate`
    with a ``client`` makes one per worker; the members' runs stay in its
    memory between observation times.

    Parameters
    ----------
    inputs, records
        The deck's inputs and forcing records, as the extension takes them.
    columns : list of str
        The members table's columns (``member``, the perturbation constants,
        the parameters).
    cells : list of list of str
        Its rows, as text.
    rows : list of int
        The rows of `cells` this group holds.
    seed : int
        The seed of the members' perturbation series and jitter.
    jitter : list of float
        The jitter's standard deviation of each perturbed value (its unit).

    Examples
    --------
    >>> import pointsnow
    >>> from pointsnow.assimilate_dask import MemberGroupActor
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
    ...                          [0, 1], 0, [0.0] * 5)
    >>> swe, failures, member_steps = group.advance(24)
    >>> swe.shape, failures, member_steps
    ((24, 2), {}, 48)
    """

    def __init__(self, inputs, records, columns, cells, rows, seed, jitter):
        from ._shared import worker_threads

        self.group = _core.MemberGroup(inputs, records, "members", columns, cells, rows, seed, jitter,
                                       worker_threads() or 0)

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
            Their SWE of each step ([step][member], m, float32), the failures
            of the members whose runs ended ({member: why}) and the steps the
            group's members ran so far.

        Raises
        ------
        InputError
            A step outside the run.

        Examples
        --------
        >>> import pointsnow
        >>> from pointsnow.assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
        ...                          [0, 1], 0, [0.0] * 5)
        >>> group.advance(10)[0].shape
        (10, 2)
        """
        swe = self.group.advance(end)
        failures = {i: why for i, why in enumerate(self.group.failures()) if why}
        return swe, failures, int(self.group.member_steps())

    def carried(self, members):
        """What the members carry, to copy them to another worker.

        Parameters
        ----------
        members : iterable of int
            Members of the group, from 0.

        Returns
        -------
        list of tuple
            Each (row, state text or None, perturbation series, failure).

        Examples
        --------
        >>> import pointsnow
        >>> from pointsnow.assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
        ...                          [0, 1], 0, [0.0] * 5)
        >>> row, state, series, failure = group.carried([1])[0]
        >>> row, failure
        (1, '')
        """
        return [self.group.carried(int(i)) for i in members]

    def resample(self, parents, arrivals, jittered, time):
        """Copies members within the group, takes those from other groups,
        jitters the copies.

        Parameters
        ----------
        parents : list of int
            For each member, the member of the group it becomes a copy of
            (itself to stay).
        arrivals : list of (int, tuple)
            Members that become copies of members of other groups, with what
            those carry (:meth:`carried`).
        jittered : list of int
            Members whose perturbation constants are jittered.
        time : int
            The observation time (from 0), for the jitter's draws.

        Returns
        -------
        (numpy.ndarray, numpy.ndarray)
            The members' perturbation constants (members x values) and snow
            densities (kg/m3) after it.

        Examples
        --------
        >>> import pointsnow
        >>> from pointsnow.assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
        ...                          [0, 1], 0, [0.0] * 5)
        >>> constants, densities = group.resample([0, 0], [], [1], 0)  # b becomes a jittered copy of a
        >>> densities
        array([300., 300.], dtype=float32)
        """
        self.group.copy_from(parents)
        for member, carried in arrivals:
            self.group.becomes(int(member), carried)
        for member in jittered:
            self.group.jitter(int(member), int(time))
        return self.group.perturbations(), self.group.densities()

    def warnings(self):
        """The warnings of the members' runs, once per quantity.

        Returns
        -------
        list of (str, int)
            The first member's text and how many members gave one like it.

        Examples
        --------
        >>> import pointsnow
        >>> from pointsnow.assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"],
        ...                          [["a", "800"], ["b", "850"]], [0, 1], 0, [0.0] * 5)
        >>> [count for _, count in group.warnings()]  # snowDensity seldom in both: one warning
        [2]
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
        >>> import pointsnow
        >>> from pointsnow.assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
        ...                          [0, 1], 0, [0.0] * 5)
        >>> _ = group.advance(5)
        >>> group.summary()[1:]
        (['', ''], 10)
        """
        return self.group.perturbations(), self.group.failures(), self.group.member_steps()

    def start(self):
        """The members' perturbation constants and snow densities at the start.

        Returns
        -------
        (numpy.ndarray, numpy.ndarray)
            Constants (members x values) and densities (kg/m3).

        Examples
        --------
        >>> import pointsnow
        >>> from pointsnow.assimilate_dask import MemberGroupActor
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> group = MemberGroupActor(deck._inputs(), deck._records(), ["member", "snowDensity"], [["a", "300"], ["b", ""]],
        ...                          [0, 1], 0, [0.0] * 5)
        >>> group.start()[0].shape  # two members, five perturbed values
        (2, 5)
        """
        return self.group.perturbations(), self.group.densities()


def _groups(client, inputs, records, columns, cells, rows, seed, jitter, created):
    """The actors of the groups, one per worker, and the members each holds
    ([start, stop) of `rows`); the actors' futures are appended to `created`
    as they are submitted (so that an interruption can release them)."""
    workers = list(client.scheduler_info().get("workers", {}))
    count = max(1, min(len(workers), len(rows)))
    bounds = np.linspace(0, len(rows), count + 1).astype(int)
    futures = []
    for g in range(count):
        part = [int(r) for r in rows[bounds[g]:bounds[g + 1]]]
        futures.append(client.submit(MemberGroupActor, inputs, records, columns, cells, part, int(seed), jitter,
                                     actor=True, workers=[workers[g]] if workers else None, pure=False))
        created.append(futures[-1])
    actors = [f.result() for f in futures]
    return actors, [(int(bounds[g]), int(bounds[g + 1])) for g in range(count)]


def _joined(parts):
    """The perturbation constants (members x values) and snow densities
    (kg/m3) of every group's members, from each group's (constants, densities)."""
    return (np.concatenate([np.asarray(p) for p, _ in parts]),
            np.concatenate([np.asarray(d) for _, d in parts]).astype(np.float32))


class _Segment(NamedTuple):
    """What a pass had finished at the end of a whole segment."""

    steps: int  # steps from the start whose bands hold values
    member_steps: int  # steps the members ran up to there
    failures: list  # why each member's run ended ("" when it did not)
    perturbations: np.ndarray  # the members' constants there (members x values)
    report: dict | None  # the filter's report there (pf)


class _Finished:
    """What a pass has finished: its bands (arrays valid up to ``at.steps``)
    and, in `at`, the end of its last whole segment, replaced in one store
    so that the partial of an interruption is never made of a segment half
    reduced or half resampled."""

    def __init__(self):
        self.bands = None  # (swe, depth), each [step][mean, p05, p25, p50, p75, p95] (m)
        self.at = None  # a _Segment


def _pass(actors, bounds, total, observations, evaluation_steps, weights, filter_, want_predicted, finished=None,
          on_segment=None):
    """One pass over the season with the groups (see the engine's pass);
    `finished` (a :class:`_Finished`) follows the segments done, and
    `on_segment` is called with the steps of each."""
    n = bounds[-1][1]
    finished = _Finished() if finished is None else finished
    by_step = {}
    for k, (kind, step, value, sd) in enumerate(observations):
        by_step.setdefault(step, []).append(k)
    steps = sorted(by_step)
    swe = np.empty((total, 6))
    depth = np.empty((total, 6))
    e = len(evaluation_steps)
    snapshot = {"swe": np.full((e, n), np.nan, dtype=np.float32), "depth": np.full((e, n), np.nan, dtype=np.float32),
                "weights": np.zeros((e, n))}
    predicted = np.full((len(observations), n), np.nan, dtype=np.float32) if want_predicted else None
    perturbations, densities = _joined([call.result() for call in [a.start() for a in actors]])
    finished.bands = (swe, depth)
    finished.at = _Segment(0, 0, [""] * n, perturbations, filter_.report() if filter_ is not None else None)
    position, time, ptr = 0, 0, 0
    while position < total:
        end = min(total, position + SEGMENT_STEPS)
        while ptr < len(steps) and steps[ptr] < position:
            ptr += 1
        at_observation = ptr < len(steps) and steps[ptr] < end
        if at_observation:
            end = steps[ptr] + 1
        advanced = [call.result() for call in [a.advance(end) for a in actors]]
        buffer = np.concatenate([b for b, _, _ in advanced], axis=1)
        last = np.ascontiguousarray(buffer[-1])
        if at_observation and predicted is not None:
            for k in by_step[steps[ptr]]:  # the model's value of the observed kind, as the engine derives it
                predicted[k] = _core.modelled_values(0 if observations[k][0] == "swe" else 1, last, densities)
        updated = weights
        resample = False
        if at_observation and filter_ is not None:
            here = [(0 if observations[k][0] == "swe" else 1, observations[k][1], observations[k][2],
                     observations[k][3]) for k in by_step[steps[ptr]]]
            resample = filter_.update(last, densities, here, steps[ptr])
            updated = filter_.weights()
        if end - position > 1:
            s, d = _core.bands(buffer[:-1], densities, weights)
            swe[position:end - 1], depth[position:end - 1] = s, d
        s, d = _core.bands(buffer[-1:], densities, updated)
        swe[end - 1], depth[end - 1] = s[0], d[0]
        for k, step in enumerate(evaluation_steps):
            if position <= step < end:
                row = buffer[step - position]
                snapshot["swe"][k] = row
                snapshot["depth"][k] = row / (densities / np.float32(1000.0))
                snapshot["weights"][k] = updated if step == end - 1 else weights
        weights = updated
        if resample:
            assignment, is_copy = filter_.resample(time)
            perturbations, densities = _apply_resampling(actors, bounds, assignment, is_copy, time)
            weights = filter_.weights()
        if at_observation:
            time += 1
        start_of_segment, position = position, end
        # The segment is whole: what an interruption keeps from here on.
        failures = [""] * n
        for (start, _), (_, group_failures, _) in zip(bounds, advanced):
            for i, why in group_failures.items():
                failures[start + int(i)] = why
        report = filter_.report() if filter_ is not None and at_observation else finished.at.report
        finished.at = _Segment(position, sum(steps for _, _, steps in advanced), failures, perturbations, report)
        if on_segment is not None:
            on_segment(end - start_of_segment)
    return swe, depth, snapshot, predicted, weights


def _apply_resampling(actors, bounds, assignment, is_copy, time):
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
    return _joined([call.result() for call in calls])


def _summary(actors, warnings):
    parts = [a.summary().result() for a in actors]
    perturbations = np.concatenate([np.asarray(p) for p, _, _ in parts])
    failures = [f for _, fs, _ in parts for f in fs]
    # The groups' warnings, once per quantity: members of every group counted.
    for group in [a.warnings().result() for a in actors]:
        for text, count in group:
            quantity = _quantity(text)
            if quantity in warnings:
                warnings[quantity][1] += count
            else:
                warnings[quantity] = [text, count]
    return perturbations, failures, sum(int(s) for _, _, s in parts)


def _quantity(text):
    """What a warning is about: its text up to "(item N)", as the engine groups them."""
    at = text.find("(item ")
    close = text.find(")", at) if at >= 0 else -1
    return text[:close + 1] if close >= 0 else text


def client_assimilate(client, inputs, records, members_name, columns, cells, steps, kinds, values, sds, method,
                      threshold, threads, seed, jitter, open_loop, evaluation_steps, progress=None):
    """The engine's result with the members on the workers of `client`; what
    :func:`pointsnow.assimilate` calls with a ``client``.

    Parameters
    ----------
    client : dask.distributed.Client
        The cluster's client: one group of members per worker.
    inputs, records, members_name, columns, cells, steps, kinds, values, sds, method, threshold, threads, seed, jitter, open_loop, evaluation_steps
        As ``_core.assimilate`` takes them (`members_name` and `threads` are
        not used: each worker uses its own threads).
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
    del members_name, threads  # the groups name their members "members"; each worker uses its own threads
    total = len(records)
    n = len(cells)
    observations = [("swe" if k == 0 else "depth", int(s), float(v), float(d))
                    for k, s, v, d in zip(kinds, steps, values, sds)]
    uniform = np.full(n, 1.0 / n)
    every = list(range(n))
    empty = np.zeros((0, 6))
    out = {"interrupted": False, "posterior_steps": 0, "open_loop_steps": 0}
    out.update(open_swe=empty, open_depth=empty, open_evaluation={"swe": np.zeros((0, n))}, predicted=np.zeros((0, n)))
    created = []  # the futures of every actor made, released on Ctrl-C
    running = {}  # the pass begun last: its name and what it has finished
    member_steps = {}  # by pass ended
    need_open_loop = open_loop or method != "pf"
    passes = 1 if method == "open-loop" else (2 if need_open_loop else 1)
    done = [0]  # steps of the passes, for the progress

    def on_segment(steps):
        done[0] += steps
        progress(done[0], passes * total)

    def run_pass(name, rows, weights, filter_, want_predicted):
        finished = _Finished()
        running.update(name=name, finished=finished)
        actors, bounds = _groups(client, inputs, records, columns, cells, rows, seed, jitter, created)
        try:
            result = _pass(actors, bounds, total, observations, evaluation_steps, weights, filter_, want_predicted,
                           finished, on_segment if progress is not None else None)
            pass_warnings = {}
            perturbations, failures, steps = _summary(actors, pass_warnings)
        finally:
            del actors
        member_steps[name] = steps
        # Passes of one ensemble: a quantity's members counted once, as the engine merges them.
        for quantity, (text, count) in pass_warnings.items():
            known = all_warnings.setdefault(quantity, [text, 0])
            known[1] = max(known[1], count)
        return result, perturbations, failures

    def open_loop_pass():
        (swe, depth, snapshot, predicted, _), perturbations, failures = run_pass("open", every, uniform, None, True)
        out.update(open_swe=swe, open_depth=depth, open_evaluation=snapshot, predicted=predicted,
                   open_failures=failures, open_loop_steps=total)
        return perturbations

    all_warnings = {}  # quantity -> [text, members]

    density_of = np.asarray([np.float32(v) for v in _densities(inputs, columns, cells)], dtype=np.float32)
    out["snow_density"] = density_of
    try:
        if method == "open-loop":
            perturbations = open_loop_pass()
            out.update(swe=out["open_swe"], depth=out["open_depth"], evaluation=out["open_evaluation"],
                       perturbations=perturbations, posterior_steps=total, failures=out["open_failures"],
                       **_unweighted(uniform))
            out["weights"] = np.asarray(_core.drop_failed(list(out["weights"]), out["failures"]))
        elif method == "pf":
            # The posterior's pass before the open loop's, as the local engine
            # runs them, so that Ctrl-C keeps the posterior up to where it was.
            filter_ = _core.Filter(n, float(threshold), int(seed))
            (swe, depth, snapshot, _, _), perturbations, failures = run_pass("pf", every, uniform, filter_, False)
            report = filter_.report()
            out.update(swe=swe, depth=depth, evaluation=snapshot, perturbations=perturbations, failures=failures,
                       posterior_steps=total, **_filter_fields(report))
            out["weights"] = np.asarray(_core.drop_failed(list(out["weights"]), failures))
            if need_open_loop:
                open_loop_pass()  # its failures apart from the posterior's, as in the local engine
        else:  # pbs
            out["perturbations"] = open_loop_pass()
            _smoother(out, observations, density_of, evaluation_steps, uniform, n, run_pass)
    except KeyboardInterrupt as error:
        from .interrupt import Interrupted

        if created:
            client.cancel(created)
        raw = _interrupted(out, running, member_steps, method, n, uniform, evaluation_steps)
        raise Interrupted("interrupted (Ctrl-C): what finished before it is in this exception's partial attribute",
                          partial=(raw, raw, raw["member_steps"]) if raw["posterior_steps"] > 0 else None) from error
    out["member_steps"] = sum(member_steps.values())
    out["warnings"] = [tuple(w) for w in all_warnings.values()]
    return out


def _unweighted(uniform):
    """The weights and filter fields of the open loop: every member alike, no update."""
    return dict(weights=uniform, ess=np.zeros(0), observation_steps=np.zeros(0, dtype=np.int64), resampled=[],
                origin=np.arange(len(uniform)), collapsed=False, collapse_message="")


def _filter_fields(report):
    """The weights and filter fields of a filter's report."""
    return dict(weights=report["weights"], ess=np.asarray(report["ess"]),
                observation_steps=np.asarray(report["observation_steps"]), resampled=report["resampled"],
                origin=np.asarray(report["origin"]), collapsed=report["collapsed"],
                collapse_message=report["collapse_message"])


def _interrupted(out, running, member_steps, method, n, uniform, evaluation_steps):
    """The engine's result of an interrupted assimilation: what `out` holds of
    the passes that ended and, of the pass begun last, the segments it
    finished (its bands up to there; no scores are made of an interrupted
    result, so its evaluation snapshot is left blank)."""
    raw = dict(out, interrupted=True, member_steps=sum(member_steps.values()))
    finished = running.get("finished")
    if finished is None or finished.at is None:  # no segment of the pass begun last has finished
        return raw
    name, at = running["name"], finished.at
    if name not in member_steps:
        raw["member_steps"] += at.member_steps
    swe, depth = finished.bands
    blank = {"swe": np.zeros((len(evaluation_steps), n), dtype=np.float32),
             "depth": np.zeros((len(evaluation_steps), n), dtype=np.float32),
             "weights": np.zeros((len(evaluation_steps), n))}
    if name == "open":
        raw.update(open_swe=swe, open_depth=depth, open_loop_steps=at.steps, open_failures=at.failures)
        if method != "pf":
            raw["failures"] = at.failures
        if method == "open-loop":
            raw.update(swe=swe, depth=depth, evaluation=blank, posterior_steps=at.steps, perturbations=at.perturbations,
                       **_unweighted(uniform))
    elif name == "pf":
        raw.update(swe=swe, depth=depth, evaluation=blank, failures=at.failures, posterior_steps=at.steps,
                   perturbations=at.perturbations, **_filter_fields(at.report))
    else:  # the smoother's second pass: its weights are whole, its bands reach the segments finished
        raw.update(swe=swe, depth=depth, evaluation=blank, posterior_steps=at.steps)
    if name == "pf" or (name == "open" and method == "open-loop"):
        # A failed member weighs nothing, as in the local engine's partial.
        raw["weights"] = np.asarray(_core.drop_failed(list(raw["weights"]), raw["failures"]))
    return raw


def _smoother(out, observations, density_of, evaluation_steps, uniform, n, run_pass):
    """The particle batch smoother on the open loop's predictions in `out`:
    one weight per whole-season trajectory, then the posterior's bands from a
    second pass of the members that carry weight; fills `out`, its weights
    before that pass (so that an interruption in it keeps them)."""
    predicted = out["predicted"]
    out["failures"] = out["open_failures"]
    # A member that failed weighs nothing, also when it failed after the last observation.
    log_weights = np.where([bool(f) for f in out["failures"]], -np.inf, 0.0)
    for k, (kind, _, value, sd) in enumerate(observations):
        modelled = predicted[k]
        z = (value - modelled.astype(np.float64)) / sd
        finite = np.isfinite(modelled)
        log_weights = np.where(finite, log_weights - 0.5 * z * z, -np.inf)
    w = np.asarray(_core.normalised_weights(log_weights.tolist()))
    ess = _core.effective_size(w.tolist())
    collapsed, message = False, ""
    if ess == 0.0:
        collapsed, message = True, "the smoother collapsed: every weight is 0"
        w = np.asarray(_core.drop_failed(list(uniform), out["failures"]))
        if not _core.effective_size(w.tolist()) > 0:
            w = uniform  # every member failed: the caller is told so
    elif ess < COLLAPSE_SIZE and len(observations) > 1:
        collapsed, message = True, "the smoother collapsed: the effective sample size is 1 member"
    last = observations[-1][1] if observations else -1
    out.update(weights=w, ess=np.asarray([ess]), observation_steps=np.asarray([last]), resampled=[],
               origin=np.arange(n), collapsed=collapsed, collapse_message=message)
    top = w.max()
    kept = [i for i in range(n) if w[i] > NEGLIGIBLE_WEIGHT * top]
    kept_weights = [float(w[i]) for i in kept]
    if len(kept) == 1:
        kept, kept_weights = kept * 2, [0.5, 0.5]
    (swe, depth, kept_snapshot, _, _), _, _ = run_pass("pbs", kept, np.asarray(kept_weights, dtype=np.float64), None,
                                                       False)
    snapshot = {"swe": np.full((len(evaluation_steps), n), np.nan, dtype=np.float32),
                "depth": np.full((len(evaluation_steps), n), np.nan, dtype=np.float32),
                "weights": np.zeros((len(evaluation_steps), n))}
    for k, i in enumerate(kept):
        snapshot["swe"][:, i] = kept_snapshot["swe"][:, k]
        snapshot["depth"][:, i] = kept_snapshot["depth"][:, k]
        snapshot["weights"][:, i] += kept_snapshot["weights"][:, k]
    out.update(swe=swe, depth=depth, evaluation=snapshot, posterior_steps=len(swe))


def _densities(inputs, columns, cells):
    """The snow density of each member: the members table's snowDensity (or param7) or the deck's."""
    base = inputs["params"][6]
    for name in ("snowDensity", "param7"):
        if name in columns:
            c = columns.index(name)
            return [float(row[c]) if row[c] != "" else base for row in cells]
    return [base] * len(cells)
