"""One observation reader at every Python door: the table of value texts the
C++ doors are given too (tests/data/observations/value_texts.tsv) read alike
by read_observed, read_observations, assimilate's matching, calibrate's days
and the command line; observed values given as Series or NetCDF variables
checked by the same domains; one observation per day."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from conftest import DATA_DIR
from test_sites import STATIONS, STEPS, stations  # noqa: F401  (the stations fixture)

import pointsnow
from pointsnow import _core
from pointsnow._assimilate import match_observations, read_observations
from pointsnow._ensemble import observed_days

DECK = DATA_DIR / "reference" / "open_hourly_rad1" / "control.dat"  # 2005-12-01 to 2006-02-01, hourly


def _unescaped(cell):
    return cell.encode("latin-1").decode("unicode_escape").encode("latin-1")


def _cases():
    cases = []
    for line in (DATA_DIR / "observations" / "value_texts.tsv").read_text(encoding="latin-1").splitlines():
        if not line or line.startswith("#"):
            continue
        name, text, swe, depth, refusal = line.split("\t")
        value = lambda cell: None if cell == "-" else float(cell)  # noqa: E731
        cases.append(pytest.param(_unescaped(text), value(swe), value(depth), None if refusal == "-" else refusal,
                                  id=name))
    return cases


CASES = _cases()


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(DECK)


def _refusal(call):
    try:
        call()
    except pointsnow.InputError as error:
        return str(error)
    return None


@pytest.mark.parametrize("text, swe, depth, refusal", CASES)
def test_every_value_text_reads_alike_at_every_door(tmp_path, deck, text, swe, depth, refusal):
    path = tmp_path / "obs.txt"
    path.write_bytes(text)
    shown = lambda message: message and message.replace(str(path), "obs.txt")  # noqa: E731
    doors = {
        "read_observations": lambda: read_observations(path),
        "read_observed": lambda: pointsnow.read_observed(path),
        "calibrate's days": lambda: observed_days(path),
        "the core": lambda: _core.parse_observations(text, "obs.txt"),
    }
    messages = {name: shown(_refusal(door)) for name, door in doors.items()}
    if refusal is not None:
        for name, message in messages.items():
            assert message is not None and refusal in message, name
        assert len(set(messages.values())) == 1, messages  # the same words at every door
        return
    assert messages["read_observations"] is None and messages["the core"] is None
    swe_series, depth_series = read_observations(path)
    for series, value, kind in ((swe_series, swe, "swe"), (depth_series, depth, "depth")):
        if value is None:
            assert series is None
            continue
        assert series.name == kind and series.index.name == "date" and series.attrs["units"] == "m"
        assert series.index.tolist() == [pd.Timestamp("2006-01-15")] and series.iloc[0] == value
    # assimilate matches what read_observations gives (a file is read so, then matched).
    matched = match_observations(deck, swe_series, depth_series).frame
    assert sorted(matched["kind"]) == sorted(k for k, v in (("swe", swe), ("depth", depth)) if v is not None)
    if swe is None:
        # A file of depths alone gives the SWE doors nothing: said, not read as no observation.
        assert "no snow water equivalent" in messages["read_observed"]
        assert messages["read_observed"] == messages["calibrate's days"]
    else:
        assert pointsnow.read_observed(path).tolist() == [swe]
        assert observed_days(path) == [(2006, 1, 15, swe)]


@pytest.mark.parametrize(
    "value, expected",
    [
        (350.0, "a snow water equivalent above 20 m, found \"350\": beyond any snowpack; it looks like mm"),
        (-99.0, "a negative snow water equivalent, found \"-99\""),
        (1e30, "beyond any snowpack; it looks like a fill value"),
        (1e300, "beyond any snowpack; it looks like a fill value"),
    ],
)
def test_a_series_is_checked_as_a_file_is(deck, value, expected):
    series = pd.Series([0.1, value], index=pd.to_datetime(["2006-01-14", "2006-01-15"]))
    file_words = _core.observed_value_problem("swe", np.array([value]))[1]
    assert expected in file_words
    for door in (lambda: match_observations(deck, series), lambda: observed_days(series)):
        message = _refusal(door)
        assert message is not None and "2006-01-15" in message, message
        if value >= 0:
            assert message.endswith(file_words)
    depth = _refusal(lambda: match_observations(deck, None, series * 2.0 if value > 0 else series))
    assert depth is not None and "depth observation of 2006-01-15" in depth


def test_the_same_refusals_at_the_command_line(tmp_path):
    path = tmp_path / "obs.txt"
    for text, words in (("2006 1 15 152\n", "it looks like mm (152 mm is 0.152 m)"),
                        ("2006 1 15 0,35\n", "a decimal comma is not accepted"),
                        ("year month day swe\n2006 1 15 0.1\n", "a header line? Comment it out")):
        path.write_text(text)
        for command in (["assimilate"], ["calibrate", "--free", "snowDensity=200:400"]):
            done = subprocess.run([sys.executable, "-m", "pointsnow", *command, str(DECK), str(path)],
                                  capture_output=True, text=True)
            assert done.returncode == 2, done.stderr
            assert words in done.stderr and "Traceback" not in done.stderr, done.stderr
            assert done.stderr.count("\n") == 1, done.stderr


def test_two_times_of_one_day_are_refused_naming_both(deck):
    twice = pd.Series([0.1, 0.2], index=pd.to_datetime(["2006-01-15 08:00", "2006-01-15 16:00"]))
    message = _refusal(lambda: match_observations(deck, twice))
    assert "2006-01-15 08:00:00 and 2006-01-15 16:00:00 fall on one day (2006-01-15)" in message
    assert "give one observation per day" in message
    message = _refusal(lambda: observed_days(twice))
    assert "2006-01-15 08:00:00 and 2006-01-15 16:00:00 fall on one day (2006-01-15)" in message
    # Times at step ends, matched as times, are one per step.
    assert len(match_observations(deck, twice, daily=False).frame) == 2


def test_a_header_free_file_of_the_callers_kinds(tmp_path):
    path = tmp_path / "depth.txt"
    path.write_text("2006 1 15 1.1\n2006-01-16 1.2\n")
    (depth,) = read_observations(path, columns=["depth"])
    assert depth.tolist() == [1.1, 1.2] and depth.name == "depth"
    assert _refusal(lambda: read_observations(path, columns=["swq"])) == (
        "columns: unknown kind \"swq\": expected swe, depth, ts, fsca, albedo")
    # A depth file given to matching as the depth is read as depth (30 m of room, not SWE's 20).
    path.write_text("2006 1 15 25\n")
    assert _refusal(lambda: match_observations(pointsnow.read_deck(DECK), None, path)) is None


def test_an_endless_observation_file_fails_at_once(tmp_path):
    import os

    zero = tmp_path / "zero"
    try:
        os.mknod(zero, 0o600 | 0o020000, os.makedev(1, 5))  # a private node of the zero device
    except PermissionError:
        pytest.skip("mknod is not permitted here")
    for door in (lambda: read_observations(zero), lambda: pointsnow.read_observed(zero)):
        assert _refusal(door) == f"{zero}:1: a line longer than 4096 bytes: not an observation file (one day per line)"


def test_observed_swe_of_a_netcdf_station_is_checked_per_site(stations):
    # Values no snowpack takes fail their site, with the file reader's words; the other sites run.
    observed = np.full((STEPS, len(STATIONS)), np.nan)
    observed[100, 0] = 350.0  # mm stored as m
    observed[200, 1] = -99.0  # a missing-value marker without a _FillValue
    observed[300, 2] = 0.1
    data = stations["dataset"].assign(swe_obs=(("time", "station"), observed,
                                               {"units": "m", "standard_name": "lwe_thickness_of_surface_snow_amount"}))
    result = pointsnow.run_sites(data, stations["base"])
    assert list(result["status"].values) == [2, 2, 0, 0]
    day = lambda step: f"{stations['times'][step] + pd.Timedelta(hours=1):%Y-%m-%d}"  # noqa: E731
    assert str(result["message"].values[0]) == (
        f"observed_swe of {day(100)}: a snow water equivalent above 20 m, found \"350\": beyond any snowpack; "
        "it looks like mm (350 mm is 0.35 m)")
    assert str(result["message"].values[1]) == (
        f"observed_swe of {day(200)}: a negative snow water equivalent, found \"-99\" (leave out the days without "
        "an observation)")


def test_a_date_pandas_cannot_hold_is_named(tmp_path):
    path = tmp_path / "obs.txt"
    path.write_text("2006 1 15 0.3\n1600-01-15 0.2\n")
    expected = f"{path}:2: the date 1600-01-15 is outside the dates pandas can hold (1677-09-22 to 2262-04-11)"
    assert _refusal(lambda: read_observations(path)) == expected
    assert _refusal(lambda: pointsnow.read_observed(path)) == expected


ZONED = [
    pytest.param(pd.to_datetime(["2006-01-14", "2006-01-15"]).tz_localize("Europe/Zurich"), "time zone Europe/Zurich",
                 id="one-zone"),
    pytest.param(pd.to_datetime(["2006-01-14 06:00", "2006-01-15 06:00"]).tz_localize("UTC"), "time zone UTC", id="utc"),
    pytest.param(pd.Index([pd.Timestamp("2006-01-14", tz="UTC"), pd.Timestamp("2006-01-15", tz="Asia/Tokyo")]),
                 "time zones Asia/Tokyo, UTC", id="two-zones"),
]


@pytest.mark.parametrize("index, zone", ZONED)
def test_times_in_a_time_zone_are_refused_at_every_door_naming_the_zone_and_the_conversion(deck, index, zone):
    series = pd.Series([0.1, 0.2], index=index)
    members = pd.DataFrame({"member": ["a"], "snowDensity": [300.0]})
    doors = {
        "swe": lambda: match_observations(deck, series),
        "depth": lambda: pointsnow.assimilate(deck, depth=series, members=4, progress=False),
        "observed": lambda: observed_days(series),
        "calibrate": lambda: pointsnow.calibrate(deck, series, {"snowDensity": (200, 400)}, progress=False),
        "run_ensemble": lambda: pointsnow.run_ensemble(deck, members, observed=series),
        "plot": lambda: pointsnow.run(deck).plot(observed=series),
    }
    for door, call in doors.items():
        message = _refusal(call)
        assert message is not None, door
        assert f"the times are in the {zone}, but the deck's clock has none" in message, (door, message)
        assert "series.tz_convert(ZONE).tz_localize(None)" in message and "series.tz_localize(None)" in message
    # Without their zones, as the message says, the same values are taken on the deck's clock.
    naive = series.copy()
    naive.index = pd.DatetimeIndex([t.tz_localize(None) for t in index])
    assert len(match_observations(deck, naive).frame) == 2 and len(observed_days(naive)) == 2
