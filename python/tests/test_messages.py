"""Messages a user meets first: a misspelt name gets the closest known name,
an observed Series that is not indexed by date is refused as such, and the
convert command tells how to run what it wrote."""

import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import pointsnow
from conftest import EXAMPLES_DIR, run_pointsnow
from test_forcing import met12, write_netcdf  # noqa: F401  (met12 is a fixture)


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda d: d.replace(snowDenisty=300), "unknown value name 'snowDenisty' (did you mean snowDensity?)"),
        (lambda d: d.replace(snowdensity=300), "(names are case-sensitive: did you mean snowDensity?)"),
        (lambda d: d.replace(lattitude=45), "(did you mean latitude?)"),
        (lambda d: d.value("canopyCovr"), "(did you mean canopyCover?)"),
        (lambda d: d.with_forcing(d.forcing, header={"DT": 2}), "unknown header value 'DT' (names are case-sensitive: did you mean dt?)"),
        (lambda d: d.with_forcing(d.forcing.rename(columns={"Ta": "Tair"})), "no column Ta; column Tair: did you mean Ta?"),
        (lambda d: pointsnow.calibrate(d, pd.Series([0.1], index=pd.to_datetime(["2022-01-15"])), {"rainThreshhold": (0, 4)}),
         "(did you mean rainThreshold?)"),
    ],
)
def test_a_misspelt_name_gets_the_closest_known_name(deck, call, message):
    with pytest.raises(pointsnow.InputError) as raised:
        call(deck)
    assert message in str(raised.value)


def test_a_state_names_the_closest_value(deck):
    state = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:3])).state
    with pytest.raises(AttributeError, match=r"did you mean SWE\?"):
        state.SEW  # noqa: B018


def test_an_observed_series_indexed_by_numbers_is_refused_as_not_dated(deck):
    numbered = pd.Series([0.1, 0.2, 0.3])
    with pytest.raises(pointsnow.InputError, match=r"indexed by numbers \(0, \.\.\.\), not by dates"):
        pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a"]}), observed=numbered)
    dated = pd.Series([0.1], index=pd.to_datetime(["2022-01-15"]))
    summary = pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a"]}), observed=dated)
    assert summary.loc[0, "status"] == "ok"
    assert not np.isnan(summary.loc[0, "swe_rmse_mm"])


