"""Assimilation with the members on Dask workers gives the local numbers, bit
for bit, with members copied across workers when the filter resamples."""

import sys
import warnings

import pandas as pd
import pytest

import pointsnow
from pointsnow.assimilate import assimilate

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
