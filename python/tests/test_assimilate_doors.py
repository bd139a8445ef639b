"""The assimilation's doors: settings and observations refused with a message,
failed members that weigh nothing in every method, one warning per quantity,
the command's outputs refused or written whole, every observed kind scored
and drawn apart, and the calibration's holdout."""

import os
import shutil
import stat
import warnings

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow.__main__ import main
from pointsnow._assimilate import (DEFAULT_PERTURBATIONS, PERTURBATION_TABLE, PERTURBED_VALUES, MemberFailureWarning,
                                  assimilate, match_observations)
from pointsnow._errors import InputError, SeldomValueWarning

from conftest import EXAMPLES_DIR

ALPINE = EXAMPLES_DIR / "alpine_meadow" / "control.dat"


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(ALPINE)


@pytest.fixture(scope="module")
def observed(deck):
    """Weekly SWE (m) of a twin whose truth has a rain threshold of 2 C."""
    swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]
    daily = swe.groupby(swe.index.normalize()).last()
    return daily[daily > 0].iloc[::7]


def quiet_assimilate(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return assimilate(*args, progress=False, **kwargs)


# --- settings refused ---------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(perturbations={"precipitationFactor": {"stdev": 0.4}}),
         "perturbations: precipitationFactor: unknown setting 'stdev': expected sd, mean, ar_sd, ar_hours"),
        (dict(perturbations={"temperatureOffset": {"sd": 1, "ar_hour": 24}}),
         "unknown setting 'ar_hour' (did you mean ar_hours?)"),
        (dict(perturbations={"precipFactor": 0.3}), "unknown value 'precipFactor' (did you mean precipitationFactor?)"),
        (dict(perturbations={"windFactor": {"sd": "0.2"}}), "perturbations: windFactor: sd: expected a real number"),
        (dict(perturbations={"windFactor": True}), "perturbations: windFactor: expected a standard deviation"),
        (dict(perturbations=[0.4]), "perturbations: expected {value:"),
        (dict(seed=99999999999999999999), "seed: expected an integer from 0 to 2147483647"),
        (dict(seed=-1), "seed: expected an integer from 0 to 2147483647"),
        (dict(seed=1.5), "seed: expected an integer"),
        (dict(swe_error=0.01), "swe_error: expected (absolute m, relative) parts"),
        (dict(swe_error=(1e-300, 0)), "its error standard deviation is 1e-300 m, below 1e-06 m"),
        (dict(swe_error=("0.01", 0.1)), "swe_error: expected two real numbers"),
        (dict(depth_error=(0.01,)), "depth_error: expected (absolute m, relative) parts"),
        (dict(threads=0), "threads: expected a number of threads from 1"),
        (dict(threads=True), "threads: expected a number of threads from 1"),
        (dict(members=True), "members: expected 2 members or more"),
        (dict(members=10**12), "members: expected at most 100000 members"),
        (dict(threshold=True), "threshold: expected a fraction"),
        (dict(jitter=float("nan")), "jitter: expected a fraction of 0 or more"),
        (dict(daily="yes"), "daily: expected True or False"),
        (dict(holdout=("2022-01-01", "not a date")), "holdout: expected (start, end) dates"),
        (dict(holdout={"keep_every": 1.5}), "holdout: keep_every: expected an integer of 2 or more"),
        (dict(method="es-mda", parameters={"snowDensity": (100, 1500)}),
         "parameters: snowDensity: the bounds (100, 1500) reach values the model cannot run with"),
        (dict(method="es-mda", parameters={"snowDensity": (100, 917)}), "snowDensity (item 7) = 917 is not possible"),
        (dict(method="es-mda", parameters={"snowDensity": "100-500"}), "parameters: snowDensity: expected (low, high)"),
    ],
)
def test_bad_settings_are_refused_with_a_message(deck, observed, kwargs, message):
    with pytest.raises(InputError) as caught:
        assimilate(deck, observed, progress=False, **{"members": 4, **kwargs})
    assert message in str(caught.value)


