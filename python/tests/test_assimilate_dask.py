"""Assimilation with the members on Dask workers gives the local numbers, bit
for bit, for every method and every kind of the kinds table, with members
copied across workers (as the bytes of their numbers) when the filter
resamples."""

import importlib
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow._assimilate import assimilate
from pointsnow._errors import InputError

from conftest import EXAMPLES_DIR

distributed = pytest.importorskip("distributed")
sys.path.insert(0, str(EXAMPLES_DIR / "python"))
from assimilate_twin import synthetic_observations  # noqa: E402


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                      silence_logs=40, worker_class=distributed.Nanny) as cluster, Client(cluster) as client:
        yield client


def _observed(deck, kinds):
    """The twin's SWE (examples/python/assimilate_twin.py) alone, or the true
    season's daily values of each of `kinds` as the engine's table gives them
    (an output column or a value derived from SWE), every 4th day."""
    if kinds == ("swe",):
        return synthetic_observations(deck)
    from pointsnow import _core

    table = importlib.import_module("pointsnow._assimilate").KIND_TABLE
    forcing = deck.forcing.copy()
    forcing["P"] = (forcing["P"] * np.float32(0.75)).astype(np.float32)
    output = pointsnow.run(deck.with_forcing(forcing)).output
    daily = output.groupby(output.index.normalize()).last()
    daily = daily[daily["SWE(m)"] > 0].iloc[::4]
    swe = daily["SWE(m)"].to_numpy(dtype=np.float32)
    density = np.full(len(swe), np.float32(deck.params["snowDensity"]), dtype=np.float32)
    columns = {}
    for kind in kinds:
        row = table.loc[kind]
        values = daily[row["column"]].to_numpy() if row["needs_record"] else \
            _core.modelled_values(list(table.index).index(kind), swe, density)
        columns[kind] = np.clip(np.asarray(values, dtype=np.float64), row["lowest"], row["highest"])
    return pd.DataFrame(columns, index=daily.index)


EVERY_KIND = ("swe", "depth", "ts", "fsca", "albedo")  # the rows of the kinds table (checked below)


