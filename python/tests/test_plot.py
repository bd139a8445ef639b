"""Figures and notebook displays of decks, runs and calibrations."""

import pandas as pd
import pytest

import pointsnow
from conftest import EXAMPLES_DIR

pytest.importorskip("matplotlib")


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")


@pytest.fixture(scope="module")
def observed(deck):
    swe = pointsnow.run(deck.replace(snowDensity=380)).output["SWE(m)"]
    return swe.groupby(swe.index.normalize()).last().iloc[::7].astype(float)


def _titles(figure):
    return [axis.get_title(loc="left") for axis in figure.axes]


def test_a_run_plots_the_panels_of_snowplot_with_dates(tmp_path, deck, observed):
    figure = pointsnow.run(deck).plot(observed)
    titles = _titles(figure)
    assert len(figure.axes) == 5
    assert titles[0].startswith("Snow water equivalent on the ground; RMSE")
    assert titles[1:4] == ["Snow held in the canopy", "Air and snow surface temperature",
                           "Cumulative precipitation, melt outflow and sublimation"]
    assert titles[4].startswith("Energy at the snow surface, ")
    # dates on the axis, the observations drawn
    assert "Date" in type(figure.axes[0].xaxis.get_major_formatter()).__name__
    assert len(figure.axes[0].collections) >= 2
    path = tmp_path / "run.png"
    figure.savefig(path, dpi=50)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_calibration_plots_its_history_and_the_run_before_and_after(deck, observed):
    fit = pointsnow.calibrate(deck, observed, {"snowDensity": (200, 550)}, maxiter=2, popsize=4, progress=False)
    figure = fit.plot()
    assert len(figure.axes) == 6
    assert _titles(figure)[0].startswith("Calibration: best daily SWE RMSE")
    labels = [line.get_label() for line in figure.axes[1].get_lines()]
    assert "SWE, before" in labels and "SWE, calibrated" in labels


def test_html_displays_hold_the_key_values_and_a_table(deck, observed):
    run = pointsnow.run(deck)
    assert "pointsnow Deck" in deck._repr_html_() and "<table" in deck._repr_html_()
    shown = run._repr_html_()
    assert "peak SWE" in shown and "by month" in shown and "mass-balance error" in shown
    fit = pointsnow.calibrate(deck, observed, {"snowDensity": (200, 550)}, maxiter=1, popsize=3, progress=False)
    shown = fit._repr_html_()
    assert "RMSE" in shown and "snowDensity" in shown and "calibrated" in shown


def test_a_run_of_years_pandas_cannot_date_plots_by_step(deck):
    run = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:48], header={"year": 1500}))
    assert not isinstance(run.output.index, pd.DatetimeIndex)
    figure = run.plot()
    assert len(figure.axes) == 5 and figure.axes[0].get_xlabel() == "step"
