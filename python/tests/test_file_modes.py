"""Files and folders the package writes get the modes the umask gives, as
the programs' do (0644 and 0755 under 022); a replaced file keeps its own."""

import os
import stat

import pytest

import pointsnow
from conftest import EXAMPLES_DIR


@pytest.fixture
def umask_022():
    kept = os.umask(0o022)
    yield
    os.umask(kept)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_outputs_follow_the_umask_and_a_replaced_file_keeps_its_mode(tmp_path, umask_022):
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    result = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:24]))
    written = {
        "run.nc": lambda p: result.to_netcdf(p),
        "state.txt": lambda p: result.state.to_file(p),
    }
    for name, write in written.items():
        write(tmp_path / name)
        assert mode(tmp_path / name) == 0o644, name
        os.chmod(tmp_path / name, 0o600)
        write(tmp_path / name)
        assert mode(tmp_path / name) == 0o600, name
    paths = deck.write(tmp_path / "deck")
    assert mode(tmp_path / "deck") == 0o755
    assert {mode(p) for p in paths.values()} == {0o644}
