"""Observation kinds as rows of the engine's table: each kind observed alone
in a twin improves on the open loop on its withheld days, its bands and
scores come from the table, the derivations are the core's, and what no kind
can take is refused."""

import importlib
import warnings

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow import _core
from pointsnow._errors import InputError

from conftest import EXAMPLES_DIR

assimilation = importlib.import_module("pointsnow._assimilate")


@pytest.fixture(scope="module")
def deck():
    return pointsnow.read_deck(EXAMPLES_DIR / "conifer_forest" / "control.dat")


@pytest.fixture(scope="module")
def truth(deck):
    """The daily (last step of each day) output of a true season: 25 % less
    precipitation and air 1 C warmer than the forcing says."""
    forcing = deck.forcing.copy()
    forcing["P"] = (forcing["P"] * np.float32(0.75)).astype(np.float32)
    forcing["Ta"] = (forcing["Ta"] + np.float32(1.0)).astype(np.float32)
    output = pointsnow.run(deck.with_forcing(forcing)).output
    return output.groupby(output.index.normalize()).last()


def observed_kind(deck, truth, kind, seed=1):
    """The true season's values of `kind`, with errors of half the table's
    default, while there is snow (a thermal-infrared surface temperature is
    one of snow; the fractions are observed all season)."""
    row = assimilation.KIND_TABLE.loc[kind]
    density = np.full(len(truth), np.float32(deck.params["snowDensity"]), dtype=np.float32)
    swe = truth["SWE(m)"].to_numpy(dtype=np.float32)
    if row["needs_record"]:
        values = truth[row["column"]].to_numpy(dtype=np.float64)
    else:
        values = np.asarray(_core.modelled_values(assimilation.KINDS.index(kind), swe, density), dtype=np.float64)
    series = pd.Series(values, index=truth.index)
    if kind == "ts":
        series = series[swe > 0]
    rng = np.random.default_rng(seed)
    sd = row["absolute_error"] + row["relative_error"] * np.abs(series.to_numpy())
    noisy = series.to_numpy() + rng.standard_normal(len(series)) * sd * 0.5
    return pd.Series(np.clip(noisy, row["lowest"], row["highest"]), index=series.index)


