"""Assimilation with the members on Dask workers gives the local numbers, bit
for bit, with members copied across workers when the filter resamples."""

import sys
import warnings

import pandas as pd
import pytest

import pointsnow
from pointsnow._assimilate import assimilate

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


@pytest.mark.parametrize("method", ["pf", "pbs", "es-mda"])
def test_a_client_gives_the_local_numbers(client, method):
    deck = pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")
    observed = synthetic_observations(deck)
    settings = dict(method=method, members=16, seed=4, holdout={"keep_every": 3}, threshold=0.8, iterations=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        local = assimilate(deck, observed, **settings)
        remote = assimilate(deck, observed, client=client, **settings)
    for name in ("swe", "depth", "open_loop_swe", "open_loop_depth"):
        pd.testing.assert_frame_equal(getattr(local, name), getattr(remote, name))
    pd.testing.assert_frame_equal(local.members, remote.members)
    pd.testing.assert_frame_equal(local.evaluation, remote.evaluation)
    pd.testing.assert_series_equal(local.ess, remote.ess)
    if method == "pf":
        # Members moved between the two workers' groups (m0000-m0007, m0008-m0015).
        origins = remote.members["origin"].str[1:].astype(int).to_numpy()
        slots = range(len(origins))
        assert any((o < 8) != (s < 8) for o, s in zip(origins, slots))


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
