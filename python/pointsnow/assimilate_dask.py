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
"""

from __future__ import annotations

import numpy as np

from . import _core

#: Steps a segment holds at most, as in the local engine.
SEGMENT_STEPS = 256
#: pbs: members whose weight is below this fraction of the largest leave the posterior's second pass.
NEGLIGIBLE_WEIGHT = 1e-12
COLLAPSE_SIZE = 1.05


class MemberGroupActor:
    """Members of one worker (a Dask actor)."""

    def __init__(self, inputs, records, columns, cells, rows, seed, jitter):
        from ._shared import worker_threads

        self.group = _core.MemberGroup(inputs, records, "members", columns, cells, rows, seed, jitter,
                                       worker_threads() or 0)

    def advance(self, end):
        """Runs the members to the end of step `end` - 1; their SWE of each step ([step][member], m)."""
        return self.group.advance(end)

    def carried(self, members):
        """What the members carry (state text, perturbation series, ...), to copy them to another worker."""
        return [self.group.carried(int(i)) for i in members]

    def resample(self, parents, arrivals, jittered, time):
        """Copies members within the group, takes those from other groups, jitters the copies."""
        self.group.copy_from(parents)
        for member, carried in arrivals:
            self.group.becomes(int(member), carried)
        for member in jittered:
            self.group.jitter(int(member), int(time))
        return True

    def densities(self):
        """The snow density of each member (kg/m3)."""
        return self.group.densities()

    def summary(self):
        """The members' perturbation constants, failures and the steps they ran."""
        return self.group.perturbations(), self.group.failures(), self.group.member_steps()


def _groups(client, inputs, records, columns, cells, rows, seed, jitter):
    workers = list(client.scheduler_info().get("workers", {}))
    count = max(1, min(len(workers), len(rows)))
    bounds = np.linspace(0, len(rows), count + 1).astype(int)
    futures = []
    for g in range(count):
        part = [int(r) for r in rows[bounds[g]:bounds[g + 1]]]
        futures.append(client.submit(MemberGroupActor, inputs, records, columns, cells, part, int(seed), jitter,
                                     actor=True, workers=[workers[g]] if workers else None, pure=False))
    actors = [f.result() for f in futures]
    return actors, [(int(bounds[g]), int(bounds[g + 1])) for g in range(count)]


def _pass(actors, bounds, total, observations, evaluation_steps, weights, filter_, want_predicted):
    """One pass over the season with the groups (see the engine's pass)."""
    n = bounds[-1][1]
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
    densities = np.concatenate([a.densities().result() for a in actors]).astype(np.float32)
    position, time, ptr = 0, 0, 0
    while position < total:
        end = min(total, position + SEGMENT_STEPS)
        while ptr < len(steps) and steps[ptr] < position:
            ptr += 1
        at_observation = ptr < len(steps) and steps[ptr] < end
        if at_observation:
            end = steps[ptr] + 1
        buffer = np.concatenate([f.result() for f in [a.advance(end) for a in actors]], axis=1)
        last = np.ascontiguousarray(buffer[-1])
        if at_observation and predicted is not None:
            for k in by_step[steps[ptr]]:
                predicted[k] = last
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
            _apply_resampling(actors, bounds, assignment, is_copy, time)
            weights = filter_.weights()
            densities = np.concatenate([a.densities().result() for a in actors]).astype(np.float32)
        if at_observation:
            time += 1
        position = end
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
    for call in calls:
        call.result()


def _summary(actors):
    parts = [a.summary().result() for a in actors]
    perturbations = np.concatenate([np.asarray(p) for p, _, _ in parts])
    failures = [f for _, fs, _ in parts for f in fs]
    return perturbations, failures, sum(int(s) for _, _, s in parts)


