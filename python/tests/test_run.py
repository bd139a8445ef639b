"""Decks and runs from Python against the pointsnow program: the same bits in
every output value, the same console lines, the same messages."""

import copy
import pickle
import threading

import numpy as np
import pandas as pd
import pytest

import pointsnow
from conftest import (
    SMALL_PARAM,
    SMALL_RECORDS,
    assert_same_bits,
    copy_deck,
    reference_decks,
    run_pointsnow,
    write_text_deck,
)

DECKS = reference_decks()


@pytest.mark.parametrize("conserve_mass", [False, True], ids=["classic", "conserve"])
@pytest.mark.parametrize("name,folder", DECKS, ids=[name for name, _ in DECKS])
def test_run_gives_the_program_bits_and_console(tmp_path, name, folder, conserve_mass):
    copy = copy_deck(folder, tmp_path / "deck")
    program = run_pointsnow(copy, *(["--conserve-mass"] if conserve_mass else []))
    assert program.status == 0, program.err
    deck = pointsnow.read_deck(copy / "control.dat")
    result = pointsnow.run(deck, conserve_mass=conserve_mass)
    assert isinstance(result, pointsnow.RunResult)
    assert_same_bits(result.output.to_numpy(), program.output_values())
    assert result.console == program.console
    assert result.output.dtypes.eq(np.float32).all()
    assert list(result.output.columns) == [c[0] for c in pointsnow._tables.OUTPUT_COLUMNS]
    assert np.float32(result.console[-1].split("=")[1]) == result.mass_balance_error


@pytest.mark.parametrize("name,folder", DECKS, ids=[name for name, _ in DECKS])
def test_written_deck_reads_back_to_the_same_bits(tmp_path, name, folder):
    deck = pointsnow.read_deck(folder / "control.dat")
    deck.write(tmp_path / "written")
    again = pointsnow.read_deck(tmp_path / "written" / "control.dat")
    for key in ("params", "site"):
        assert_same_bits(list(getattr(again, key).values()), list(getattr(deck, key).values()))
    assert_same_bits([again.slope, again.aspect, again.latitude], [deck.slope, deck.aspect, deck.latitude])
    assert_same_bits(again.transmission["monthly_range"], deck.transmission["monthly_range"])
    assert_same_bits([again.transmission["tfA"], again.transmission["tfC"]], [deck.transmission["tfA"], deck.transmission["tfC"]])
    assert again.header == deck.header and again.radiation_option == deck.radiation_option
    assert_same_bits(again.forcing.to_numpy(), deck.forcing.to_numpy())
    assert_same_bits(again.skipped_records.to_numpy(), deck.skipped_records.to_numpy())
    assert (again.forcing.index == deck.forcing.index).all()
    # and the program reads the written deck to the same run
    original = run_pointsnow(copy_deck(folder, tmp_path / "original"))
    rewritten = run_pointsnow(tmp_path / "written")
    assert_same_bits(rewritten.output_values(), original.output_values())
    assert rewritten.out == original.out


def test_deck_contents(tmp_path):
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    assert list(deck.params) == pointsnow._tables.PARAM_NAMES
    assert list(deck.site)[:2] == ["driftFactor", "airPressure"]
    assert deck.params["snowDensity"] == np.float32(450)
    assert list(deck.forcing.columns) == ["Ta", "P", "V", "RH", "diurnalRange", "QsiObs", "QnetOb", "QgObs", "QliObs"]
    assert deck.forcing.dtypes.eq(np.float32).all()
    assert isinstance(deck.forcing.index, pd.DatetimeIndex)
    assert deck.forcing.index[0] == pd.Timestamp(2021, 10, 1, 0)
    assert deck.forcing.index[1] - deck.forcing.index[0] == pd.Timedelta(hours=1)
    assert deck.radiation_option == 2
    assert deck.header["dt"] == 1 and deck.header["conductionMethod"] == 4


def pointsnow_example(name):
    from conftest import EXAMPLES_DIR

    return EXAMPLES_DIR / name / "control.dat"


def test_replace_changes_the_named_values_only():
    deck = pointsnow.read_deck(pointsnow_example("conifer_forest"))
    changed = deck.replace(snowDensity=300, param1="2.5", site5=0.3, latitude=45.3, radiationOption=1)
    assert changed.params["snowDensity"] == np.float32(300)
    assert changed.params["rainThreshold"] == np.float32(2.5)
    assert changed.site["canopyCover"] == np.float32("0.3")
    assert changed.latitude == np.float32("45.3") and changed.radiation_option == 1
    assert deck.params["snowDensity"] == np.float32(450) and deck.params["rainThreshold"] == np.float32(3)
    for name in ("snowThreshold", "snowEmissivity"):
        assert changed.params[name] == deck.params[name]
    with pytest.raises(pointsnow.InputError, match="unknown value name 'snowDenisty'"):
        deck.replace(snowDenisty=300)
    with pytest.raises(pointsnow.InputError, match="snowDensity: expected a real number"):
        deck.replace(snowDensity="abc")