def test_the_perturbations_are_the_engines_table(deck):
    assert list(PERTURBATION_TABLE.index) == PERTURBED_VALUES
    assert PERTURBATION_TABLE.loc["longwaveOffset", "forcing"] == "QliObs"
    assert PERTURBATION_TABLE.loc["precipitationFactor", "kind"] == "factor"
    assert PERTURBATION_TABLE.loc["humidityLogit", ["forcing", "kind", "applies", "low", "high"]].tolist() == \
        ["RH", "logit", "record", 0.0, 1.0]
    assert PERTURBATION_TABLE.loc["snowDensityLogit", ["forcing", "kind", "applies", "low", "high"]].tolist() == \
        ["snowDensity", "logit", "inputs", 0.0, 917.0]
    assert PERTURBATION_TABLE.loc["pressureFactor", ["forcing", "kind", "applies"]].tolist() == \
        ["airPressure", "factor", "inputs"]
    assert DEFAULT_PERTURBATIONS == {"precipitationFactor": {"sd": 0.4}, "temperatureOffset": {"sd": 1.0},
                                     "shortwaveFactor": {"sd": 0.1}, "longwaveOffset": {"sd": 36.0}}


@pytest.mark.parametrize(
    "times, message",
    [
        # Two times of one day are both compared with the day's last step.
        (["2022-01-05 06:00", "2022-01-05 18:00"], "fall on one day (2022-01-05), compared with its last step"),
        (["2022-01-05", "2022-01-05"], "is given twice"),
    ],
)
def test_one_observation_per_step(deck, times, message):
    series = pd.Series([0.1, 0.12], index=pd.DatetimeIndex(times))
    with pytest.raises(InputError, match=message.replace("(", r"\(").replace(")", r"\)")):
        match_observations(deck, series)
    # SWE and depth of one day are two kinds: both count.
    matched = match_observations(deck, series.iloc[:1], series.iloc[:1] * 3).frame
    assert matched["kind"].tolist() == ["depth", "swe"] and matched["step"].nunique() == 1


# --- failed members -------------------------------------------------------------

# A longwave offset this wide makes some members' longwave negative: those runs fail.
WIDE = {"longwaveOffset": {"sd": 1500.0}, "precipitationFactor": {"sd": 0.4}}


@pytest.mark.parametrize("method", ["pf", "pbs", "es-mda", "open-loop"])
def test_failed_members_weigh_nothing_and_are_named_in_one_warning(deck, observed, method):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = assimilate(deck, observed, method=method, members=12, seed=2, perturbations=WIDE, progress=False)
    failed = result.members["failure"] != ""
    assert result.failed == failed.sum() > 0
    assert (result.members.loc[failed, "weight"] == 0).all()
    assert np.isclose(result.weights.sum(), 1.0)
    notes = [w for w in caught if issubclass(w.category, MemberFailureWarning)]
    assert len(notes) == 1
    text = str(notes[0].message)
    assert f"{result.failed} of 12 members failed and weigh nothing" in text
    # The message names the perturbed value that made the record impossible.
    assert "QliObs is perturbed in this member" in text and "longwaveOffset" in text
    assert result.members.loc[failed, "failure"].str.contains("item 9 \\(QliObs\\)").all()


def test_the_filters_failure_column_is_that_of_the_members_after_resampling(deck, observed):
    result = quiet_assimilate(deck, observed, method="pf", members=12, seed=2, perturbations=WIDE, threshold=1.0)
    # Each member of the table is the slot after resampling: its failure, weight and origin go together.
    assert (result.members.loc[result.members["weight"] > 0, "failure"] == "").all()
    assert result.open_loop_failed > 0


def test_every_member_failing_is_reported_and_the_command_exits_non_zero(tmp_path, capsys):
    folder = tmp_path / "deck"
    shutil.copytree(ALPINE.parent, folder)
    lines = (folder / "forcing.dat").read_text().splitlines()
    # The highest and the lowest air temperature possible: any offset makes one of them impossible.
    lines[2] = "70 " + lines[2].split(" ", 1)[1]
    lines[3] = "-100 " + lines[3].split(" ", 1)[1]
    (folder / "forcing.dat").write_text("\n".join(lines) + "\n")
    (tmp_path / "obs.txt").write_text("2021 12 15 0.10\n2022 1 15 0.30\n")
    with pytest.warns(MemberFailureWarning, match="every member failed: none is left to weigh"):
        result = assimilate(folder / "control.dat", tmp_path / "obs.txt", members=6, progress=False)
    assert result.failed == 6 and (result.weights == 0).all()
    bands = tmp_path / "b.csv"
    status = main(["assimilate", str(folder / "control.dat"), str(tmp_path / "obs.txt"), "--members", "6",
                   "--bands", str(bands)])
    out, err = capsys.readouterr()
    assert status == 2 and not bands.exists()
    assert "6 failed" in out  # the result is printed, then the failure
    assert "pointsnow assimilate: every one of the 6 members failed (the first: " in err
    assert "Ta is perturbed in this member" in err