def client_assimilate(client, inputs, records, members_name, columns, cells, steps, kinds, values, sds, method,
                      threshold, threads, seed, jitter, open_loop, evaluation_steps):
    """The engine's result (the dict of ``_core.assimilate``) with the members on the workers of `client`."""
    del members_name, threads  # the groups name their members "members"; each worker uses its own threads
    total = len(records)
    n = len(cells)
    observations = [("swe" if k == 0 else "depth", int(s), float(v), float(d))
                    for k, s, v, d in zip(kinds, steps, values, sds)]
    uniform = np.full(n, 1.0 / n)
    every = list(range(n))
    out = {"member_steps": 0}

    def run_pass(rows, weights, filter_, want_predicted):
        actors, bounds = _groups(client, inputs, records, columns, cells, rows, seed, jitter)
        try:
            result = _pass(actors, bounds, total, observations, evaluation_steps, weights, filter_, want_predicted)
            perturbations, failures, member_steps = _summary(actors)
        finally:
            del actors
        out["member_steps"] += member_steps
        return result, perturbations, failures

    empty = np.zeros((0, 6))
    out.update(open_swe=empty, open_depth=empty, open_evaluation={"swe": np.zeros((0, n))}, predicted=np.zeros((0, n)))
    need_open_loop = open_loop or method != "pf"
    if need_open_loop:
        (swe, depth, snapshot, predicted, _), perturbations, failures = run_pass(every, uniform, None, True)
        out.update(open_swe=swe, open_depth=depth, open_evaluation=snapshot, predicted=predicted, failures=failures,
                   perturbations=perturbations)
    density_of = np.asarray([np.float32(v) for v in _densities(inputs, columns, cells)], dtype=np.float32)
    out["snow_density"] = density_of
    if method == "open-loop":
        out.update(swe=out["open_swe"], depth=out["open_depth"], evaluation=out["open_evaluation"], weights=uniform,
                   ess=np.zeros(0), observation_steps=np.zeros(0, dtype=np.int64), resampled=[], origin=np.arange(n),
                   collapsed=False, collapse_message="")
    elif method == "pf":
        filter_ = _core.Filter(n, float(threshold), int(seed))
        (swe, depth, snapshot, _, _), perturbations, failures = run_pass(every, uniform, filter_, False)
        report = filter_.report()
        out.update(swe=swe, depth=depth, evaluation=snapshot, perturbations=perturbations, weights=report["weights"],
                   ess=np.asarray(report["ess"]), observation_steps=np.asarray(report["observation_steps"]),
                   resampled=report["resampled"], origin=np.asarray(report["origin"]),
                   collapsed=report["collapsed"], collapse_message=report["collapse_message"])
        if not need_open_loop:
            out["failures"] = failures
    else:  # pbs
        predicted = out["predicted"]
        log_weights = np.zeros(n)
        for k, (kind, _, value, sd) in enumerate(observations):
            modelled = predicted[k] if kind == "swe" else predicted[k] / (density_of / np.float32(1000.0))
            z = (value - modelled.astype(np.float64)) / sd
            finite = np.isfinite(modelled)
            log_weights = np.where(finite, log_weights - 0.5 * z * z, -np.inf)
        w = np.asarray(_core.normalised_weights(log_weights.tolist()))
        ess = _core.effective_size(w.tolist())
        collapsed, message = False, ""
        if ess == 0.0:
            collapsed, message, w = True, "the smoother collapsed: every weight is 0", uniform
        elif ess < COLLAPSE_SIZE and len(observations) > 1:
            collapsed, message = True, "the smoother collapsed: the effective sample size is 1 member"
        top = w.max()
        kept = [i for i in range(n) if w[i] > NEGLIGIBLE_WEIGHT * top]
        kept_weights = [float(w[i]) for i in kept]
        if len(kept) == 1:
            kept, kept_weights = kept * 2, [0.5, 0.5]
        (swe, depth, kept_snapshot, _, _), _, _ = _pass_rows(run_pass, kept, kept_weights)
        snapshot = {"swe": np.full((len(evaluation_steps), n), np.nan, dtype=np.float32),
                    "depth": np.full((len(evaluation_steps), n), np.nan, dtype=np.float32),
                    "weights": np.zeros((len(evaluation_steps), n))}
        for k, i in enumerate(kept):
            snapshot["swe"][:, i] = kept_snapshot["swe"][:, k]
            snapshot["depth"][:, i] = kept_snapshot["depth"][:, k]
            snapshot["weights"][:, i] += kept_snapshot["weights"][:, k]
        last = observations[-1][1] if observations else -1
        out.update(swe=swe, depth=depth, evaluation=snapshot, weights=w, ess=np.asarray([ess]),
                   observation_steps=np.asarray([last]), resampled=[], origin=np.arange(n), collapsed=collapsed,
                   collapse_message=message)
    return out


def _pass_rows(run_pass, rows, weights):
    return run_pass(rows, np.asarray(weights, dtype=np.float64), None, False)


def _densities(inputs, columns, cells):
    """The snow density of each member: the members table's snowDensity (or param7) or the deck's."""
    base = inputs["params"][6]
    for name in ("snowDensity", "param7"):
        if name in columns:
            c = columns.index(name)
            return [float(row[c]) if row[c] != "" else base for row in cells]
    return [base] * len(cells)