def test_replace_runs_as_the_changed_files_run(tmp_path):
    deck = pointsnow.read_deck(pointsnow_example("conifer_forest"))
    changed = deck.replace(snowDensity=320, canopyCover="0.45", unloadingRate=0.01)
    changed.write(tmp_path / "changed")
    program = run_pointsnow(tmp_path / "changed")
    assert_same_bits(pointsnow.run(changed).output.to_numpy(), program.output_values())


def test_state_continues_a_run_for_every_split(tmp_path):
    folder = dict(DECKS)["golden/forest_loaded_rad3_cond5_dt24"]
    deck = pointsnow.read_deck(folder / "control.dat")
    whole = pointsnow.run(deck)
    count = len(deck.forcing)
    for k in range(count + 1):
        first = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:k]))
        state = pickle.loads(pickle.dumps(first.state))
        # The rest starts where the first part ended (its index's first time;
        # the saved clock when no record is left).
        clock = {name: state.fields[name] for name in ("year", "month", "day", "hour")}
        rest = deck.with_forcing(deck.forcing.iloc[k:], header=None if k < count else clock)
        second = pointsnow.run(rest, start_state=state)
        joined = np.concatenate([first.output.to_numpy(), second.output.to_numpy()])
        assert_same_bits(joined, whole.output.to_numpy())
        assert second.mass_balance_error == whole.mass_balance_error
        assert second.state == whole.state


@pytest.mark.parametrize("conserve_mass", [False, True])
def test_state_matches_the_programs_state_file(tmp_path, conserve_mass):
    folder = dict(DECKS)["golden/forest_rad1_cond4_dt2"]
    deck = pointsnow.read_deck(folder / "control.dat")
    k = 250
    first = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:k]), conserve_mass=conserve_mass)
    first.state.to_file(tmp_path / "state.txt")
    rest = deck.with_forcing(deck.forcing.iloc[k:])
    rest.write(tmp_path / "rest")
    options = ["--conserve-mass"] if conserve_mass else []
    program = run_pointsnow(tmp_path / "rest", *options, "--start-state", str(tmp_path / "state.txt"), "--save-state", str(tmp_path / "end.txt"))
    assert program.status == 0, program.err
    second = pointsnow.run(rest, conserve_mass=conserve_mass, start_state=tmp_path / "state.txt")
    assert_same_bits(second.output.to_numpy(), program.output_values())
    assert second.console == program.console
    assert pointsnow.State.from_file(tmp_path / "end.txt") == second.state
    assert second.state.steps == len(deck.forcing)


def test_a_state_of_other_options_is_refused():
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    state = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:10])).state
    with pytest.raises(pointsnow.InputError, match="radiationOption = 2 of the saved state differs"):
        pointsnow.run(deck.replace(radiationOption=1), start_state=state)
    with pytest.raises(pointsnow.InputError, match="^state:1: not a state file"):
        pointsnow.State("not a state")


def test_xarray_and_netcdf(tmp_path):
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    result = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:48]))
    dataset = result.to_xarray()
    assert dataset.sizes["time"] == 48
    assert dataset["SWE"].attrs["units"] == "m"
    assert "long_name" in dataset["SWE"].attrs
    for name in dataset.data_vars:
        assert name.replace("_", "a").isalnum() and not name[0].isdigit()
    # CF: units UDUNITS reads, standard names, no date parts as data, the time of each step's end.
    assert dataset.attrs["Conventions"] == "CF-1.8"
    assert "sha256:" in dataset.attrs["history"]
    assert dataset["Ts"].attrs["units"] == "degC" and dataset["Melt"].attrs["units"] == "m h-1"
    assert dataset["Qh"].attrs["units"] == "kJ m-2 h-1"
    assert dataset["SWE"].attrs["standard_name"] == "lwe_thickness_of_surface_snow_amount"
    assert dataset["depth"].attrs["standard_name"] == "surface_snow_thickness"
    assert not {"year", "month", "day", "hour"} & set(dataset.data_vars)
    assert dataset["time"].attrs["standard_name"] == "time"
    assert float(dataset["lat"]) == float(np.float32(deck.latitude))
    for name in set(dataset.data_vars) - {"time_bnds"}:  # bounds take the units of their time
        unit = dataset[name].attrs["units"]
        assert pointsnow._units.understood(unit), (name, unit)
    result.to_netcdf(tmp_path / "out.nc")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.nc"]
    import xarray as xr

    with xr.open_dataset(tmp_path / "out.nc") as back:
        assert_same_bits(back["SWE"].to_numpy(), result.output["SWE(m)"].to_numpy())
        assert (back["time_end"].to_numpy() == result.output.index.to_numpy()).all()
        # The derived depth, as the model's albedo sees it.
        expected = result.output["SWE(m)"].to_numpy() / np.float32(np.float32(deck.params["snowDensity"]) / 1000)
        assert_same_bits(back["depth"].to_numpy(), expected)
        assert back["depth"].attrs["units"] == "m"


