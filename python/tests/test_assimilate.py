"""Assimilation: the twin experiment recovers the truth, the same seed gives
the same numbers on any number of threads, bad input is refused, collapse is
reported, and a member without perturbations is the deck's own run."""

import math
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow._assimilate import assimilate, crps, match_observations
from pointsnow._errors import InputError

from conftest import EXAMPLES_DIR

sys.path.insert(0, str(EXAMPLES_DIR / "python"))
from assimilate_twin import synthetic_observations  # noqa: E402


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")


@pytest.fixture(scope="module")
def observed(deck):
    return synthetic_observations(deck)


@pytest.mark.parametrize("method", ["pf", "pbs", "apbs", "es-mda"])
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


def test_the_tempered_smoothers_band_holds_where_the_plain_smoothers_does_not(deck, observed):
    settings = dict(members=40, seed=3, holdout={"keep_every": 3}, threshold=0.5, progress=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # pbs collapses onto a member or two
        plain = assimilate(deck, observed, method="pbs", **settings)
    tempered = assimilate(deck, observed, method="apbs", **settings)
    held_plain, held = plain.evaluation.loc["posterior"], tempered.evaluation.loc["posterior"]
    assert held["coverage_90"] == held["inside_90"] / held["withheld"]
    assert held["coverage_90"] >= 0.7 and held["coverage_90"] > held_plain["coverage_90"] + 0.3
    assert held["rmse_mm"] <= held_plain["rmse_mm"]
    # Every stage but the last keeps the effective sample size at threshold x members;
    # the last reaches the whole likelihood and keeps at least as many.
    ess = tempered.ess.to_numpy()
    assert len(ess) > 1 and np.allclose(ess[:-1], 20.0, rtol=1e-6) and ess[-1] >= 20.0 - 1e-6
    assert not tempered.collapsed and np.isclose(tempered.weights.sum(), 1.0)
    exponents = np.asarray(tempered.exponents)
    assert len(exponents) == len(ess) and (np.diff(exponents) > 0).all() and exponents[-1] == 1.0
    ds = tempered.to_xarray()
    assert ds["ess"].dims == ("stage",) and np.array_equal(ds["likelihood_exponent"].to_numpy(), exponents)
    # A resampled member descends from one of the start; its constants moved off its parent's.
    members = tempered.members
    assert (members["origin"] != members["member"]).any()
    moved = members[members["origin"] != members["member"]]
    start = plain.members.set_index("member")  # pbs keeps the prior's constants
    assert (moved["precipitationFactor"].to_numpy() != start.loc[moved["origin"], "precipitationFactor"].to_numpy()).all()


def test_the_tempered_smoother_gives_the_same_numbers_on_any_number_of_threads(deck, observed):
    a = assimilate(deck, observed, method="apbs", members=24, seed=5, threads=1, progress=False)
    b = assimilate(deck, observed, method="apbs", members=24, seed=5, threads=7, progress=False)
    pd.testing.assert_frame_equal(a.swe, b.swe)
    pd.testing.assert_frame_equal(a.members, b.members)
    pd.testing.assert_series_equal(a.ess, b.ess)
    c = assimilate(deck, observed, method="apbs", members=24, seed=6, threads=7, progress=False)
    assert not a.swe.equals(c.swe)


def _logit_shifted(x, c, low, high):
    """A bounded value moved by a logit offset, as the engine's table says (in doubles, a float strictly inside)."""
    x = np.float32(x)
    if not low < x < high:
        return x
    p = (float(x) - low) / (high - low)
    y = np.float32(low + (high - low) / (1.0 + math.exp(-(math.log(p / (1.0 - p)) + c))))
    return min(max(y, np.nextafter(np.float32(low), np.float32(high))), np.nextafter(np.float32(high), np.float32(low)))


@pytest.mark.parametrize("row, constant", [("pressureFactor", 0.97), ("snowDensityLogit", 0.4),
                                           ("rainThresholdLogit", 0.02), ("snowThresholdLogit", -0.02),
                                           ("canopyCoverLogit", -0.3), ("leafAreaIndexLogit", 0.3),
                                           ("humidityLogit", 1.5)])
def test_each_new_perturbation_row_gives_each_member_the_run_of_the_deck_with_that_value(deck, observed, row,
                                                                                        constant):
    from pointsnow._assimilate import PERTURBATION_TABLE

    info = PERTURBATION_TABLE.loc[row]
    result = assimilate(deck, observed, method="open-loop", members=2,
                        perturbations={row: {"sd": 0.0, "mean": constant}}, progress=False)
    assert (result.members[row] == np.float32(constant)).all()
    if info["applies"] == "inputs":
        before = np.float32(deck.value(info["forcing"]))
        after = before * np.float32(constant) if info["kind"] == "factor" else \
            _logit_shifted(before, constant, info["low"], info["high"])
        assert after != before and (info["kind"] == "factor" or info["low"] < after < info["high"])
        by_hand = deck.replace(**{info["forcing"]: float(after)})
    else:
        forcing = deck.forcing.copy()
        forcing[info["forcing"]] = [_logit_shifted(v, constant, info["low"], info["high"]) for v in forcing["RH"]]
        assert (forcing["RH"] <= 1).all() and (forcing["RH"] != deck.forcing["RH"]).any()
        by_hand = deck.with_forcing(forcing)
    expected = pointsnow.run(by_hand).output["SWE(m)"].to_numpy(dtype=np.float32)
    assert np.array_equal(result.swe["p50"].to_numpy(dtype=np.float32), expected)
    assert not np.array_equal(pointsnow.run(deck).output["SWE(m)"].to_numpy(dtype=np.float32), expected)
    density = np.float32(by_hand.value("snowDensity"))
    assert np.array_equal(result.depth["p50"].to_numpy(dtype=np.float32),
                          pointsnow._depth.snow_depth(expected, density))


def test_members_without_perturbations_are_the_decks_own_run(deck, observed):
    result = assimilate(deck, observed, method="pf", members=3, perturbations={})
    swe = pointsnow.run(deck).output["SWE(m)"].to_numpy(dtype=np.float32)
    # Every member is the same run: each quantile is its value, bit for bit.
    assert np.array_equal(result.swe["p50"].to_numpy(dtype=np.float32), swe)
    assert np.array_equal(result.open_loop_depth["p95"].to_numpy(dtype=np.float32),
                          pointsnow._depth.snow_depth(swe, deck.params["snowDensity"]))


@pytest.mark.filterwarnings("ignore:pointsnow.assimilate")
def test_depth_observations_are_matched_and_assimilated(deck, observed):
    depth = pointsnow._depth.snow_depth(observed, deck.params["snowDensity"]).astype(np.float64)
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
        (dict(method="enkf"), "method: expected one of .pf., .pbs., .apbs., .es-mda., .open-loop."),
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
        (pd.Series([-0.1], index=[pd.Timestamp("2022-01-05")]),
         'swe observation of 2022-01-05: a negative snow water equivalent, found "-0.1"'),
        (pd.Series([np.nan], index=[pd.Timestamp("2022-01-05")]),
         'swe observation of 2022-01-05: expected a finite real number, found "nan"'),
        (pd.Series([np.inf], index=[pd.Timestamp("2022-01-05")]),
         'swe observation of 2022-01-05: expected a finite real number, found "inf"'),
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


def test_an_observation_file_with_a_depth_column(deck, observed, tmp_path):
    density = deck.params["snowDensity"]
    lines = ["# year month day SWE depth"]
    for n, (day, swe) in enumerate(observed.items()):
        depth = float(pointsnow._depth.snow_depth(np.float32(swe), density))
        lines.append(f"{day.year} {day.month} {day.day} {swe if n % 2 else '-'} {depth if n % 3 else '-'}")
    path = tmp_path / "obs.txt"
    path.write_text("\n".join(lines) + "\n")
    result = assimilate(deck, path, method="pf", members=10)
    kinds = result.observations["kind"].value_counts()
    assert kinds["swe"] == len(observed) // 2 and kinds["depth"] == len(observed) - len(range(0, len(observed), 3))
    path.write_text("2022 1 5 0.1 0.3 7\n")
    with pytest.raises(InputError, match=r"obs.txt:1: 6 values: expected 4 or 5, the year, month, day, snow water "
                       r"equivalent \(m\) and snow depth \(m, optional\) of one day"):
        assimilate(deck, path)
    path.write_text("2022 1 5 0.1 x\n")
    with pytest.raises(InputError, match=r'obs.txt:1: item 5 \(depth\): expected a real number, found "x"'):
        assimilate(deck, path)


def test_the_command_line_prints_the_scores_and_refuses_bad_input(deck, observed, tmp_path, capsys):
    from pointsnow.__main__ import main

    path = tmp_path / "obs.txt"
    path.write_text("".join(f"{d.year} {d.month} {d.day} {v}\n" for d, v in observed.items()))
    control = str(EXAMPLES_DIR / "conifer_forest" / "control.dat")
    assert main(["assimilate", control, str(path), "--members", "8", "--keep-every", "3",
                 "--svg", str(tmp_path / "b.svg"), "--bands", str(tmp_path / "b.csv")]) == 0
    out = capsys.readouterr().out
    assert "posterior" in out and "deterministic" in out
    assert (tmp_path / "b.svg").read_text().startswith("<svg")
    assert "swe_p95" in (tmp_path / "b.csv").read_text().splitlines()[0]
    assert main(["assimilate", control, str(path), "--members", "1"]) == 2
    assert "pointsnow assimilate: members: expected 2 members or more" in capsys.readouterr().err


CHILD = '''
import json, os, signal, sys, threading, time
import numpy as np, pandas as pd
sys.path.insert(0, sys.argv[2])
import pointsnow
from assimilate_twin import synthetic_observations
deck = pointsnow.read_deck(sys.argv[1])
observed = synthetic_observations(deck)
forcing = pd.concat([deck.forcing] * 8)
forcing.index = pd.date_range(deck.forcing.index[0], periods=len(forcing), freq="h")
long = deck.with_forcing(forcing)
sent = {}
def send():
    time.sleep(0.5)
    sent["at"] = time.perf_counter()
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=send).start()
report = {}
try:
    pointsnow.assimilate(long, observed, members=300, threads=2)
    report["finished"] = True
except pointsnow.Interrupted as stop:
    report.update(type="Interrupted", after=time.perf_counter() - sent["at"], partial=type(stop.partial).__name__,
                  interrupted=stop.partial.interrupted)
print(json.dumps(report))
'''


def test_ctrl_c_stops_an_assimilation_within_a_second():
    import json
    import subprocess

    done = subprocess.run([sys.executable, "-c", CHILD, str(EXAMPLES_DIR / "conifer_forest" / "control.dat"),
                           str(EXAMPLES_DIR / "python")], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    assert not report.get("finished"), "the assimilation ended before the signal: make it longer"
    assert report["type"] == "Interrupted" and report["partial"] == "Assimilation" and report["interrupted"]
    assert report["after"] < 1.0


def test_a_progress_bar_counts_the_seasons_steps(deck, observed, capsys):
    pytest.importorskip("tqdm")
    assimilate(deck, observed, members=4, progress=True)
    assert "assimilate pf" in capsys.readouterr().err
    assimilate(deck, observed, members=4, progress=False)
    assert capsys.readouterr().err == ""


def test_the_matplotlib_figure_draws_both_bands_and_the_observations(deck, observed):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    result = assimilate(deck, observed, members=8, holdout=3)
    figure = result.plot()
    axes = figure.axes[0]
    labels = [text.get_text() for text in axes.get_legend().get_texts()]
    assert labels == ["open loop 90 %", "posterior 90 %", "posterior mean", "open-loop mean", "deterministic run",
                      "assimilated", "withheld"]
    import matplotlib.pyplot as plt

    plt.close(figure)


def test_perturbation_columns_in_a_python_members_table(deck):
    members = pd.DataFrame({"member": ["a", "b", "c"], "precipitationFactor": [1.0, 1.3, None],
                            "temperatureOffsetSd": [None, 0.5, 0.5], "temperatureOffsetHours": [None, 24, 24],
                            "perturbationSeed": [None, 1, 2]}, dtype=object)
    summary = pointsnow.run_ensemble(deck, members)
    plain = pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a"]}))
    assert summary.loc[0, "peak_swe_m"] == plain.loc[0, "peak_swe_m"]  # an identity perturbation is none
    assert len(set(summary["peak_swe_m"])) == 3