@pytest.mark.parametrize("kind", ["ts", "fsca", "albedo"])
def test_each_new_kind_observed_alone_improves_on_the_open_loop(deck, truth, kind):
    observed = pd.DataFrame({kind: observed_kind(deck, truth, kind)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        result = pointsnow.assimilate(deck, observed, members=40, seed=3, holdout={"keep_every": 3}, progress=False)
    e = result.evaluation
    assert set(e["kind"]) == {kind}
    unit = assimilation.KIND_TABLE.loc[kind, "score_unit"]
    assert (e["unit"] == unit).all() and e["rmse_mm"].isna().all()  # not in m: no mm columns
    assert e.loc["posterior", "rmse"] < e.loc["open_loop", "rmse"]
    assert e.loc["posterior", "crps"] < e.loc["open_loop", "crps"]
    # The bands of the kind beside those of SWE and depth, from the table's rows.
    assert list(result.bands) == [k for k in assimilation.KINDS if k in ("swe", "depth", kind)]
    band = result.bands[kind]
    assert list(band.columns) == assimilation.BAND_COLUMNS and len(band) == len(deck.forcing)
    assert (band["p05"] <= band["p95"]).all()
    assert result.open_loop_bands[kind] is not None
    ds = result.to_xarray()  # the kind's bands beside SWE's, with the table's CF names
    assert ds[f"{kind}_p95"].attrs["standard_name"] == assimilation.KIND_TABLE.loc[kind, "standard_name"]
    assert f"open_loop_{kind}_mean" in ds and "swe_mean" in ds


def test_the_same_seed_gives_the_same_bits_of_a_new_kind_on_any_number_of_threads(deck, truth):
    observed = {"ts": observed_kind(deck, truth, "ts"), "swe": truth["SWE(m)"][truth["SWE(m)"] > 0].iloc[::9]}
    a = pointsnow.assimilate(deck, observed, members=16, seed=5, threads=1, threshold=0.8, progress=False)
    b = pointsnow.assimilate(deck, observed, members=16, seed=5, threads=5, threshold=0.8, progress=False)
    for kind in ("swe", "depth", "ts"):
        pd.testing.assert_frame_equal(a.bands[kind], b.bands[kind])
    pd.testing.assert_frame_equal(a.members, b.members)


def test_members_without_perturbations_give_the_decks_own_values_of_every_kind(deck, truth):
    own = pointsnow.run(deck).output
    observed = pd.DataFrame({"ts": [-5.0], "fsca": [0.5], "albedo": [0.7]}, index=[own.index[2000].normalize()])
    quiet = {name: {"sd": 0.0} for name in assimilation.PERTURBED_VALUES}
    for d0 in (assimilation.COVER_SCALE_DEPTH, 0.3):
        result = pointsnow.assimilate(deck, observed, members=3, perturbations=quiet, cover_scale_depth=d0,
                                      progress=False)
        swe = own["SWE(m)"].to_numpy(dtype=np.float32)
        density = np.full(len(swe), np.float32(deck.params["snowDensity"]), dtype=np.float32)
        expected = {"ts": own["Ts(C)"].to_numpy(dtype=np.float32), "albedo": own["Albedo"].to_numpy(dtype=np.float32),
                    "depth": swe / np.float32(np.float32(deck.params["snowDensity"]) / np.float32(1000.0)),
                    "fsca": np.asarray(_core.modelled_values(assimilation.KINDS.index("fsca"), swe, density, d0))}
        for kind, values in expected.items():
            np.testing.assert_array_equal(result.bands[kind]["p50"].to_numpy(dtype=np.float32), values)
        # The depletion curve: tanh(depth / d0), to the float arithmetic of the core.
        np.testing.assert_allclose(expected["fsca"], np.tanh(expected["depth"].astype(np.float64) / d0), atol=1e-6)


def test_python_reads_the_kinds_table_from_the_core():
    table = assimilation.KIND_TABLE
    assert table.index.tolist() == [row["name"] for row in _core.assimilation_kinds] == \
        [kind[0] for kind in _core.observed_kinds]
    assert table.loc["ts", "column"] == "Ts(C)" and table.loc["albedo", "column"] == "Albedo"
    assert table.loc["ts", "unit"] == "degC" and table.loc["fsca", "unit"] == "1"
    assert assimilation.SWE_ERROR == (0.01, 0.10) and assimilation.DEPTH_ERROR == (0.03, 0.10)
    assert assimilation.DEFAULT_ERRORS["ts"] == (1.0, 0.0)


@pytest.mark.parametrize("observed, kwargs, message", [
    (pd.DataFrame({"swq": [0.1]}, index=[pd.Timestamp("2000-01-10")]), {}, "unknown observation kind 'swq'"),
    (pd.DataFrame({"ts": [260.0]}, index=[pd.Timestamp("2000-01-10")]), {},
     "a snow surface temperature above 30 degC, found \"260\": beyond any snowpack; it looks like K"),
    (pd.DataFrame({"fsca": [1.5]}, index=[pd.Timestamp("2000-01-10")]), {},
     "fsca observation of 2000-01-10: a snow-covered fraction of the ground above 1 1"),
    (pd.DataFrame({"fsca": [0.5]}, index=[pd.Timestamp("2000-01-10")]), {"cover_scale_depth": 0.0},
     "cover_scale_depth: expected the scale depth"),
    (pd.DataFrame({"ts": [-3.0]}, index=[pd.Timestamp("2000-01-10")]), {"errors": {"ts": (0.0, 0.0)}},
     "its error standard deviation is 0 degC"),
    (pd.DataFrame({"ts": [-3.0]}, index=[pd.Timestamp("2000-01-10")]), {"errors": {"tss": (1.0, 0.0)}},
     "errors: unknown observation kind 'tss'"),
])
def test_what_no_kind_can_take_is_refused(deck, observed, kwargs, message):
    day = deck.forcing.index[3000].normalize() if isinstance(deck.forcing.index, pd.DatetimeIndex) else None
    if day is not None:
        observed = observed.set_axis([day])
        message = message.replace("2000-01-10", f"{day:%Y-%m-%d}")
    with pytest.raises(InputError, match=None) as error:
        pointsnow.assimilate(deck, observed, members=3, progress=False, **kwargs)
    assert message in str(error.value)


def test_the_command_line_observes_any_kind_of_the_table(deck, truth, tmp_path, capsys):
    from pointsnow.__main__ import main

    ts = observed_kind(deck, truth, "ts").iloc[::2]
    (tmp_path / "ts.txt").write_text("".join(f"{day:%Y-%m-%d} {value:.3f}\n" for day, value in ts.items()))
    swe = truth["SWE(m)"][truth["SWE(m)"] > 0].iloc[::10]
    (tmp_path / "swe.txt").write_text("".join(f"{day:%Y %m %d} {value:.4f}\n" for day, value in swe.items()))
    control = str(EXAMPLES_DIR / "conifer_forest" / "control.dat")
    bands = tmp_path / "bands.csv"
    assert main(["assimilate", control, str(tmp_path / "swe.txt"), "--observe", f"ts={tmp_path / 'ts.txt'}",
                 "--members", "8", "--holdout", "3", "--bands", str(bands), "--cover-scale-depth", "0.2"]) == 0
    printed = capsys.readouterr().out
    assert f"{len(ts) + len(swe)} observations" in printed and "degC" in printed
    header = bands.read_text().splitlines()[0].split(",")
    assert header[:2] == ["time", "swe_mean"] and "ts_p95" in header and "open_loop_ts_mean" in header
    for bad, message in ((["--observe", "tss=x"], "--observe: expected KIND=FILE with KIND one of swe, depth"),
                         (["--observe", f"swe={tmp_path / 'swe.txt'}"], "--observe: the kind swe is given twice")):
        assert main(["assimilate", control, str(tmp_path / "swe.txt"), *bad, "--members", "4"]) == 2
        assert message in capsys.readouterr().err


@pytest.mark.parametrize("kind", ["ts", "fsca"])
def test_the_tempered_smoother_weighs_a_new_kind_in_every_stage(deck, truth, kind):
    observed = pd.DataFrame({kind: observed_kind(deck, truth, kind)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        result = pointsnow.assimilate(deck, observed, method="apbs", members=40, seed=3, holdout={"keep_every": 3},
                                      progress=False)
    assert result.exponents[-1] == 1.0 and len(result.exponents) == len(result.ess)
    e = result.evaluation
    assert set(e["kind"]) == {kind}
    assert e.loc["posterior", "rmse"] < e.loc["open_loop", "rmse"]
    assert e.loc["posterior", "crps"] < e.loc["open_loop", "crps"]
    assert list(result.bands) == [k for k in assimilation.KINDS if k in ("swe", "depth", kind)]
