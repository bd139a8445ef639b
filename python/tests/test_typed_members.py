"""Members cross into the core as columns: numbers as numbers, text as the
cells of a members file. A number gives the member the 4-byte float the
members file gives for its shortest text, to the bit, with the same refusals."""

import re

import numpy as np
import pandas as pd
import pytest

import pointsnow
from pointsnow import _core
from pointsnow import members_table, read_members

from conftest import EXAMPLES_DIR

DECK = EXAMPLES_DIR / "alpine_meadow" / "control.dat"

# Doubles where rounding once to a float and reading the shortest text part
# (1 + 2^-24 lies halfway between two floats, its shortest text above the
# half), halfway points whose text is exact (2^24 + 1, ties to even), the
# edges of the range and of the normal floats, widened float32s, negative zero.
AWKWARD = [
    0.1, 1 / 3, 2.5e-8, 123456789.0, -0.0, 300.0, 1e-30,
    1 + 2 ** -24, 1 + 3 * 2 ** -24, 2 - 2 ** -24, 16777217.0, 16777219.0, 0.1 + 2 ** -28,
    float(np.float32(0.1)), float(np.float32(1 / 3)), float(np.nextafter(np.float32(1), np.float32(2))),
    3.4028234663852886e38, 3.4028235677973366e38, 3.4028235e38,
    1.1754942106924411e-38, 1.1754943508222875e-38, 1e-40, 1.401298464324817e-45, 7e-46,
]


def _bits(values):
    return np.asarray(values, dtype=np.float64).astype(np.float32).view(np.uint32)


def _decks(inputs, table):
    """The members' decks, or the refusal's text."""
    try:
        return _core.member_decks(inputs, table)
    except pointsnow.InputError as error:
        return str(error)


@pytest.fixture(scope="module")
def inputs():
    return pointsnow.read_deck(DECK).inputs()


@pytest.mark.parametrize("value", AWKWARD, ids=[repr(v) for v in AWKWARD])
def test_a_number_gives_the_member_the_bits_of_its_shortest_text(inputs, tmp_path, value):
    # A parameter, a site value and a perturbation constant, given as numbers.
    columns = ["slope", "latitude", "temperatureOffset"]
    numbers = _core.MemberColumns()
    numbers.source, numbers.lines = "members", [2]
    numbers.add_text("member", ["a"])
    for name in columns:
        numbers.add_numbers(name, np.array([value]))
    # The same values as the text a members file holds: the shortest text of the double.
    path = tmp_path / "members.csv"
    path.write_text("member," + ",".join(columns) + "\na," + ",".join([repr(value)] * len(columns)) + "\n")
    table = read_members(path)
    text = _core.MemberColumns()
    text.source, text.lines = "members", [2]
    for c, name in enumerate(table.columns):
        text.add_text(name, [row[c] for row in table.rows])
    by_number, by_text = _decks(inputs, numbers), _decks(inputs, text)
    if isinstance(by_text, str):
        # Refused alike, quoting the same number (the core's shortest text may spell it otherwise).
        assert isinstance(by_number, str), by_number
        assert by_number.split(", found")[0] == by_text.split(", found")[0]
        assert float(by_number.split('found "')[1].rstrip('"')) == value
        return
    a, b = by_number[0], by_text[0]
    assert _bits(a["inputs"]["geometry"]).tolist() == _bits(b["inputs"]["geometry"]).tolist()
    assert _bits(a["value"]).tolist() == _bits(b["value"]).tolist()
    # The Python door (a DataFrame of floats) gives the same bits, and the calibration's candidates too.
    frame = members_table(pd.DataFrame({"member": ["a"], **{name: [value] for name in columns}}))
    c = _core.member_decks(inputs, frame._to_core())[0]
    assert _bits(c["inputs"]["geometry"]).tolist() == _bits(b["inputs"]["geometry"]).tolist()
    offset = _core.perturbed_values.index("temperatureOffset")
    assert _bits([_core.member_real(value)]).tolist() == _bits([b["value"][offset]]).tolist()


def test_the_halfway_double_is_not_rounded_to_even():
    # 1 + 2^-24 rounds to even (1) as a double cast to a float, but its shortest
    # text, 1.0000000596046448, lies above the half: the file reads 1 + 2^-23.
    assert repr(1 + 2 ** -24) == "1.0000000596046448"
    assert np.float32(1 + 2 ** -24) == np.float32(1)
    assert _core.member_real(1 + 2 ** -24) == float(np.nextafter(np.float32(1), np.float32(2)))
    assert _core.read_real(repr(1 + 2 ** -24)) == _core.member_real(1 + 2 ** -24)


@pytest.mark.parametrize(
    "column, value, message",
    [
        ("snowDensity", 1e39, 'column snowDensity: expected a real number within the range of a 4-byte real, found "1e+39"'),
        ("snowDensity", np.nan, 'column snowDensity: expected a finite real number, found "nan"'),
        ("snowDensity", -np.inf, 'column snowDensity: expected a finite real number, found "-inf"'),
        ("radiationOption", 1.5, 'column radiationOption: expected an integer, found "1.5"'),
        ("radiationOption", 3e9,
         'column radiationOption: expected an integer within the range of a 4-byte integer, found "3000000000"'),
        ("perturbationSeed", -1.0, 'column perturbationSeed: expected a seed of 0 or more, found "-1"'),
        ("precipitationFactor", -0.5, 'column precipitationFactor: expected a factor of 0 or more, found "-0.5"'),
        ("pressureFactorSd", 0.1, "column pressureFactorSd: expected no series"),
    ],
)
def test_a_number_is_refused_as_its_text_is(column, value, message):
    deck = pointsnow.read_deck(DECK)
    with pytest.raises(pointsnow.InputError, match="^" + re.escape("members:2: " + message)):
        pointsnow.run_ensemble(deck, pd.DataFrame({"member": ["a"], column: [value]}), progress=False)