def test_convert_says_how_to_run_the_deck_and_asks_for_latitude_by_its_option(tmp_path, met12):  # noqa: F811
    _, rows, _ = met12
    nc = write_netcdf(tmp_path / "met.nc", rows)
    done = subprocess.run([sys.executable, "-m", "pointsnow", "convert", str(nc), str(tmp_path / "deck nc")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == f"run it with: cd '{tmp_path / 'deck nc'}' && pointsnow control.dat"
    assert run_pointsnow(tmp_path / "deck nc").status == 0

    no_lat = write_netcdf(tmp_path / "nolat.nc", rows, lat=None)
    done = subprocess.run([sys.executable, "-m", "pointsnow", "convert", str(no_lat), str(tmp_path / "d2")],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert done.stderr.strip().endswith("give it with --latitude DEG")
    assert "latitude=" not in done.stderr
    assert not (tmp_path / "d2").exists()


@pytest.mark.parametrize(
    "options, error, message",
    [
        # A name in another case is that name, not a nearer spelling (swe -> SWE, never Psnow).
        ({"output_variables": ["swe"]}, pointsnow.InputError,
         'output_variables: unknown variable swe (names are case-sensitive: did you mean "SWE"?)'),
        ({"output_variables": ["SWF"]}, pointsnow.InputError, 'unknown variable SWF (did you mean "SWE"?)'),
        # A keyword is named against the function the caller called.
        ({"chunk_site": 64}, TypeError, "run_sites() got an unexpected keyword argument 'chunk_site' (did you mean chunk_sites?)"),
        ({"colour": 1}, TypeError, "run_sites() got an unexpected keyword argument 'colour'"),
    ],
)
def test_a_name_given_to_run_sites_is_checked_before_anything_runs(deck, options, error, message):
    with pytest.raises(error) as raised:
        pointsnow.run_sites("never-read.nc", deck, **options)
    assert message in str(raised.value)
    assert "_run_sites" not in str(raised.value)


# Starts a command with the address space capped a little above what the interpreter holds once the package
# is imported: an allocation past the cap fails (C++ bad_alloc, a MemoryError in Python), as on a small machine.
_LITTLE_MEMORY = """
import os, resource, sys
import numpy, pandas, scipy, xarray
import pointsnow, pointsnow.__main__ as command
in_use = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (in_use + (300 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
sys.exit(command.main(sys.argv[1:]))
"""


def test_running_out_of_memory_ends_a_command_with_one_line_and_status_3_keeping_what_was_written(tmp_path):
    (tmp_path / "little_memory.py").write_text(_LITTLE_MEMORY)
    (tmp_path / "obs.txt").write_text("2021 12 15 0.10\n2022 1 15 0.30\n")
    (tmp_path / "b.csv").write_text("what an earlier run wrote\n")
    done = subprocess.run(
        [sys.executable, "little_memory.py", "assimilate", str(EXAMPLES_DIR / "alpine_meadow" / "control.dat"),
         "obs.txt", "--members", "100000", "--threads", "1", "--bands", "b.csv"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
        env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(pointsnow.__file__))},
    )
    assert done.returncode == 3, done.stderr
    assert done.stderr == ("pointsnow assimilate: out of memory: the command stops here (what it has written stays "
                           "as it was written)\n")
    assert (tmp_path / "b.csv").read_text() == "what an earlier run wrote\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.csv", "little_memory.py", "obs.txt"]


def _site_dataset(wind=2.0):
    """Two days of hourly CF forcing in memory, as from_netcdf's example."""
    import xarray as xr

    hours = pd.date_range("2021-01-01", periods=48, freq="h")
    units = {"SWdown": "W m-2", "LWdown": "W m-2", "Rainf": "kg m-2 s-1", "Snowf": "kg m-2 s-1", "Tair": "K",
             "Qair": "kg kg-1", "Wind": "m s-1", "Psurf": "Pa"}
    values = {"SWdown": 100.0, "LWdown": 250.0, "Rainf": 0.0, "Snowf": 1e-4, "Tair": 268.15, "Qair": 0.002,
              "Wind": wind, "Psurf": 80000.0}
    return xr.Dataset({name: ("time", np.full(48, values[name]), {"units": units[name]}) for name in units},
                      coords={"time": hours, "lat": 46.5})


def _converted():
    from pointsnow._forcing import from_netcdf

    return from_netcdf(_site_dataset()).deck()


def _faster_wind(deck):
    forcing = deck.forcing.copy()
    forcing.iloc[5, forcing.columns.get_loc("V")] = np.float32(500.0)
    return deck.with_forcing(forcing)


def _seldom_wind(deck):
    forcing = deck.forcing.copy()
    forcing.iloc[3, forcing.columns.get_loc("V")] = np.float32(60.0)
    with pytest.warns(pointsnow.SeldomValueWarning) as caught:
        pointsnow.run(deck.with_forcing(forcing))
    return str(caught[0].message)


def _refused(call):
    with pytest.raises((pointsnow.InputError, pointsnow.OutputError)) as raised:
        call()
    return str(raised.value)


@pytest.mark.parametrize(
    "message, expected",
    [
        (lambda: _refused(lambda: __import__("pointsnow._forcing")._forcing.from_netcdf(_site_dataset(wind=1000.0))),
         "the dataset: Wind at 2021-01-01 00:00 (time 1): 1000.0 m s-1 is negative or beyond any wind"),
        (lambda: _refused(lambda: pointsnow.run(_converted().replace(snowDensity=2000))),
         "parameters: snowDensity (item 7) = 2000 is not possible"),
        (lambda: _refused(lambda: pointsnow.run(_faster_wind(_converted()))), "forcing column V"),
        (lambda: _seldom_wind(_converted()), "V (item 3): 1 record with a value possible but seldom"),
    ],
    ids=["dataset", "converted-deck-parameter", "converted-deck-record", "converted-deck-warning"],
)
def test_messages_of_a_converted_forcing_name_what_the_caller_gave_never_a_scratch_file(message, expected):
    import tempfile

    text = message()
    assert expected in text
    assert "pointsnow-" not in text and tempfile.gettempdir() not in text, text


_DECK_UNDER_A_SIZE_LIMIT = """
import resource, signal, sys
import pointsnow
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
deck = pointsnow.read_deck(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))
try:
    deck.write(sys.argv[2])
except pointsnow.OutputError as error:
    print(error)
"""


def test_a_deck_written_into_a_new_folder_names_that_folder_never_its_temporary_one(tmp_path):
    (tmp_path / "write.py").write_text(_DECK_UNDER_A_SIZE_LIMIT)
    done = subprocess.run(
        [sys.executable, "write.py", str(EXAMPLES_DIR / "alpine_meadow" / "control.dat"), "new_deck"],
        cwd=tmp_path, capture_output=True, text=True, timeout=120,
        env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(pointsnow.__file__))},
    )
    assert done.stdout == 'cannot write "new_deck/forcing.dat": File too large\n', done.stdout + done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["write.py"]  # the temporary folder removed too