def test_values_name_the_output_as_xarray_does_with_the_units_as_attributes():
    deck = pointsnow.read_deck(pointsnow_example("conifer_forest"))
    result = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:48]))
    values, dataset = result.values, result.to_xarray()
    assert all(name.isidentifier() for name in values.columns)
    assert list(result.output.columns) == [c[0] for c in pointsnow._tables.OUTPUT_COLUMNS]  # coltab's header, as before
    assert_same_bits(values.to_numpy(), result.output.to_numpy())
    assert (values.index == result.output.index).all()
    assert set(values.columns) - set(dataset.data_vars) == {"year", "month", "day", "hour"}
    for name in dataset.data_vars:
        if name in values.columns:
            assert values.attrs["units"][name] == dataset[name].attrs["units"], name
            assert values.attrs["long_names"][name] == dataset[name].attrs["long_name"], name
            assert_same_bits(values[name].to_numpy(), dataset[name].to_numpy())
    assert values.attrs["units"]["SWE"] == "m" and values.attrs["units"]["E"] == "m h-1"  # "E(m)" is a rate
    values["SWE"] = 0.0
    assert (result.output["SWE(m)"] == dataset["SWE"].to_numpy()).all()  # a copy: output stays as it was


# Failures: the message pointsnow prints on standard error (after "pointsnow: "),
# the output of the steps before, and no crash.
NEGATIVE_MELT = dict(
    param=SMALL_PARAM.replace(" 450 ", " 900 "),
    tf="0.8 2.4\n4 10.8\n5 13.0\n",
    forcing="4 20 2006 6 1 2000 0.3 0.5 0 -9999\n0 4 1\n" + "6 0 2.0 0.7 10 1500 0 2.9 895.9\n" * 24,
)

FAILURES = [
    ("value_not_a_number", dict(forcing="1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n" + SMALL_RECORDS.replace("0.85", "0.8O"))),
    ("negative_diurnal_range", dict(control="forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n0\n",
                                    forcing="1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n" + SMALL_RECORDS.replace("10.3 120", "-0.5 120"))),
    ("bad_parameter", dict(param="3.0 -1.0 x 2.09\n")),
    ("rain_below_snow_threshold", dict(param=SMALL_PARAM.replace("3.0 -1.0", "-2.0 -1.0", 1))),
    ("short_site_file", dict(site="1 87000 0\n")),
    ("bad_time_step", dict(forcing="1 15 2006 0 30 -2000 0.2 0.5 0 -9999\n0 4 1\n" + SMALL_RECORDS)),
    ("steep_slope", dict(site="1 87000 0 0.1 0 0 0 6.6 1\n90 0 45.3\n")),
    ("negative_melt_outflow", NEGATIVE_MELT),
]


@pytest.mark.parametrize("name,files", FAILURES, ids=[name for name, _ in FAILURES])
def test_failures_raise_the_programs_message(tmp_path, monkeypatch, name, files):
    folder = write_text_deck(tmp_path / name, **files)
    program = run_pointsnow(folder)
    assert program.status != 0
    monkeypatch.chdir(folder)  # relative names, as the program sees them
    with pytest.raises(pointsnow.Error) as raised:
        pointsnow.run(pointsnow.read_deck("control.dat"))
    error = raised.value
    if program.status == 1:
        assert isinstance(error, pointsnow.ModelStopped)
        assert "error" not in program.err  # warnings only (snow this dense is seldom)
        assert str(error) == program.console[-1].strip() == "FMELT is NEGATIVE!"
        assert error.exit_status == 1
    else:
        assert isinstance(error, pointsnow.InputError)
        assert program.err == f"pointsnow: {error}\n"
    if getattr(error, "output", None) is not None:
        assert_same_bits(error.output.to_numpy(), program.output_values())
        assert error.console == program.console


