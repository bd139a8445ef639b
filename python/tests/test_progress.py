"""Progress bars: on request, off when asked, and by default only on a terminal."""

import pandas as pd
import pytest

import pointsnow
from conftest import EXAMPLES_DIR
from pointsnow._interrupt import progress_wanted

pytest.importorskip("tqdm")


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")


MEMBERS = pd.DataFrame({"member": [f"m{i}" for i in range(8)], "snowDensity": range(300, 380, 10)})


@pytest.mark.parametrize("progress, drawn", [(True, True), (False, False), (None, False)])
def test_an_ensemble_draws_its_bar_as_asked(deck, capsys, progress, drawn):
    summary = pointsnow.run_ensemble(deck, MEMBERS, progress=progress)
    err = capsys.readouterr().err
    assert ("ensemble" in err and "member" in err) == drawn, err
    assert list(summary["status"]) == ["ok"] * 8  # the bar changes nothing of the result


def test_a_calibration_shows_its_generations_and_best_rmse(deck, capsys):
    observed = pointsnow.run(deck.replace(snowDensity=380)).output["SWE(m)"]
    daily = observed.groupby(observed.index.normalize()).last()
    pointsnow.calibrate(deck, daily, {"snowDensity": (200, 550)}, maxiter=2, popsize=4, progress=True)
    err = capsys.readouterr().err
    assert "calibration" in err and "generation" in err and "best_rmse_mm" in err


def test_the_default_follows_whether_standard_error_is_a_terminal(monkeypatch):
    class Terminal:
        def isatty(self):
            return True

    monkeypatch.setattr("sys.stderr", Terminal())
    assert progress_wanted(None) and not progress_wanted(False)
    monkeypatch.setattr("sys.stderr", None)
    assert not progress_wanted(None) and progress_wanted(True)


def test_a_bar_leaves_its_final_state_in_a_log(capsys):
    from pointsnow._progress import ProgressBar

    with ProgressBar(True, total=40, unit="member", desc="ensemble") as bar:
        for done in range(0, 41, 8):
            bar.update_to(done)
    with ProgressBar(True, total=40, unit="member", desc="ensemble") as bar:
        bar.update_to(12)  # interrupted there
    err = capsys.readouterr().err
    finished, interrupted = [text.rsplit("\r", 1)[-1] for text in err.strip("\n").split("\n")]
    assert "100%" in finished and "40/40" in finished
    assert "12/40" in interrupted
