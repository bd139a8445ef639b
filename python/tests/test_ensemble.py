"""Ensembles from Python against pointsnow-ensemble: the same summary, value
for value, for members given as a DataFrame or as the members file."""

import csv
import io
import subprocess

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow._ensemble import parse_summary, summary_csv
from conftest import DATA_DIR, EXAMPLES_DIR, program

FOREST = EXAMPLES_DIR / "conifer_forest" / "control.dat"

MEMBERS = pd.DataFrame(
    {
        "member": ["base", "dense", "warm_rain", "refused", "open", "tilted", "rad0"],
        "snowDensity": [None, 550.0, None, None, 300, None, None],
        "rainThreshold": [None, None, "1.5", -3.0, None, None, None],
        "canopyCover": [None, None, None, None, 0.0, 0.5, None],
        "param27": [None, 0.01, None, None, None, None, None],
        "slope": [None, None, None, None, None, 20.0, None],
        "aspect": [None, None, None, None, None, 180, None],
        "radiationOption": [None, None, None, None, None, None, 0],
    },
    dtype=object,  # None stays an empty cell (a float column would hold NaN, which is refused)
)


@pytest.fixture(scope="module")
def observed():
    """Daily SWE of a run of the forest with another density: observations with a known source."""
    deck = pointsnow.read_deck(FOREST).replace(snowDensity=380)
    swe = pointsnow.run(deck).output["SWE(m)"]
    daily = swe.groupby(swe.index.floor("D")).last().astype(np.float64)
    daily.index.name = "date"
    return daily.iloc[::3]  # every third day, as observations come


def write_observed(path, series):
    lines = [f"{t.year} {t.month} {t.day} {v!r}" for t, v in series.items()]
    path.write_text("# year month day SWE (m)\n" + "\n".join(lines) + "\n")
    return path


def write_members(path, members):
    """The members file of a table: the cells Python sends to the runner."""
    import csv

    table = pointsnow._ensemble.members_table(members)
    with open(path, "w", newline="") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        writer.writerow(table.columns)
        writer.writerows(table.rows)
    return path


def program_summary(tmp_path, members_file, *options):
    summary = tmp_path / "summary.csv"
    done = subprocess.run([str(program("pointsnow-ensemble")), *options, str(FOREST), str(members_file), str(summary)],
                          capture_output=True, text=True)
    return done, summary


@pytest.mark.parametrize("with_observed", [False, True], ids=["plain", "observed"])
@pytest.mark.parametrize("conserve_mass", [False, True], ids=["classic", "conserve"])
def test_summary_is_the_programs(tmp_path, observed, with_observed, conserve_mass):
    members_file = write_members(tmp_path / "members.csv", MEMBERS)
    options = (["--conserve-mass"] if conserve_mass else []) + (
        ["--observed", str(write_observed(tmp_path / "obs.txt", observed))] if with_observed else []
    )
    done, summary = program_summary(tmp_path, members_file, *options)
    assert done.returncode == 1, done.stderr  # one member is refused
    expected_text = summary.read_text()
    obs = observed if with_observed else None
    # the members file itself: the same text, byte for byte
    assert summary_csv(FOREST, members_file, observed=obs, conserve_mass=conserve_mass) == expected_text
    # a DataFrame: the same table (messages name the table "members" in place of the file)
    frame = pointsnow.run_ensemble(pointsnow.read_deck(FOREST), MEMBERS, observed=obs, conserve_mass=conserve_mass)
    expected = parse_summary(expected_text)
    expected["message"] = expected["message"].str.replace(str(members_file), "members", regex=False)
    pd.testing.assert_frame_equal(frame, expected)
    assert list(frame["status"]) == ["ok", "ok", "ok", "failed", "ok", "ok", "ok"]
    assert "rainThreshold (item 1) = -3 must exceed snowThreshold" in frame.loc[3, "message"]
    if with_observed:
        assert (frame.loc[frame.status == "ok", "days_compared"] == len(observed)).all()