def test_records_in_memory_must_be_finite():
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    forcing = deck.forcing.copy()
    forcing.iloc[5, 3] = np.nan
    with pytest.raises(pointsnow.InputError, match=r"^forcing column RH \(1\), row 6 \(2021-10-01 05:00\): expected a finite"):
        pointsnow.run(deck.with_forcing(forcing))


@pytest.mark.parametrize(
    "rows, change, units, message",
    [
        (slice(None), (5, "V", 500.0), None,
         "forcing column V (m/s), row 6 (2021-10-01 05:00): 500 is not a possible value: expected from 0 to 120 m/s"),
        (slice(None), (5, "V", 500.0), {"V": "km/h", "Ta": "degC"},
         "forcing column V (km/h), row 6 (2021-10-01 05:00): 500 is not a possible value"),
        (slice(None), (7, "Ta", np.nan), {"Ta": "degC"},
         "forcing column Ta (degC), row 8 (2021-10-01 07:00): expected a finite real number, found nan"),
        (slice(100, None), (0, "RH", 3.0), None,
         "forcing column RH (1), row 1 (2021-10-05 04:00): 3 is not a possible value"),
        (slice(100, None), (2, "P", -1.0), {"P": None},
         "forcing column P (m/hr), row 3 (2021-10-05 06:00): -1 is not a possible value"),
    ],
    ids=["model-unit", "frame-unit", "not-finite", "part-of-the-season", "unit-none"],
)
def test_a_record_of_a_frame_is_named_by_its_column_unit_and_row(rows, change, units, message):
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    forcing = deck.forcing.iloc[rows].copy()
    row, column, value = change
    forcing.iloc[row, forcing.columns.get_loc(column)] = value
    if units is not None:
        forcing.attrs["units"] = units
    with pytest.raises(pointsnow.InputError) as raised:
        pointsnow.run(deck.with_forcing(forcing))
    assert str(raised.value).startswith(message), str(raised.value)
    assert "forcing.dat" not in str(raised.value) and "item" not in str(raised.value)
    if np.isfinite(value):
        assert len(raised.value.output) == row  # the rows before it ran
    else:
        assert raised.value.output is None  # refused before the run, as the readers refuse the text


def test_the_forcing_files_own_records_keep_their_file_and_line(tmp_path):
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    folder = tmp_path / "deck"
    paths = deck.write(folder)
    lines = (folder / "forcing.dat").read_text().splitlines()
    fields = lines[7].split()
    fields[2] = "500"
    lines[7] = " ".join(fields)
    (folder / "forcing.dat").write_text("\n".join(lines) + "\n")
    with pytest.raises(pointsnow.InputError) as raised:
        pointsnow.run(pointsnow.read_deck(paths["control"]))
    assert str(raised.value).startswith(f"{folder / 'forcing.dat'}:8: record 6, item 3 (V): 500 is not a possible")


def test_a_forcing_in_another_unit_given_as_a_frame_names_the_frame():
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    forcing = deck.forcing.copy()
    forcing["QliObs"] = (forcing["QliObs"] / np.float32(3.6)).astype(np.float32)
    with pytest.raises(pointsnow.InputError) as raised:
        pointsnow.run(deck.with_forcing(forcing))
    assert str(raised.value).startswith("forcing: not run: the forcing is wrong in most records")


def test_missing_control_file(tmp_path):
    with pytest.raises(pointsnow.InputError, match="cannot open"):
        pointsnow.read_deck(tmp_path / "nothing.dat")


def test_write_never_overwrites_the_decks_files(tmp_path):
    folder = write_text_deck(tmp_path / "deck")
    deck = pointsnow.read_deck(folder / "control.dat")
    before = (folder / "param.dat").read_text()
    with pytest.raises(pointsnow.OutputError, match="refusing to overwrite an input"):
        deck.write(folder)
    assert (folder / "param.dat").read_text() == before


def test_threads_run_decks_at_once_with_the_bits_of_one():
    decks = [pointsnow.read_deck(pointsnow_example(name)) for name in ("alpine_meadow", "conifer_forest")]
    alone = [pointsnow.run(deck).output.to_numpy() for deck in decks]
    results = {}

    def work(i):
        results[i] = pointsnow.run(decks[i % 2]).output.to_numpy()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, values in results.items():
        assert_same_bits(values, alone[i % 2])


