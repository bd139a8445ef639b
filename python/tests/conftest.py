"""Shared fixtures of the Python tests: the built programs, decks written as
text, and runs of the pointsnow program to compare with."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("POINTSNOW_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("POINTSNOW_BUILD_DIR", SOURCE_DIR / "build"))
DATA_DIR = SOURCE_DIR / "tests" / "data"
EXAMPLES_DIR = SOURCE_DIR / "examples"

#: The modules a user imports (docs/python.md, "What is public").
PUBLIC_MODULES = ("pointsnow", "pointsnow.distributed", "pointsnow.plot")
#: The modules whose functions and classes the public names are, documented
#: in full as the public modules are (their docstrings and examples checked).
DOCUMENTED_MODULES = PUBLIC_MODULES + tuple(f"pointsnow._{name}" for name in (
    "assimilate", "assimilate_dask", "calibrate", "cf", "deck", "depth", "ensemble", "errors", "forcing", "interrupt",
    "progress", "run", "sites", "state", "units"))


def program(name):
    for candidate in (BUILD_DIR / "model" / name, BUILD_DIR / "ensemble" / name, BUILD_DIR / "tools" / name):
        if candidate.exists():
            return candidate
    pytest.skip(f"{name} is not built in {BUILD_DIR}")


def reference_decks():
    """Every bundled deck with expected output: (name, folder)."""
    decks = []
    for group in ("reference", "golden"):
        for folder in sorted((DATA_DIR / group).iterdir()):
            if (folder / "control.dat").exists():
                decks.append((f"{group}/{folder.name}", folder))
    return decks


class ProgramRun:
    def __init__(self, status, out, err, output_file):
        self.status = status
        self.out = out
        self.err = err
        self.output_file = output_file

    @property
    def console(self):
        return self.out.splitlines()

    def output_values(self):
        """The output file as 67 float32 values per step (the program writes
        every real as the shortest text that reads back to the same float)."""
        if not self.output_file.exists():
            return np.zeros((0, 67), dtype=np.float32)
        tokens = self.output_file.read_text().split()
        values = np.array([np.float32(t) for t in tokens], dtype=np.float32)
        return values.reshape(-1, 67)


def run_pointsnow(folder, *args, control="control.dat"):
    """Runs the pointsnow program in `folder` (a copy the caller owns)."""
    result = subprocess.run(
        [str(program("pointsnow")), *args, control], cwd=folder, capture_output=True, text=True, timeout=300
    )
    return ProgramRun(result.returncode, result.stdout, result.stderr, Path(folder) / "out.dat")


def copy_deck(source, target):
    target = Path(target)
    target.mkdir(parents=True, exist_ok=True)
    for name in ("control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"):
        shutil.copy(Path(source) / name, target / name)
    return target


def write_text_deck(folder, **files):
    """A deck of text files: the arguments name control, param, site, tf and
    forcing (header and records); the rest are the small test deck's."""
    texts = dict(SMALL_DECK)
    texts.update(files)
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for role, name in (("control", "control.dat"), ("param", "param.dat"), ("site", "site.dat"), ("tf", "tf.dat"), ("forcing", "forcing.dat")):
        (folder / name).write_text(texts[role])
    return folder


SMALL_PARAM = (
    "3.0 -1.0 0.99 2.09 2.0 0.010 450 1700 0.05 20 0.1 0.25 0.95 0.65 1.0 4.0\n"
    "0.0654 1.0 0 0 0.01 0.0 0.98 0.5 0.0 0.5 0.0046 0.25 0.5 0.857 0.16 0.5\n"
)
SMALL_RECORDS = (
    "-4.8 0 1.0 0.80 10.3 0 -168.8 2.9 895.9\n"
    "-5.9 0.001 1.5 0.78 10.3 0 -201.5 2.8 845.4\n"
    "-6.3 0 2.0 0.80 10.3 0 -217.4 3.0 823.7\n"
    "-3.1 0.0004 1.0 0.85 10.3 120 -100.3 2.9 870.2\n"
    "-2.0 0 2.5 0.75 10.3 300 -60.2 3.1 850.0\n"
)
SMALL_DECK = {
    "control": "forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n1\n",
    "param": SMALL_PARAM,
    "site": "1 87000 0 0.1 0 0 0 6.6 1\n0 0 45.3\n",
    "tf": "0.8 2.4\n1 10.8\n2 13.0\n",
    "forcing": "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n" + SMALL_RECORDS,
}


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def assert_same_bits(actual, expected):
    """Every value the same 4-byte float (NaNs by their bits), naming the first difference."""
    actual = np.asarray(actual, dtype=np.float32)
    expected = np.asarray(expected, dtype=np.float32)
    assert actual.shape == expected.shape, f"shape {actual.shape} differs from {expected.shape}"
    different = bits(actual) != bits(expected)
    if different.any():
        row, column = np.argwhere(different)[0] if different.ndim == 2 else (np.argwhere(different)[0][0], 0)
        raise AssertionError(
            f"{different.sum()} values differ; first at step {row + 1}, column {column + 1}: "
            f"{actual.reshape(len(actual), -1)[row, column]!r} != {expected.reshape(len(expected), -1)[row, column]!r}"
        )


def pytest_configure(config):
    # Debian's netCDF4 and numpy builds differ in a struct size the import checks; harmless.
    config.addinivalue_line("filterwarnings", "ignore:numpy.ndarray size changed:RuntimeWarning")
    # Debian's tornado and distributed of one release disagree on event loops; harmless.
    config.addinivalue_line("filterwarnings", "ignore:make_current is deprecated:DeprecationWarning")