@pytest.mark.parametrize("deck_name", ["golden/open_rad1_cond2_ground2_dt6", "reference/forest_daily_loaded"])
def test_summary_of_other_decks_is_the_programs(tmp_path, deck_name):
    control = DATA_DIR / deck_name / "control.dat"
    table = pd.DataFrame({"member": ["a", "b"], "snowDensity": [None, 300.0], "driftFactor": [1.1, None]}, dtype=object)
    members_file = write_members(tmp_path / "members.csv", table)
    summary = tmp_path / "summary.csv"
    done = subprocess.run([str(program("pointsnow-ensemble")), str(control), str(members_file), str(summary)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert summary_csv(control, members_file) == summary.read_text()


def test_summary_values_are_those_of_the_summary_text(observed):
    """The table of values is the table of the summary text: each real the
    double float() reads for its cell (the double the runner computed for
    the RMSE and the bias), which pandas' default reading of the text gives
    too for the 4-byte values."""
    deck = pointsnow.read_deck(FOREST)
    text_columns = {c: str for c in ("member", "status", "message", "peak_date", "melt_out_date")}
    for obs in (None, observed):
        text = summary_csv(deck, MEMBERS, observed=obs)
        frame = pointsnow.run_ensemble(deck, MEMBERS, observed=obs, progress=False)
        pd.testing.assert_frame_equal(frame, parse_summary(text), check_exact=True)
        cells = list(csv.reader(io.StringIO(text)))
        assert cells[0] == list(frame.columns)
        for row, values in zip(cells[1:], frame.itertuples(index=False)):
            for name, cell, value in zip(cells[0], row, values):
                if name in text_columns:
                    assert value == cell
                else:
                    assert (cell == "" and np.isnan(value)) or value == float(cell), (name, cell, value)
        read = pd.read_csv(io.StringIO(text), dtype=text_columns, keep_default_na=False,
                           na_values={c: [""] for c in frame.columns if c not in text_columns})
        doubles = [c for c in ("swe_rmse_mm", "swe_bias_mm") if c in frame.columns]
        pd.testing.assert_frame_equal(frame.drop(columns=doubles), read.drop(columns=doubles), check_exact=True)
        for name in doubles:  # pandas' default reading of 17 digits may miss the double by its last bit
            ulps = (frame[name] - read[name]).abs() / np.spacing(frame[name].abs())
            assert (ulps.dropna() <= 1).all()
    # the doubles of the texts, not the 4-byte floats widened (0.1f is "0.1", the double 0.1)
    peaks = frame["peak_swe_m"].dropna()
    assert (peaks != peaks.astype(np.float32).astype(np.float64)).any()


def test_threads_do_not_change_the_summary(observed):
    deck = pointsnow.read_deck(FOREST)
    one = summary_csv(deck, MEMBERS, threads=1, observed=observed)
    assert summary_csv(deck, MEMBERS, threads=7, observed=observed) == one
    assert summary_csv(deck, MEMBERS, observed=observed) == one


def test_a_member_is_the_run_of_the_replaced_deck():
    deck = pointsnow.read_deck(FOREST)
    row = pointsnow.run_ensemble(deck, MEMBERS.iloc[[1]]).iloc[0]
    run = pointsnow.run(deck.replace(snowDensity=550.0, param27=0.01))
    assert row["steps"] == len(run.output)
    assert np.float32(row["mass_balance_error_m"]) == run.mass_balance_error
    assert np.float32(row["cum_melt_m"]) == run.state.cumMelt
    # the daily value is that of the last step ending on the day (a step ending at hour 0 starts the next day)
    swe = run.output["SWE(m)"]
    ymd = run.output[["Year", "Month", "Day"]].astype(int)
    days = pd.to_datetime(dict(year=ymd["Year"], month=ymd["Month"], day=ymd["Day"]))
    daily = swe.groupby(days.to_numpy()).last()
    assert np.float32(row["peak_swe_m"]) == daily.max()
    assert row["peak_date"] == f"{daily.idxmax():%Y-%m-%d}"


BAD_MEMBERS = [
    ("no_member_column", pd.DataFrame({"snowDensity": [300]}), "members:1: .*member"),
    ("unknown_column", pd.DataFrame({"member": ["a"], "snowDenisty": [300]}), "members:1: .*snowDenisty"),
    ("bad_value", pd.DataFrame({"member": ["a", "b"], "snowDensity": ["300", "abc"]}), r'members:3: column snowDensity: expected a real number, found "abc"'),
    ("repeated_member", pd.DataFrame({"member": ["a", "a"]}), "members:3: .*a"),
]


@pytest.mark.parametrize("name,members,message", BAD_MEMBERS, ids=[c[0] for c in BAD_MEMBERS])
def test_a_members_table_that_cannot_be_used_is_refused(tmp_path, name, members, message):
    with pytest.raises(pointsnow.InputError, match=message):
        pointsnow.run_ensemble(FOREST, members)
    if True:
        members_file = write_members(tmp_path / "members.csv", members)
        done, summary = program_summary(tmp_path, members_file)
        assert done.returncode == 2
        with pytest.raises(pointsnow.InputError) as raised:
            pointsnow.run_ensemble(FOREST, members_file)
        assert done.stderr == f"pointsnow-ensemble: {raised.value}\n"
        assert not summary.exists()


def test_read_observed(tmp_path, observed):
    back = pointsnow.read_observed(write_observed(tmp_path / "obs.txt", observed))
    assert (back.index == observed.index).all() and (back.to_numpy() == observed.to_numpy()).all()
    (tmp_path / "bad.txt").write_text("2006 1 1 0.1\n2006 2 30 0.2\n")
    with pytest.raises(pointsnow.InputError, match="bad.txt:2"):
        pointsnow.read_observed(tmp_path / "bad.txt")
