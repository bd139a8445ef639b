"""A forcing wrong in most records, as one in another unit than the deck's, is
refused before the run from Python as pointsnow refuses it: the check is the
C++ session's, below every door; ``accept_units=True`` runs it as it is."""

import warnings

import numpy as np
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
    from pointsnow import sites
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