@pytest.mark.parametrize("method, kinds", [
    ("pf", ("swe",)), ("pbs", ("swe",)), ("es-mda", ("swe",)), ("apbs", ("swe",)),
    ("pf", EVERY_KIND), ("pbs", ("ts", "albedo")), ("apbs", ("fsca", "depth", "ts")), ("es-mda", ("albedo",)),
    ("open-loop", ("fsca",)),
])
def test_a_client_gives_the_local_numbers(client, method, kinds):
    assert list(importlib.import_module("pointsnow._assimilate").KINDS) == list(EVERY_KIND)
    deck = pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")
    observed = _observed(deck, kinds)
    settings = dict(method=method, members=16, seed=4, holdout={"keep_every": 3}, threshold=0.8, iterations=2,
                    progress=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        local = assimilate(deck, observed, **settings)
        remote = assimilate(deck, observed, client=client, **settings)
    for name in ("swe", "depth", "open_loop_swe", "open_loop_depth"):
        pd.testing.assert_frame_equal(getattr(local, name), getattr(remote, name))
    assert list(local.bands) == list(remote.bands) and set(kinds) <= set(local.bands)
    for kind in local.bands:
        pd.testing.assert_frame_equal(local.bands[kind], remote.bands[kind])
        pd.testing.assert_frame_equal(local.open_loop_bands[kind], remote.open_loop_bands[kind])
    pd.testing.assert_frame_equal(local.members, remote.members)
    pd.testing.assert_frame_equal(local.evaluation, remote.evaluation)
    pd.testing.assert_series_equal(local.ess, remote.ess)
    assert local.exponents == remote.exponents
    if method == "apbs":
        assert len(local.exponents) > 1  # the copies of tempering stages ran on the workers
    if method == "pf":
        # Members moved between the two workers' groups (m0000-m0007, m0008-m0015).
        origins = remote.members["origin"].str[1:].astype(int).to_numpy()
        slots = range(len(origins))
        assert any((o < 8) != (s < 8) for o, s in zip(origins, slots))


def test_a_carried_member_crosses_as_the_bytes_of_its_numbers():
    # The state a member carries to another worker pickles as bytes and comes back to the same numbers.
    import pickle

    from pointsnow import _core

    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    none = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
    population = (np.array([0, 1]), np.array([none, none], dtype=np.float32), np.array([5, 6]))
    groups = [_core.MemberGroup(deck.inputs(), deck._records(), ["member", "precipitationFactorSd",
                                                                  "precipitationFactorHours"],
                                [["a", "0.3", "24"], ["b", "0.3", "24"]], population, [0, 1], 3, [0.0] * 12, [0], 0.1, 1)
              for _ in range(2)]
    for g in groups:
        g.advance(2000)
    carried = groups[0].carried([1])[0]
    data = pickle.dumps(carried)
    assert len(bytes(carried)) < 1000 and bytes(carried) in data
    back = pickle.loads(data)
    assert bytes(back) == bytes(carried) and (back.row, back.failure) == (1, "")
    # Member 0 of the second group becomes the first group's member 1 from the
    # bytes; in the first, it becomes a copy of member 1 in the group: both
    # then run to the same bits (each copy keeping its own stream of draws).
    groups[1].resample([0, 1], [(0, back)], [], 0)
    groups[0].resample([1, 1], [], [], 0)
    a, b = groups[0].advance(3000), groups[1].advance(3000)
    np.testing.assert_array_equal(a[:, :, 0], b[:, :, 0])
    assert not np.array_equal(a[:, :, 0], a[:, :, 1])  # the streams differ from the copy on
    with pytest.raises(InputError, match="carried member: its bytes end early"):
        _core.CarriedMember.from_bytes(bytes(carried)[:-3])


@pytest.mark.parametrize("method", ["pf", "pbs", "open-loop"])
def test_a_client_gives_the_local_numbers_with_failed_members(client, method):
    # A longwave offset this wide makes some members' longwave negative: their runs fail and weigh nothing.
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    swe = pointsnow.run(deck).output["SWE(m)"]
    observed = swe.groupby(swe.index.normalize()).last().iloc[60:200:7]
    settings = dict(method=method, members=10, seed=2, threshold=1.0, progress=False,
                    perturbations={"longwaveOffset": {"sd": 1500.0}, "precipitationFactor": {"sd": 0.4}})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        local = assimilate(deck, observed, **settings)
        remote = assimilate(deck, observed, client=client, **settings)
    assert local.failed > 0 and (local.failed, local.open_loop_failed) == (remote.failed, remote.open_loop_failed)
    pd.testing.assert_frame_equal(local.members, remote.members)
    pd.testing.assert_frame_equal(local.swe, remote.swe)
    notes = [str(w.message) for w in caught if w.category.__name__ == "MemberFailureWarning"]
    assert len(notes) == 2 and notes[0] == notes[1]


@pytest.mark.parametrize("method, share", [("pf", 0.25), ("pf", 0.75), ("pbs", 0.75), ("open-loop", 0.5),
                                           ("es-mda", 0.85)])
def test_ctrl_c_keeps_the_segments_every_member_finished(client, method, share, monkeypatch):
    # Ctrl-C lands while the client reduces a segment (pf at 0.25: in the
    # posterior's pass; at 0.75: in the open loop's, after the posterior's;
    # pbs at 0.75: in the second pass, after the weights; es-mda at 0.85: in
    # the season after the second update): the partial holds the whole
    # segments before it, the numbers of the local run.
    from pointsnow import _core

    deck = pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")
    observed = synthetic_observations(deck)
    settings = dict(method=method, members=16, seed=4, threshold=0.8, holdout={"keep_every": 3}, iterations=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        local = assimilate(deck, observed, **settings)
    bands = _core.bands
    calls = {"n": 0, "stop": None}

    def counted(*args):
        calls["n"] += 1
        if calls["n"] == calls["stop"]:
            raise KeyboardInterrupt
        return bands(*args)

    monkeypatch.setattr(_core, "bands", counted)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assimilate(deck, observed, client=client, **settings)
        calls.update(stop=int(calls["n"] * share), n=0)
        with pytest.raises(pointsnow.Interrupted) as stop:
            assimilate(deck, observed, client=client, **settings)
    partial = stop.value.partial
    assert partial.interrupted and partial.evaluation is None
    if method == "es-mda":
        # The last whole season after an update: that of the first update.
        assert partial.iterations_done == 1
        pd.testing.assert_frame_equal(partial.open_loop_swe, local.open_loop_swe)
        assert len(partial.swe) == len(deck.forcing)
    elif method == "pf" and share > 0.5:
        # The posterior is whole; the open loop reaches the segments finished.
        k = len(partial.open_loop_swe)
        assert 0 < k < len(deck.forcing)
        pd.testing.assert_frame_equal(partial.swe, local.swe)
        pd.testing.assert_frame_equal(partial.open_loop_swe, local.open_loop_swe.iloc[:k])
        pd.testing.assert_frame_equal(partial.members, local.members)
    elif method == "pf":
        k = len(partial.swe)
        assert 0 < k < len(deck.forcing) and partial.open_loop_swe is None
        assert partial.interrupted_at == partial.swe.index[-1]
        steps = partial.observations.set_index("time")["step"]
        again = assimilate(deck.with_forcing(deck.forcing.iloc[:k]),
                           observed[observed.index.isin(steps.index[steps < k])], **settings)
        pd.testing.assert_frame_equal(partial.swe, again.swe)
        pd.testing.assert_frame_equal(partial.members, again.members)
        pd.testing.assert_series_equal(partial.ess, again.ess)
    else:  # the weights are whole; the posterior's bands reach the segments finished
        k = len(partial.swe)
        assert 0 < k < len(deck.forcing)
        pd.testing.assert_frame_equal(partial.swe, local.swe.iloc[:k])
        pd.testing.assert_frame_equal(partial.depth, local.depth.iloc[:k])
        pd.testing.assert_frame_equal(partial.members, local.members)
    # The cluster is left clean: the next assimilation on it gives the local numbers.
    monkeypatch.setattr(_core, "bands", bands)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        again = assimilate(deck, observed, client=client, **settings)
    pd.testing.assert_frame_equal(again.swe, local.swe)


def test_a_progress_bar_counts_the_steps_of_every_pass(client, capsys):
    pytest.importorskip("tqdm")
    deck = pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")
    observed = synthetic_observations(deck)
    assimilate(deck, observed, members=4, client=client, progress=True)
    err = capsys.readouterr().err
    assert "assimilate pf" in err and f"/{2 * len(deck.forcing)} " in err  # the steps of both passes
    assimilate(deck, observed, members=4, client=client, progress=False)
    assert capsys.readouterr().err == ""
