"""The number grammar of the input files at the Python door: the same text
gives the same float as a parameter file or a members cell, or the same refusal."""

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow import _core


@pytest.mark.parametrize("text, value", [("0.25", 0.25), ("+1.5D-3", 1.5e-3), (" -2.5e+02 ", -250.0), (".5", 0.5)])
def test_a_real_is_read_as_the_files_read_it(text, value):
    assert _core.read_real(text) == np.float32(value)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("abc", "expected a real number"),
        ("+-1", "expected a real number"),
        ("1e39", "expected a real number within the range of a 4-byte real"),
        ("nan", "expected a finite real number"),
        ("inf", "expected a finite real number"),
    ],
)
def test_a_text_that_is_not_a_real_is_refused_as_the_files_refuse_it(text, expected):
    with pytest.raises(pointsnow.InputError, match=expected):
        _core.read_real(text)


def test_integers_and_doubles_follow_the_same_grammar():
    assert _core.read_integer("+7") == 7
    assert _core.read_double("1D3") == 1000.0
    with pytest.raises(pointsnow.InputError, match="within the range of a 4-byte integer"):
        _core.read_integer("2147483648")
    with pytest.raises(pointsnow.InputError, match="expected an integer"):
        _core.read_integer("1.5")


def test_the_command_line_shows_binary_bytes_escaped(tmp_path):
    import subprocess
    import sys

    from conftest import DATA_DIR

    deck = DATA_DIR / "reference" / "open_hourly_rad1" / "control.dat"
    (tmp_path / "obs.txt").write_text("2006 1 15 0.1\n")
    command = [sys.executable, "-m", "pointsnow", "calibrate", str(deck), str(tmp_path / "obs.txt"),
               "--free", "snowDensity=\x1b[31m:2"]
    done = subprocess.run(command, capture_output=True)
    assert done.returncode == 2
    assert b"\x1b" not in done.stderr and b"\\x1b[31m" in done.stderr, done.stderr


FOREST = "conifer_forest/control.dat"

# Values put into a deck's dicts or a members table by hand, each refused as
# its text in a parameter file or a members file is refused.
FOREIGN_VALUES = [
    ("4_50", 'expected a real number, found "4_50"'),  # float() reads it as 450
    ("\u0660", r'expected a real number, found "\\xd9\\xa0"'),  # an Arabic-Indic zero, float() reads 0
    ("\uff14\uff15\uff10", "expected a real number"),  # full-width digits
    (True, "expected a real number, found True"),
    (np.bool_(False), "expected a real number, found False"),
    ("nan", 'expected a finite real number, found "nan"'),
    (None, "expected a real number, found None"),
    (10**400, "expected a real number within the range of a 4-byte real"),  # float() raises OverflowError
]


@pytest.mark.parametrize("value, expected", FOREIGN_VALUES)
def test_a_deck_value_set_by_hand_follows_the_files_grammar(value, expected):
    # (a number that is not possible, NaN included, is the table of domains' to refuse: test_run.py)
    from conftest import EXAMPLES_DIR

    deck = pointsnow.read_deck(EXAMPLES_DIR / FOREST)
    for put in (lambda d: d.params.__setitem__("snowDensity", value), lambda d: d.site.__setitem__("canopyCover", value),
                lambda d: setattr(d, "latitude", value), lambda d: d.header.__setitem__("SWE", value),
                lambda d: d.transmission.__setitem__("tfA", value)):
        changed = pointsnow.read_deck(EXAMPLES_DIR / FOREST)
        put(changed)
        with pytest.raises(pointsnow.InputError, match=expected):
            pointsnow.run(changed)
    assert pointsnow.run(deck).state.steps == len(deck.forcing)  # the deck as read runs


@pytest.mark.parametrize("value, expected", FOREIGN_VALUES)
def test_a_members_cell_from_python_follows_the_members_files_grammar(value, expected):
    from conftest import EXAMPLES_DIR

    deck = pointsnow.read_deck(EXAMPLES_DIR / FOREST)
    if value is None:
        return  # an empty cell: the base value
    members = pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, value]}, dtype=object)
    with pytest.raises(pointsnow.InputError, match="members:3: column snowDensity: " + expected.split(", found")[0]):
        pointsnow.run_ensemble(deck, members, progress=False)


def test_a_nan_cell_is_refused_and_only_a_missing_cell_keeps_the_base_value():
    from conftest import EXAMPLES_DIR

    deck = pointsnow.read_deck(EXAMPLES_DIR / FOREST)
    with pytest.raises(pointsnow.InputError, match='members:3: column snowDensity: .*found "nan"'):
        pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, np.nan]}), progress=False)
    empty = [pd.DataFrame({"member": ["a", "b"], "snowDensity": [300.0, None]}, dtype=object),
             pd.DataFrame({"member": ["a", "b"], "snowDensity": pd.array([300.0, pd.NA], dtype="Float64")}),
             [{"member": "a", "snowDensity": 300.0}, {"member": "b"}],
             pd.DataFrame({"member": ["a", "b"], "snowDensity": ["300", ""]})]
    base = pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["b"]}), progress=False).loc[0, "peak_swe_m"]
    for members in empty:
        summary = pointsnow.run_ensemble(deck, members, progress=False)
        assert list(summary["status"]) == ["ok", "ok"] and summary.loc[1, "peak_swe_m"] == base


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("SWE", "1e6", r"state:13: SWE: 1e\+06 is not a possible value: expected from 0 to 100 m"),
        ("SWEc", "2", "state:15: SWEc: 2 is not a possible value: expected from 0 to 1 m"),
        ("SWE", "4_50", 'state:13: SWE: expected a real number, found "4_50"'),
    ],
)
def test_a_state_built_in_python_keeps_the_headers_domains(name, value, expected):
    import re

    from conftest import EXAMPLES_DIR

    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    text = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:24])).state.text
    changed = re.sub(rf"(?m)^{name}( +)\S+", lambda m: name + m.group(1) + value, text, count=1)
    with pytest.raises(pointsnow.InputError, match=expected):
        pointsnow.State(changed)
