"""Ensembles on a local Dask cluster of worker processes: the local summary,
value for value, also when a worker is killed in the middle of the run."""

import os
import signal
import time

import numpy as np
import pandas as pd
import pytest

import pointsnow
import pointsnow.distributed
from conftest import EXAMPLES_DIR, DATA_DIR

distributed = pytest.importorskip("distributed")

FOREST = EXAMPLES_DIR / "conifer_forest" / "control.dat"


@pytest.fixture(scope="module")
def cluster():
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                      silence_logs=40, worker_class=distributed.Nanny) as cluster, Client(cluster) as client:
        yield cluster, client


def members(count, seed=1):
    rng = np.random.default_rng(seed)
    return pd.DataFrame(
        {
            "member": [f"m{i:03d}" for i in range(count)],
            "snowDensity": rng.uniform(200, 550, count).round(1),
            "rainThreshold": rng.uniform(-6, 4, count).round(2),  # some below the snow threshold: failed members
            "canopyCover": rng.uniform(0.2, 0.9, count).round(3),
        }
    )


def test_the_cluster_gives_the_local_summary(cluster):
    _, client = cluster
    deck = pointsnow.read_deck(DATA_DIR / "reference" / "forest_dt3_rad0_cond2" / "control.dat")
    table = members(40)
    observed = pointsnow.run(deck.replace(snowDensity=400)).output["SWE(m)"].resample("D").last().astype(float)
    local = pointsnow.run_ensemble(deck, table, observed=observed)
    for chunk_size in (None, 7):
        remote = pointsnow.distributed.run_ensemble(client, deck, table, chunk_size=chunk_size, observed=observed)
        pd.testing.assert_frame_equal(remote, local, check_exact=True)
    assert (local.status == "failed").any() and (local.status == "ok").any()
    # a task ships its chunk's values, not text
    chunk = pointsnow.distributed.submit_ensemble(client, deck, table, chunk_size=7, observed=observed)[0].result()
    assert chunk["peak_swe_m"].dtype == np.float64 and chunk["member"] == list(table["member"][:7])


def test_a_bad_members_table_is_refused_before_anything_runs(cluster):
    _, client = cluster
    deck = pointsnow.read_deck(FOREST)
    with pytest.raises(pointsnow.InputError, match=r'members:3: column snowDensity: expected a real number, found "x"'):
        pointsnow.distributed.run_ensemble(client, deck, pd.DataFrame({"member": ["a", "b"], "snowDensity": ["1", "x"]}))


def test_a_worker_killed_mid_run_loses_nothing(cluster):
    cluster_, client = cluster
    deck = pointsnow.read_deck(FOREST)
    table = members(160, seed=2)
    local = pointsnow.run_ensemble(deck, table)
    futures = pointsnow.distributed.submit_ensemble(client, deck, table, chunk_size=4)
    # Wait until the workers are busy and part of the work is done, then kill one worker process.
    deadline = time.monotonic() + 60
    while sum(f.done() for f in futures) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    done_before = sum(f.done() for f in futures)
    assert done_before < len(futures), "the run ended before a worker could be killed: give it more members"
    processing = client.processing()
    busy = [address for address, keys in processing.items() if keys]
    assert busy, "no worker was running a task"
    pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
    os.kill(pid, signal.SIGKILL)
    remote = pointsnow.distributed.gather_ensemble(client, futures)
    pd.testing.assert_frame_equal(remote, local)
    assert remote["member"].is_unique and len(remote) == len(table)


def test_calibration_on_the_cluster_is_the_local_one(cluster):
    _, client = cluster
    deck = pointsnow.read_deck(DATA_DIR / "reference" / "open_hourly_rad1" / "control.dat")
    observed = pointsnow.run(deck.replace(snowDensity=330)).output["SWE(m)"].resample("D").last().astype(float)
    free = {"snowDensity": (200, 550), "rainThreshold": (-3, 4)}
    local = pointsnow.calibrate(deck, observed, free, seed=5, maxiter=3, popsize=5)
    remote = pointsnow.calibrate(deck, observed, free, seed=5, maxiter=3, popsize=5, client=client)
    assert remote.values == local.values and remote.rmse_mm == local.rmse_mm and remote.runs == local.runs
    pd.testing.assert_frame_equal(remote.history, local.history)
