"""A forcing wrong in most records, as one in another unit than the deck's, is
refused before the run from Python as pointsnow refuses it: the check is the
C++ session's, below every door; ``accept_units=True`` runs it as it is."""

import re
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import pointsnow
from conftest import EXAMPLES_DIR
from test_sites import STATIONS, stations  # noqa: F401  (the stations of the sites' tests)


def _in_watts(forcing, *names):
    """The forcing with the named radiation columns as W/m2 values read as kJ/m2/hr."""
    changed = forcing.copy()
    for name in names:
        changed[name] = (changed[name] / np.float32(3.6)).astype(np.float32)
    return changed


@pytest.mark.parametrize(
    "example,names,message",
    [
        ("conifer_forest", ["QsiObs"], r"QsiObs \(item 6\): the season's largest shortwave, .* is 0\.23 of the top of the atmosphere"),
        ("alpine_meadow", ["QliObs"], r"QliObs \(item 9\): its effective sky emissivity .* in 6552 of 6552 records"),
    ],
)
def test_radiation_in_watts_is_refused_before_the_run_and_runs_when_accepted(example, names, message):
    deck = pointsnow.read_deck(EXAMPLES_DIR / example / "control.dat")
    watts = deck.with_forcing(_in_watts(deck.forcing, *names))
    with pytest.raises(pointsnow.InputError, match=message) as raised:
        pointsnow.run(watts)
    text = str(raised.value)
    assert "it looks like W m-2 (W/m2) where kJ/m2/hr are expected" in text
    assert text.endswith("--accept-units (Python: accept_units=True) runs the deck")
    assert len(raised.value.output) == 0  # not a step was run
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pointsnow.SeldomValueWarning)  # the run's own, value by value
        result = pointsnow.run(watts, accept_units=True)
    assert len(result.output) == len(deck.forcing)


def test_a_few_odd_records_keep_the_warning():
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    forcing = deck.forcing.copy()
    forcing.iloc[99:104, forcing.columns.get_loc("QliObs")] = np.float32(200.0)
    with pytest.warns(pointsnow.SeldomValueWarning, match=r"QliObs \(item 9\): 5 records with a value possible but seldom"):
        result = pointsnow.run(deck.with_forcing(forcing))
    assert len(result.output) == len(forcing)


def test_a_site_whose_radiation_is_in_watts_fails_alone(stations):  # noqa: F811
    data = stations["dataset"].copy(deep=True)
    data["QsiObs"][:, 1] = data["QsiObs"][:, 1] / np.float32(3.6)  # W/m2 under a kJ m-2 h-1 label
    result = pointsnow.run_sites(data, stations["base"])
    assert list(result["status"].values) == [0, 2] + [0] * (len(STATIONS) - 2)
    message = str(result["message"].values[1])
    assert "QsiObs (item 6): the season's largest shortwave" in message and "it looks like W m-2" in message


def test_accept_units_runs_every_site_as_it_is_and_is_part_of_the_restart(stations, tmp_path, monkeypatch):  # noqa: F811
    from pointsnow import _sites as sites
    from pointsnow.__main__ import main

    data = stations["dataset"].copy(deep=True)
    data["QsiObs"][:, 1] = data["QsiObs"][:, 1] / np.float32(3.6)  # W/m2 under a kJ m-2 h-1 label
    refused = pointsnow.run_sites(data, stations["base"], progress=False)
    assert str(refused["message"].values[1]).endswith(
        "; if the values are right as they are, --accept-units (Python: accept_units=True) runs the sites")
    accepted = pointsnow.run_sites(data, stations["base"], progress=False, accept_units=True)
    assert list(accepted["status"].values) == [0] * len(STATIONS) and accepted["steps"].values[1] == data.sizes["time"]
    others = [n for n in range(len(STATIONS)) if n != 1]  # the option changes nothing where nothing was wrong
    np.testing.assert_array_equal(accepted["SWE"].values[:, others].view(np.uint32),
                                  refused["SWE"].values[:, others].view(np.uint32))

    # The command: the site fails (status 1) unless --accept-units is given.
    forcing = tmp_path / "watts.nc"
    data.to_netcdf(forcing)
    assert main(["sites", str(forcing), str(stations["base"]), str(tmp_path / "a.nc"), "--no-progress"]) == 1
    assert main(["sites", str(forcing), str(stations["base"]), str(tmp_path / "b.nc"), "--no-progress", "--accept-units"]) == 0

    # A run interrupted without the option is not taken up with it.
    real = sites._prepare_chunk
    ran = []

    def interrupted(plan, index, forcing=None):
        if len(ran) == 3:  # the first chunk is written, the next two were running
            raise KeyboardInterrupt
        ran.append(index)
        return real(plan, index, forcing)

    monkeypatch.setattr(sites, "_prepare_chunk", interrupted)
    out = tmp_path / "restart.nc"
    with pytest.raises(KeyboardInterrupt):
        pointsnow.run_sites(forcing, stations["base"], out, chunk_sites=1, progress=False)
    assert (tmp_path / "restart.nc.partial").exists()
    monkeypatch.setattr(sites, "_prepare_chunk", real)
    with pytest.warns(RuntimeWarning, match="restart.nc.partial\" was written with other inputs or choices: starting afresh"):
        summary = pointsnow.run_sites(forcing, stations["base"], out, chunk_sites=1, progress=False, accept_units=True)
    assert list(summary["status"]) == ["ok"] * len(STATIONS)


