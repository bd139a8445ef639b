"""The number grammar of the input files at the Python door: the same text
gives the same float as a parameter file or a members cell, or the same refusal."""

import numpy as np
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