def test_a_seldom_value_of_the_members_is_one_warning_per_quantity(deck, observed):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assimilate(deck, observed, method="es-mda", members=30, iterations=1, parameters={"snowDensity": (600, 900)},
                   progress=False)
    seldom = [str(w.message) for w in caught if issubclass(w.category, SeldomValueWarning)]
    assert len(seldom) == 1 and "snowDensity (item 7)" in seldom[0] and "of 30 members" in seldom[0]
    assert "changed by" not in seldom[0]


# --- the command's outputs --------------------------------------------------------


@pytest.fixture()
def scratch(tmp_path):
    folder = tmp_path / "deck"
    shutil.copytree(ALPINE.parent, folder)
    (tmp_path / "obs.txt").write_text("2021 12 15 0.10\n2022 1 15 0.30\n2022 2 15 0.45\n")
    return tmp_path


@pytest.mark.parametrize(
    "option, target, message",
    [
        ("--bands", "obs.txt", 'the --bands file "obs.txt" is the observation file: refusing to overwrite an input'),
        ("--bands", "deck/control.dat", "is the control file: refusing to overwrite an input"),
        ("--bands", "deck/forcing.dat", "is the forcing file: refusing to overwrite an input"),
        ("--bands", "./deck/param.dat", "is the parameter file"),
        ("--svg", "deck/forcing.dat", 'the --svg file "deck/forcing.dat" is the forcing file'),
        ("--bands", "missing/b.csv", 'cannot write "missing/b.csv": the folder "missing" does not exist'),
        ("--svg", "deck", 'the --svg file "deck" holds the control file "deck/control.dat": refusing to replace an '
                          'input'),
        ("--svg", "empty", 'the --svg file "empty" is a folder: refusing to replace a folder with a file'),
        ("--bands", "link.csv", "is the observation file"),  # a symbolic link to the observations
        ("--bands", "gone.csv", 'the --bands file "gone.csv" is a symbolic link to "nowhere.csv", which does not '
                                'exist: refusing to replace the link'),
        ("--bands", "pipe", 'the --bands file "pipe" is a pipe (FIFO): refusing to replace it with a file'),
        ("--svg", "node", 'the --svg file "node" is a device: refusing to replace it with a file'),
    ],
)
def test_outputs_that_would_destroy_an_input_are_refused_before_the_run(scratch, capsys, monkeypatch, option,
                                                                        target, message):
    monkeypatch.chdir(scratch)
    os.symlink("obs.txt", "link.csv")
    os.symlink("nowhere.csv", "gone.csv")
    os.mkfifo("pipe")
    os.mkdir("empty")
    if target == "node":
        try:
            os.mknod("node", 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # a private node, never the machine's /dev/null
        except PermissionError:
            pytest.skip("mknod is not permitted here")
    before = {name: (scratch / name).read_bytes() for name in ("obs.txt", "deck/control.dat", "deck/forcing.dat",
                                                               "deck/param.dat")}
    assert main(["assimilate", "deck/control.dat", "obs.txt", "--members", "4", option, target]) == 3
    out, err = capsys.readouterr()
    assert out == "" and message in err  # nothing ran
    assert before == {name: (scratch / name).read_bytes() for name in before}
    kinds = {name: os.lstat(name).st_mode for name in ("link.csv", "gone.csv", "pipe", "empty")}
    assert stat.S_ISLNK(kinds["link.csv"]) and stat.S_ISLNK(kinds["gone.csv"]) and stat.S_ISFIFO(kinds["pipe"])
    assert stat.S_ISDIR(kinds["empty"]) and not os.listdir("empty")
    assert target != "node" or stat.S_ISCHR(os.lstat("node").st_mode)
    assert not [p for p in os.listdir(".") if p.endswith((".partial", ".lock"))]


def test_two_outputs_to_one_file_are_refused(scratch, capsys, monkeypatch):
    monkeypatch.chdir(scratch)
    assert main(["assimilate", "deck/control.dat", "obs.txt", "--members", "4", "--bands", "b", "--svg", "b"]) == 3
    assert 'the --svg file "b" is the --bands file: refusing to write two outputs to one file' in capsys.readouterr().err


def test_the_outputs_are_replaced_whole(scratch, capsys, monkeypatch):
    monkeypatch.chdir(scratch)
    for name in ("b.csv", "b.svg"):
        (scratch / name).write_text("old\n")
    inodes = {name: os.stat(name).st_ino for name in ("b.csv", "b.svg")}
    assert main(["assimilate", "deck/control.dat", "obs.txt", "--members", "4", "--bands", "b.csv",
                 "--svg", "b.svg"]) == 0
    # A new file renamed over the old one: a Ctrl-C or a full disk during the write leaves the old file.
    assert all(os.stat(name).st_ino != inode for name, inode in inodes.items())
    assert (scratch / "b.csv").read_text().startswith("time,swe_mean")
    assert (scratch / "b.svg").read_text().startswith("<svg")
    assert not [p for p in os.listdir(scratch) if p.startswith(".") or "tmp" in p]


def test_the_svg_of_a_result_goes_through_the_same_rules_as_every_output(tmp_path, deck, observed, monkeypatch):
    monkeypatch.chdir(tmp_path)
    result = quiet_assimilate(deck, observed.iloc[:3], members=4, seed=1)
    os.mkdir("folder")
    os.mkfifo("pipe")
    for target, words in (("folder", 'the svg file "folder" is a folder: refusing to replace a folder with a file'),
                          ("pipe", 'the svg file "pipe" is a pipe (FIFO): refusing to replace it with a file'),
                          ("missing/b.svg", 'cannot write "missing/b.svg": the folder "missing" does not exist')):
        with pytest.raises(pointsnow.OutputError) as refused:
            result.svg(target)
        assert words in str(refused.value)
    (tmp_path / "b.svg").write_text("old\n")
    inode = os.stat("b.svg").st_ino
    assert result.svg("b.svg") == "b.svg" and os.stat("b.svg").st_ino != inode  # replaced whole
    assert (tmp_path / "b.svg").read_text() == result.svg()
    assert sorted(os.listdir(".")) == ["b.svg", "folder", "pipe"]


# --- every kind scored and drawn apart --------------------------------------------


@pytest.fixture(scope="module")
def both(deck, observed):
    depth = pointsnow._depth.snow_depth(observed, deck.params["snowDensity"]).astype(np.float64)
    return quiet_assimilate(deck, observed, depth=depth.iloc[1::2], members=16, seed=1, holdout=3)


def test_swe_and_depth_are_scored_apart(both):
    e = both.evaluation
    assert list(e.columns) == ["kind", "rmse_mm", "bias_mm", "crps_mm", "inside_90", "coverage_90",
                               "withheld"]
    assert sorted(zip(e.index, e["kind"])) == sorted(
        (m, k) for m in ("posterior", "open_loop", "deterministic") for k in ("swe", "depth"))
    held = both.withheld["kind"].value_counts()
    for kind in ("swe", "depth"):
        assert (e.loc[e["kind"] == kind, "withheld"] == held[kind]).all()
    assert e.loc[(e.index == "posterior") & (e["kind"] == "swe"), "rmse_mm"].item() < \
        e.loc[(e.index == "open_loop") & (e["kind"] == "swe"), "rmse_mm"].item()


def test_the_figure_has_a_depth_panel_and_draws_observations_at_their_step(both):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure = both.plot()
    swe_axes, depth_axes = figure.axes
    assert swe_axes.get_ylabel() == "SWE (mm)" and depth_axes.get_ylabel() == "snow depth (mm)"
    for axes, kind in ((swe_axes, "swe"), (depth_axes, "depth")):
        line = next(line for line in axes.get_lines() if line.get_label() == "assimilated")
        used = both.observations[(both.observations["kind"] == kind) & ~both.observations["withheld"]]
        drawn = pd.DatetimeIndex(line.get_xdata())
        # At the end of the step each is compared with: 23:00 of its day on these hourly steps.
        assert (drawn == pd.DatetimeIndex(used["step_end"])).all() and (drawn.hour == 23).all()
        assert np.allclose(line.get_ydata(), used["value"] * 1000.0)  # mm
        labels = [t.get_text() for t in axes.get_legend().get_texts()]
        assert "open-loop mean" in labels and "deterministic run" in labels
        assert any("RMSE" in t.get_text() for t in axes.texts)  # the scores on the figure
    plt.close(figure)
    svg = both.svg()
    assert "SWE (mm)" in svg and "snow depth (mm)" in svg and "posterior: RMSE" in svg


def test_a_collapse_is_marked_on_the_figure(deck, observed):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = quiet_assimilate(deck, observed + 0.2, method="pbs", members=10, swe_error=(1e-4, 0.0))
    assert result.collapsed
    figure = result.plot("swe")
    labels = [t.get_text() for t in figure.axes[0].get_legend().get_texts()]
    assert "posterior 90 % (COLLAPSED)" in labels
    assert any(t.get_text().startswith("COLLAPSED") or "\nCOLLAPSED" in t.get_text() for t in figure.axes[0].texts)
    plt.close(figure)
    assert "COLLAPSED: the smoother collapsed" in result.svg()


def test_a_progress_bar_is_left_at_100_percent(deck, observed, capsys):
    pytest.importorskip("tqdm")
    assimilate(deck, observed, members=4, progress=True)
    err = capsys.readouterr().err
    assert "100%" in err.splitlines()[-1].split("\r")[-1]


# --- the calibration's holdout ---------------------------------------------------------


@pytest.fixture(scope="module")
def daily(deck):
    swe = pointsnow.run(deck.replace(rainThreshold=2.0)).output["SWE(m)"]
    return swe.groupby(swe.index.normalize()).last()


@pytest.mark.parametrize(
    "holdout, held_days",
    [
        (3, 91),  # every third of 274 days
        ({"keep_every": 4}, 205),
        (("2022-03-01", "2022-06-30"), 122),
    ],
)
def test_calibrate_scores_the_days_it_withheld(deck, daily, holdout, held_days):
    fit = pointsnow.calibrate(deck, daily, {"rainThreshold": (0, 4)}, maxiter=2, popsize=4, progress=False,
                              holdout=holdout)
    e = fit.evaluation
    assert list(e.index) == ["in_sample", "held_out"]
    assert e.loc["held_out", "days"] == held_days and e.loc["in_sample", "days"] == 274 - held_days
    assert e.loc["in_sample", "rmse_mm"] == pytest.approx(fit.rmse_mm)
    assert e.loc["held_out", "rmse_mm"] < e.loc["held_out", "initial_rmse_mm"]


def test_calibrate_withholds_a_whole_season_of_a_joint_fit(deck, daily):
    late = daily[daily.index >= "2022-03-01"]
    early = daily[daily.index < "2022-03-01"]
    fit = pointsnow.calibrate([deck, deck], [early, late], {"rainThreshold": (0, 4)}, maxiter=2, popsize=4,
                              progress=False, holdout={"season": 1})
    assert fit.evaluation.loc["held_out", "days"] == len(late)
    assert fit.evaluation.loc["in_sample", "days"] == len(early)
    assert len(fit.seasons) == 1 and len(fit.deck) == 2


@pytest.mark.parametrize(
    "holdout, message",
    [
        (1, "holdout: expected every k-th day withheld with k of 2 or more"),
        ({"season": 0}, "holdout: season: a whole season is withheld from a joint fit of 2 decks or more"),
        (("2030-01-01", "2030-02-01"), "withholds no observed day"),
        (("2000-01-01", "2030-01-01"), "withholds every observed day"),
        ("3", "holdout: expected k (every k-th day withheld)"),
    ],
)
def test_calibrate_refuses_a_holdout_it_cannot_use(deck, daily, holdout, message):
    with pytest.raises(InputError, match=message.replace("(", r"\(").replace(")", r"\)")):
        pointsnow.calibrate(deck, daily, {"rainThreshold": (0, 4)}, maxiter=2, popsize=4, progress=False,
                            holdout=holdout)


@pytest.mark.parametrize(
    "option, line",
    [
        (["--holdout", "2"], "held out: RMSE"),
        (["--keep-every", "2"], "held out: RMSE"),
        (["--holdout", "2022-01-01:2022-01-31"], "held out: RMSE"),
    ],
)
def test_calibrate_command_holdout(tmp_path, capsys, option, line):
    obs = tmp_path / "obs.txt"
    obs.write_text("2022 1 15 0.30\n2022 1 20 0.32\n2022 2 15 0.45\n2022 3 15 0.60\n")
    assert main(["calibrate", str(ALPINE), str(obs), "--free", "rainThreshold=0:4", "--maxiter", "1", "--popsize",
                 "3", *option]) == 0
    assert line in capsys.readouterr().out
    assert main(["calibrate", str(ALPINE), str(obs), "--free", "rainThreshold=0:4", "--holdout", "season:2"]) == 2
    assert "option --holdout: season:N: expected N from 1 to 1, found 2" in capsys.readouterr().err
