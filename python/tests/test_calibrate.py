"""Calibration: a twin experiment recovers known values, the same seed gives
the same result, refused values are failed runs, several decks are scored
over all their days together, and the command line writes the parameter file."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow._calibrate import CalibrationWarning, _warn_near_bounds, pooled_scores
from conftest import DATA_DIR

DECK = DATA_DIR / "reference" / "open_hourly_rad1" / "control.dat"


def daily(result):
    output = result.output
    ymd = output[["Year", "Month", "Day"]].astype(int)
    days = pd.to_datetime(dict(year=ymd["Year"], month=ymd["Month"], day=ymd["Day"]))
    series = output["SWE(m)"].groupby(days.to_numpy()).last().astype(np.float64)
    series.index.name = "date"
    return series


@pytest.fixture(scope="module")
def twin():
    deck = pointsnow.read_deck(DECK)
    truth = {"snowDensity": 330.0, "driftFactor": 1.2}
    return deck, truth, daily(pointsnow.run(deck.replace(**truth)))


FREE = {"snowDensity": (200, 550), "driftFactor": (0.7, 1.4)}


def test_a_twin_experiment_recovers_the_values(twin):
    deck, truth, observed = twin
    result = pointsnow.calibrate(deck, observed, FREE, seed=3, maxiter=25, popsize=8)
    assert result.initial["rmse_mm"] > 10 * result.rmse_mm
    for name, value in truth.items():
        assert result.values[name] == pytest.approx(value, rel=0.02)
    assert result.deck.params["snowDensity"] == np.float32(result.values["snowDensity"])
    assert result.runs == len(FREE) * 8 * len(result.history)  # the whole population in every generation
    assert result.history["best_rmse_mm"].is_monotonic_decreasing
    # the reported scores are those of a run of the calibrated deck
    assert pointsnow.calibrate_score(result.deck, observed)[0] == result.rmse_mm


def test_the_same_seed_gives_the_same_result(twin):
    deck, _, observed = twin
    one = pointsnow.calibrate(deck, observed, FREE, seed=11, maxiter=4, popsize=5)
    two = pointsnow.calibrate(deck, observed, FREE, seed=11, maxiter=4, popsize=5, threads=3)
    assert one.values == two.values and one.rmse_mm == two.rmse_mm
    pd.testing.assert_frame_equal(one.history, two.history)


def test_values_the_model_refuses_are_failed_runs(twin):
    deck, _, observed = twin
    # a rain threshold below the snow threshold (-1 C) in much of the range
    result = pointsnow.calibrate(deck, observed, {"rainThreshold": (-3, 4)}, seed=0, maxiter=5, popsize=6)
    assert result.values["rainThreshold"] > float(deck.params["snowThreshold"])
    assert np.isfinite(result.rmse_mm)


def test_several_decks_are_scored_over_all_their_days(twin):
    deck, truth, observed = twin
    other = deck.replace(latitude=40.0)
    other_observed = daily(pointsnow.run(other.replace(**truth))).iloc[::2]
    joint = pointsnow.calibrate_score([deck, other], [observed, other_observed])
    first = pointsnow.calibrate_score(deck, observed)
    second = pointsnow.calibrate_score(other, other_observed)
    n1, n2 = first[2], second[2]
    assert joint[2] == n1 + n2
    assert joint[0] == pytest.approx(np.sqrt((n1 * first[0] ** 2 + n2 * second[0] ** 2) / (n1 + n2)), rel=1e-12)
    result = pointsnow.calibrate([deck, other], [observed, other_observed], FREE, seed=1, maxiter=6, popsize=5)
    assert isinstance(result.deck, list) and len(result.deck) == 2
    assert list(result.seasons["days_compared"]) == [n1, n2]
    assert result.rmse_mm == pytest.approx(pooled_scores([
        {"status": "ok", "days_compared": r.days_compared, "swe_rmse_mm": r.rmse_mm, "swe_bias_mm": r.bias_mm}
        for r in result.seasons.itertuples()])[0])


@pytest.mark.parametrize("free,message", [
    ({"snowDenisty": (1, 2)}, "unknown value name"),
    ({"snowDensity": (500, 200)}, "not a range"),
    ({}, "at least one value"),
])
def test_bad_free_values_are_refused(twin, free, message):
    deck, _, observed = twin
    with pytest.raises(pointsnow.InputError, match=message):
        pointsnow.calibrate(deck, observed, free)


def test_the_command_line_writes_the_calibrated_parameter_file(tmp_path, twin):
    deck, _, observed = twin
    obs_file = tmp_path / "obs.txt"
    obs_file.write_text("".join(f"{t.year} {t.month} {t.day} {v!r}\n" for t, v in observed.items()))
    command = [sys.executable, "-m", "pointsnow", "calibrate", str(DECK), str(obs_file), "--free", "snowDensity=200:550",
               "--free", "driftFactor=0.7:1.4", "--maxiter", "6", "--popsize", "5", "--write-params", str(tmp_path / "param.dat")]
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "snowDensity = " in done.stdout and "not a validation" in done.stdout
    fitted = float(done.stdout.split("snowDensity = ")[1].split()[0])
    values = (tmp_path / "param.dat").read_text().split()
    assert len(values) == 32 and np.float32(values[6]) == np.float32(fitted)
    # the input's own parameter file is never overwritten
    refused = subprocess.run(command[:-1] + [str(deck.files["param"])], capture_output=True, text=True)
    assert refused.returncode == 3 and "refusing to overwrite an input" in refused.stderr
    bad = subprocess.run(command[:5] + ["--free", "snowDensity=abc"], capture_output=True, text=True)
    assert bad.returncode == 2 and bad.stderr.startswith("pointsnow calibrate: ")


def test_fits_that_mean_nothing_are_refused(twin, tmp_path):
    deck, _, observed = twin
    # observations of another winter share no day with the run
    elsewhere = observed.copy()
    elsewhere.index = elsewhere.index + pd.DateOffset(years=5)
    with pytest.raises(pointsnow.InputError, match="is a day of the run"):
        pointsnow.calibrate(deck, elsewhere, FREE, maxiter=2, popsize=3)
    # every member refused by the model (a rain threshold below the snow threshold)
    with pytest.raises(pointsnow.InputError, match="no member of generation 0 ran"):
        pointsnow.calibrate(deck, observed, {"rainThreshold": (-10, -5)}, maxiter=2, popsize=3)
    # a value that ends on a bound gets a word
    with pytest.warns(CalibrationWarning, match="snowDensity = 249.9 ends within 1 % of its bound 250"):
        _warn_near_bounds({"snowDensity": 249.9, "driftFactor": 1.0}, ["snowDensity", "driftFactor"], [(200, 250), (0.7, 1.4)])


def test_the_command_line_checks_its_outputs_before_the_fit(tmp_path, twin):
    deck, _, observed = twin
    obs_file = tmp_path / "obs.txt"
    obs_file.write_text("".join(f"{t.year} {t.month} {t.day} {v!r}\n" for t, v in observed.items()))
    (tmp_path / "folder").mkdir()
    command = [sys.executable, "-m", "pointsnow", "calibrate", str(DECK), str(obs_file), "--free", "snowDensity=200:550",
               "--maxiter", "50", "--popsize", "20"]
    for target, message in [(tmp_path / "folder", "it is a folder"), (obs_file, "refusing to overwrite an input")]:
        done = subprocess.run(command + ["--write-params", str(target)], capture_output=True, text=True, timeout=60)
        assert done.returncode == 3 and message in done.stderr, done.stderr
        assert "RMSE" not in done.stdout  # refused before the fit