def test_with_forcing_takes_the_start_from_the_time_index():
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    january = deck.forcing.loc["2022-01-01":]
    part = deck.with_forcing(january)
    assert (part.header["year"], part.header["month"], part.header["day"], part.header["hour"]) == (2022, 1, 1, 0)
    result = pointsnow.run(part.with_forcing(january.iloc[:3]))
    assert result.output.index[0] == january.index[0] + pd.Timedelta(hours=float(deck.header["dt"]))
    for frame, what in [
        (deck.forcing.iloc[::-1], "going back"),
        (deck.forcing.iloc[::2], "left out"),
        (pd.concat([deck.forcing.iloc[:3], deck.forcing.iloc[2:5]]), "repeated"),
    ]:
        with pytest.raises(pointsnow.InputError, match="time index goes from .* by the time step"):
            deck.with_forcing(frame)


def test_values_in_memory_are_checked_as_the_files_are(tmp_path):
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow")).with_forcing(
        pointsnow.read_deck(pointsnow_example("alpine_meadow")).forcing.iloc[:24]
    )
    cases = [
        (lambda d: setattr(d, "latitude", float("nan")), r"latitude \(item 3\) = nan is not possible"),
        (lambda d: setattr(d, "slope", 75.0), "the slope must be at most 60 degrees"),
        (lambda d: d.params.__setitem__("snowDensty", 300.0), r"unknown name 'snowDensty' \(did you mean snowDensity"),
        (lambda d: d.site.__setitem__("canopyCover", 1.5), r"canopyCover \(item 5\) = 1.5 is not possible"),
        (lambda d: d.transmission.__setitem__("tfA", float("nan")), r"tfA \(item 1\) = nan is not possible"),
        (lambda d: d.header.__setitem__("SWE", -1.0), "the initial SWE = -1 is not possible"),
        (lambda d: setattr(d, "radiation_option", 2**40), "within the range of a 4-byte integer"),
    ]
    for change, message in cases:
        changed = copy.deepcopy(deck)
        change(changed)
        with pytest.raises(pointsnow.InputError, match=message):
            pointsnow.run(changed)
    percent = deck.forcing.copy()
    percent.iloc[3, percent.columns.get_loc("RH")] = 85.0
    with pytest.raises(pointsnow.InputError, match=r"forcing column RH \(1\), row 4 \(2021-10-01 03:00\): 85 is not a possible value.*looks like percent"):
        pointsnow.run(deck.with_forcing(percent))
    for threads in (0, -1, 2**40, 1.5):
        with pytest.raises(pointsnow.InputError, match="threads"):
            pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a"]}), threads=threads)
    for bad in (-1.0, float("inf")):
        observed = pd.Series([0.1, bad], index=pd.to_datetime(["2021-10-01", "2021-10-02"]))
        with pytest.raises(pointsnow.InputError, match="observed: the day 2021-10-02"):
            pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a"]}), observed=observed)


def test_a_carried_value_that_is_not_a_number_stops_the_run():
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    part = deck.with_forcing(deck.forcing.iloc[:24], header={"Ub": 3e38, "SWE": 0.5})
    with pytest.raises(pointsnow.ModelStopped) as raised:
        pointsnow.run(part)
    assert str(raised.value) == "Ub is not a finite number after step 1 ending 2021 10 1 at hour 1: the run stops"
    assert len(raised.value.output) == 0


def test_writers_refuse_inputs_and_keep_the_file_there_on_failure(tmp_path):
    folder = tmp_path / "deck"
    pointsnow.read_deck(pointsnow_example("alpine_meadow")).write(folder)
    deck = pointsnow.read_deck(folder / "control.dat")
    result = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:24]))
    before = (folder / "forcing.dat").read_bytes()
    with pytest.raises(pointsnow.OutputError, match="refusing to overwrite an input"):
        result.state.to_file(folder / "forcing.dat")
    with pytest.raises(pointsnow.OutputError, match="refusing to overwrite an input"):
        result.to_netcdf(folder / "forcing.dat")
    assert (folder / "forcing.dat").read_bytes() == before
    (tmp_path / "out.nc").write_bytes(b"earlier")
    with pytest.raises(pointsnow.OutputError):
        result.to_netcdf(tmp_path / "out.nc", format="NOT_A_FORMAT")
    assert (tmp_path / "out.nc").read_bytes() == b"earlier"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["deck", "out.nc"]


def test_seldom_values_run_with_one_warning_per_quantity():
    deck = pointsnow.read_deck(pointsnow_example("alpine_meadow"))
    windy = deck.forcing.iloc[:24].copy()
    windy.iloc[[3, 5], windy.columns.get_loc("V")] = [45.0, 60.0]
    with pytest.warns(pointsnow.SeldomValueWarning, match=r"V \(item 3\): 2 records .* the first record 4 \(45\), the worst record 6 \(60\)"):
        result = pointsnow.run(deck.with_forcing(windy))
    assert len(result.output) == 24