def test_integer_valued_numbers_and_empty_cells(inputs):
    # 2.0 in a column of integers is the option 2; None and pd.NA keep the base value.
    table = members_table([{"member": "a", "radiationOption": 2.0, "slope": None}, {"member": "b", "slope": 5}])
    a, b = _core.member_decks(inputs, table._to_core())
    assert a["inputs"]["radiation_option"] == 2
    assert a["inputs"]["geometry"][0] == inputs["geometry"][0] and b["inputs"]["geometry"][0] == 5.0
    frame = pd.DataFrame({"member": ["a", "b"], "slope": pd.array([pd.NA, 7], dtype="Int64")})
    a, b = _core.member_decks(inputs, members_table(frame)._to_core())
    assert a["inputs"]["geometry"][0] == inputs["geometry"][0] and b["inputs"]["geometry"][0] == 7.0


def test_numbers_where_the_table_takes_text_are_refused(inputs):
    table = _core.MemberColumns()
    table.source, table.lines = "members", [2]
    table.add_numbers("member", np.array([5.0]))
    with pytest.raises(pointsnow.InputError, match='members:2: column member: expected a member name \\(text\\), found "5"'):
        _core.check_members(table)
    table = _core.MemberColumns()
    table.source, table.lines = "members", [2]
    table.add_text("member", ["a"])
    table.add_numbers("control", np.array([1.0]))
    with pytest.raises(pointsnow.InputError, match='members:2: column control: expected the name of a control file, found "1"'):
        _core.check_members(table)
    table = _core.MemberColumns()
    table.source = "members"
    table.add_text("member", ["a", "b"])
    table.add_numbers("snowDensity", np.array([300.0]))
    with pytest.raises(pointsnow.InputError, match="members: column snowDensity: 1 values, column member has 2"):
        _core.check_members(table)


@pytest.mark.parametrize("method", ["pf", "pbs"])
def test_an_assimilation_of_members_as_numbers_gives_the_bits_of_their_text(method):
    # The same members as text cells (the door a cluster's session still takes) and as
    # columns of numbers, the observations and settings as structs: the same result, to the bit.
    from pointsnow._assimilate import _table

    deck = pointsnow.read_deck(DECK)
    rng = np.random.default_rng(3)
    constants = np.ones((6, len(_core.perturbed_values)), dtype=np.float32)
    constants[:, 0] = rng.lognormal(0.0, 0.3, 6)  # precipitation factors of awkward digits
    table = _table(constants, {"precipitationFactor": (0.2, 24.0)}, [], np.zeros((6, 0)), 5)
    steps, kinds, values, sds = [500, 1000, 1500], [0, 0, 0], [0.1, 0.3, 0.4], [0.03, 0.04, 0.05]
    as_text = _core.assimilate(deck.inputs(), deck._records(), "members", table.columns, table.rows, steps, kinds,
                               values, sds, method, 0.5, 2, 5, [0.01] * len(_core.perturbed_values), True, [1200])
    settings = _core.AssimilationSettings()
    settings.method, settings.threshold, settings.threads, settings.seed = method, 0.5, 2, 5
    settings.jitter, settings.open_loop, settings.evaluation_steps = [0.01] * len(_core.perturbed_values), True, [1200]
    typed = _core.assimilate(deck.inputs(), deck._records(), table._to_core(),
                             _core.Observations(steps, kinds, values, sds), settings)
    assert isinstance(typed, _core.AssimilationOutcome) and sorted(typed.keys()) == sorted(as_text.keys())
    for name in ("weights", "perturbations", "origin", "ess", "predicted", "snow_density"):
        assert np.array_equal(np.asarray(getattr(typed, name)), np.asarray(as_text[name])), name
    for name in ("swe", "depth"):
        assert np.asarray(typed.bands[name]).tobytes() == np.asarray(as_text["bands"][name]).tobytes()
        assert np.asarray(typed.open_bands[name]).tobytes() == np.asarray(as_text["open_bands"][name]).tobytes()
    assert typed.member_steps == as_text["member_steps"] and typed["collapsed"] == as_text["collapsed"]


def test_a_numpy_float_member_gives_the_float_it_always_gave(inputs):
    # A float16 of 0.1 is 0.0999755859375: a DataFrame column gives that value (as a Python
    # float), a float16 scalar of a dict its own shortest text, "0.1"; a float32 either way itself.
    for values in (np.array([0.1, 1 / 3], dtype=np.float16), np.array([0.1, 1 / 3], dtype=np.float32)):
        frame = members_table(pd.DataFrame({"member": ["a", "b"], "slope": values}))
        dicts = members_table([{"member": "a", "slope": values[0]}, {"member": "b", "slope": values[1]}])
        by_frame = [d["inputs"]["geometry"][0] for d in _core.member_decks(inputs, frame._to_core())]
        by_dicts = [d["inputs"]["geometry"][0] for d in _core.member_decks(inputs, dicts._to_core())]
        assert by_frame == [_core.read_real(repr(float(v))) for v in values]
        assert by_dicts == [_core.read_real(str(v)) for v in values]
