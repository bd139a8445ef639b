"""Assimilation: the twin experiment recovers the truth, the same seed gives
the same numbers on any number of threads, bad input is refused, collapse is
reported, and a member without perturbations is the deck's own run."""

import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow.assimilate import assimilate, crps, match_observations
from pointsnow.errors import InputError

from conftest import EXAMPLES_DIR

sys.path.insert(0, str(EXAMPLES_DIR / "python"))
from assimilate_twin import synthetic_observations  # noqa: E402


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")


@pytest.fixture(scope="module")
def observed(deck):
    return synthetic_observations(deck)


@pytest.mark.parametrize("method", ["pf", "pbs", "es-mda"])
def test_twin_experiment_beats_the_open_loop_on_withheld_days(deck, observed, method):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the smoother's weights may well collapse
        result = assimilate(deck, observed, method=method, members=40, seed=3, holdout={"keep_every": 3})
    e = result.evaluation
    assert e.loc["posterior", "rmse_mm"] < 0.4 * e.loc["deterministic", "rmse_mm"]
    assert e.loc["posterior", "crps_mm"] < e.loc["open_loop", "crps_mm"]
    assert list(result.swe.columns) == ["mean", "p05", "p25", "p50", "p75", "p95"]
    assert len(result.swe) == len(deck.forcing) and len(result.open_loop_depth) == len(deck.forcing)
    assert np.isclose(result.weights.sum(), 1.0)
    band = result.swe.dropna()
    assert (band["p05"] <= band["p50"]).all() and (band["p50"] <= band["p95"]).all()
    ds = result.to_xarray()
    assert "swe_mean" in ds and "open_loop_depth_p95" in ds
    assert result.svg().startswith("<svg")


def test_the_same_seed_gives_the_same_numbers_on_any_number_of_threads(deck, observed):
    a = assimilate(deck, observed, method="pf", members=24, seed=5, threads=1, threshold=0.8)
    b = assimilate(deck, observed, method="pf", members=24, seed=5, threads=7, threshold=0.8)
    pd.testing.assert_frame_equal(a.swe, b.swe)
    pd.testing.assert_frame_equal(a.members, b.members)
    pd.testing.assert_series_equal(a.ess, b.ess)
    c = assimilate(deck, observed, method="pf", members=24, seed=6, threads=7, threshold=0.8)
    assert not a.swe.equals(c.swe)


def test_members_without_perturbations_are_the_decks_own_run(deck, observed):
    result = assimilate(deck, observed, method="pf", members=3, perturbations={})
    swe = pointsnow.run(deck).output["SWE(m)"].to_numpy(dtype=np.float32)
    # Every member is the same run: each quantile is its value, bit for bit.
    assert np.array_equal(result.swe["p50"].to_numpy(dtype=np.float32), swe)
    assert np.array_equal(result.open_loop_depth["p95"].to_numpy(dtype=np.float32),
                          pointsnow.depth.snow_depth(swe, deck.params["snowDensity"]))


@pytest.mark.filterwarnings("ignore:pointsnow.assimilate")
def test_depth_observations_are_matched_and_assimilated(deck, observed):
    depth = pointsnow.depth.snow_depth(observed, deck.params["snowDensity"]).astype(np.float64)
    result = assimilate(deck, depth=depth, method="pbs", members=30, seed=1, holdout=4)
    assert set(result.observations["kind"]) == {"depth"}
    e = result.evaluation
    assert e.loc["posterior", "rmse_mm"] < e.loc["open_loop", "rmse_mm"]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(members=1), "members: expected 2 members or more"),
        (dict(threshold=0.0), "threshold: expected a fraction above 0 and at most 1"),
        (dict(threshold=1.5), "threshold: expected a fraction above 0 and at most 1"),
        (dict(method="enkf"), "method: expected one of"),
        (dict(swe_error=(0.0, 0.1)), "its error standard deviation is 0"),
        (dict(holdout=1), "holdout: expected every k-th observation withheld with k of 2 or more"),
        (dict(perturbations={"rainFactor": {"sd": 1}}), "perturbations: unknown value 'rainFactor'"),
    ],
)
def test_bad_settings_are_refused(deck, observed, kwargs, message):
    with pytest.raises(InputError, match=message.replace("(", r"\(").replace(")", r"\)")):
        assimilate(deck, observed, **kwargs)


@pytest.mark.parametrize(
    "series, message",
    [
        (pd.Series([0.1], index=[pd.Timestamp("1990-01-01")]), "swe observation of 1990-01-01: outside the run"),
        (pd.Series([-0.1], index=[pd.Timestamp("2022-01-05")]), "expected a value of 0 m or more"),
        (pd.Series([np.nan], index=[pd.Timestamp("2022-01-05")]), "expected a value of 0 m or more"),
        (pd.Series([0.1, 0.2], index=[pd.Timestamp("2022-01-05")] * 2), "is given twice"),
    ],
)
def test_bad_observations_are_refused(deck, series, message):
    with pytest.raises(InputError, match=message):
        match_observations(deck, series)


def test_a_collapsed_filter_says_so(deck, observed):
    # Observations far from every member with a tiny error: the weights
    # collapse on one member at each time.
    far = observed * 0 + 5.0
    with pytest.warns(RuntimeWarning, match="collapsed"):
        result = assimilate(deck, far, method="pf", members=10, swe_error=(1e-4, 0.0), perturbations=None)
    assert result.collapsed and "collapsed" in result.message


def test_crps_of_one_member_is_the_absolute_error_and_of_a_spread_less():
    assert crps(np.array([1.0]), np.array([1.0]), 0.25) == pytest.approx(0.75)
    # Two equal-weight members at 0 and 1, observed 0.5: 0.5 - 0.5 * 0.5 = 0.25.
    assert crps(np.array([0.0, 1.0]), np.array([0.5, 0.5]), 0.5) == pytest.approx(0.25)