@pytest.fixture(scope="module")
def watts():
    """The meadow with its longwave in W/m2 read as kJ/m2/hr, and a weekly SWE of its own run."""
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    swe = pointsnow.run(deck).output["SWE(m)"]
    daily = swe.groupby(swe.index.normalize()).last()
    return deck.with_forcing(_in_watts(deck.forcing, "QliObs")), daily[daily > 0].iloc[::7].astype(np.float64)


UNIT_WORDS = r"QliObs \(item 9\): its effective sky emissivity .* it looks like W m-2 \(W/m2\) where kJ/m2/hr are expected"


def test_an_ensemble_of_a_forcing_in_another_unit_fails_each_member_and_runs_when_accepted(watts):
    deck, observed = watts
    members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, 400.0]})
    summary = pointsnow.run_ensemble(deck, members, observed=observed, progress=False)
    assert list(summary["status"]) == ["failed", "failed"]  # as pointsnow-ensemble reports each member
    assert all(re.search(UNIT_WORDS, message) for message in summary["message"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pointsnow.SeldomValueWarning)
        accepted = pointsnow.run_ensemble(deck, members, observed=observed, progress=False, accept_units=True)
    assert list(accepted["status"]) == ["ok", "ok"] and (accepted["steps"] == len(deck.forcing)).all()


def test_a_calibration_of_a_forcing_in_another_unit_is_refused_before_the_fit_and_runs_when_accepted(watts):
    deck, observed = watts
    free = {"snowDensity": (300, 400)}
    with pytest.raises(pointsnow.InputError, match=UNIT_WORDS) as raised:
        pointsnow.calibrate(deck, observed, free, maxiter=1, popsize=3, progress=False)
    assert "no member of generation" not in str(raised.value)
    assert str(raised.value).endswith("--accept-units (Python: accept_units=True) runs the deck")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = pointsnow.calibrate(deck, observed, free, maxiter=1, popsize=3, progress=False, accept_units=True,
                                  holdout=3)
    assert 300 <= fit.values["snowDensity"] <= 400 and np.isfinite(fit.rmse_mm)
    assert np.isfinite(fit.evaluation.loc["held_out", "rmse_mm"])  # the held-out runs take it as it is too
    assert np.isnan(pointsnow.calibrate_score(deck, observed)[0])  # its one run failed
    assert np.isfinite(pointsnow.calibrate_score(deck, observed, accept_units=True)[0])


def test_the_calibrate_command_refuses_a_forcing_in_another_unit_with_status_2_unless_accept_units(watts, tmp_path):
    deck, observed = watts
    deck.write(tmp_path / "deck")
    (tmp_path / "obs.txt").write_text("".join(f"{t:%Y %m %d} {v:.4f}\n" for t, v in observed.items()))
    command = [sys.executable, "-m", "pointsnow", "calibrate", str(tmp_path / "deck" / "control.dat"),
               str(tmp_path / "obs.txt"), "--free", "snowDensity=300:400", "--maxiter", "1", "--popsize", "3"]
    refused = subprocess.run(command, capture_output=True, text=True)
    assert refused.returncode == 2 and refused.stdout == "", refused.stderr
    assert refused.stderr.startswith("pointsnow calibrate: ") and refused.stderr.count("\n") == 1, refused.stderr
    assert re.search(UNIT_WORDS, refused.stderr) and "no member of generation" not in refused.stderr
    accepted = subprocess.run(command + ["--accept-units"], capture_output=True, text=True)
    assert accepted.returncode == 0, accepted.stderr
    assert accepted.stdout.startswith("snowDensity = ")
