"""The engine's session of an assimilation, as a cluster's client drives it:
one group holding every member gives `_core.assimilate`'s numbers for every
method and kinds of every derivation (the tempered smoother's stages too),
and what does not fit the pass it is in is refused."""

import numpy as np
import pytest

import pointsnow
from pointsnow import _core
from pointsnow._errors import InputError

from conftest import EXAMPLES_DIR

# The members table: its constants (the precipitation factors) apart, as a client sends them.
COLUMNS = ["member", "precipitationFactorSd", "precipitationFactorHours", "perturbationSeed"]
CELLS = [[f"m{i}", "0.2", "24", "3"] for i in range(5)]
IDENTITY = [1.0 if row["kind"] == "factor" else 0.0 for row in _core.perturbation_table]
CONSTANTS = np.array([[1.0 + 0.05 * (i - 2)] + IDENTITY[1:] for i in range(5)], dtype=np.float32)


def _arguments(deck, method, steps=(100, 200, 300, 300, 400), kinds=(0, 0, 0, 1, 0),
               values=(0.1, 0.1, 0.1, 0.3, 0.1)):
    # An observed SWE of 0.1 m each 100 steps, one depth at step 300.
    return (deck.inputs(), deck._records(), COLUMNS, CELLS, CONSTANTS, list(steps), list(kinds), list(values),
            [0.02] * len(steps), method, 1.0, 7, [0.0, 0.0, 0.1] + [0.0] * 9, True, [150, 350])


@pytest.mark.parametrize("method, observed", [
    ("pf", None), ("pbs", None), ("open-loop", None), ("apbs", None),
    # The surface temperature (an output column) and the snow-covered fraction (from the depth).
    ("pf", ([100, 200, 300], [2, 3, 2], [-3.0, 0.9, -1.0])),
    ("apbs", ([100, 200, 300], [2, 3, 2], [-3.0, 0.9, -1.0])),
])
def test_one_group_driven_by_hand_gives_the_engines_numbers(method, observed):
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    arguments = _arguments(deck, method) if observed is None else _arguments(deck, method, *observed)
    inputs, records, columns, cells, constants, steps, kinds, values, sds, method, threshold, seed, jitter, open_loop, \
        evaluation = arguments
    local_cells = [[row[0], f"{constants[i, 0]}"] + row[1:] for i, row in enumerate(cells)]
    local = _core.assimilate(inputs, records, "members", [columns[0], "precipitationFactor"] + columns[1:],
                             local_cells, steps, kinds, values, sds, method, threshold, 1, seed, jitter, open_loop,
                             evaluation)
    session = _core.AssimilationSession(*arguments)

    def run_copies(population):  # apbs: a tempering stage's copies, in one group
        group = _core.MemberGroup(inputs, records, columns, cells, population, list(range(len(population[0]))),
                                  seed, jitter, sorted(set(kinds)), 0.1, 1)
        return group.predicted_at(steps, kinds), group.failures(), group.member_steps(), [group.warnings()]

    while session.begin_pass():
        group = _core.MemberGroup(inputs, records, columns, cells, session.population(), session.rows(), seed, jitter,
                                  session.pool_kinds(), 0.1, 1)
        while not session.pass_done():
            plan = _core.bands(session, group.advance(session.segment_end()))
            if plan is not None:
                parents, is_copy, time = plan
                group.resample(parents, [], [int(i) for i in np.flatnonzero(is_copy)], time)
            session.commit(group.failures(), group.perturbations(), group.member_steps())
        session.end_pass(group.failures(), group.perturbations(), group.member_steps(), [group.warnings()])
        if session.tempering_due():
            session.temper(run_copies)
    remote = session.result()
    assert remote.keys() == local.keys()
    for name in ("weights", "ess", "origin", "perturbations", "predicted", "exponents"):
        np.testing.assert_array_equal(remote[name], local[name], err_msg=name)
    assert remote["kinds"] == local["kinds"]
    for bands in ("bands", "open_bands"):
        for kind in remote["kinds"]:
            np.testing.assert_array_equal(remote[bands][kind], local[bands][kind], err_msg=f"{bands} {kind}")
    for name in remote["kinds"] + ["weights"]:
        np.testing.assert_array_equal(remote["evaluation"][name], local["evaluation"][name], err_msg=name)
    assert remote["member_steps"] == local["member_steps"] and remote["failures"] == local["failures"]
    if method == "pf":
        assert any(local["resampled"])  # the plan was applied
    if method == "apbs":
        assert len(local["exponents"]) > 1  # stages whose copies ran in run_copies


def test_what_does_not_fit_the_pass_is_refused():
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    session = _core.AssimilationSession(*_arguments(deck, "pf"))
    values = np.zeros((2, 101, 5), dtype=np.float32)  # swe and depth of 101 steps of 5 members
    with pytest.raises(InputError, match="segment: no pass is running"):
        _core.bands(session, values)
    assert session.begin_pass() and session.segment_end() == 101 and session.pool_kinds() == [0, 1]
    with pytest.raises(InputError, match=r"segment: expected the values \[kind\]\[step\]\[member\] of 2 kinds of the "
                                         r"5 members"):
        _core.bands(session, values[:, :, :4])
    with pytest.raises(InputError, match=r"segment: expected the values \[kind\]\[step\]\[member\] of 2 kinds"):
        _core.bands(session, values[:1])
    with pytest.raises(InputError, match="segment: expected the values of 2 kinds of steps 1 to 101 of 5 members"):
        _core.bands(session, values[:, :100])
    with pytest.raises(InputError, match="members: expected a failure and 12 perturbation constants"):
        session.commit([""] * 4, np.ones((4, 12), dtype=np.float32), 0)
    with pytest.raises(InputError, match="end of pass: the pass has not reached the end"):
        session.end_pass([""] * 5, np.ones((5, 12), dtype=np.float32), 0, [])
    with pytest.raises(InputError, match="temper: expected an apbs session after its open loop"):
        session.temper(lambda population: None)
    arguments = _arguments(deck, "pf")
    with pytest.raises(InputError, match="members: expected 2 members or more, found 1"):
        _core.AssimilationSession(*arguments[:3], [CELLS[0]], CONSTANTS[:1], *arguments[5:])
    with pytest.raises(InputError, match="members: expected 12 perturbation constants for each of the 5 members"):
        _core.AssimilationSession(*arguments[:4], CONSTANTS[:, :5], *arguments[5:])
    bad = CONSTANTS.copy()
    bad[1, 0] = -1.0
    with pytest.raises(InputError, match="members: member 2: precipitationFactor: expected a factor of 0 or more"):
        _core.AssimilationSession(*arguments[:4], bad, *arguments[5:])
    with pytest.raises(InputError, match=r"records: expected an array \[step\]\[item\]"):
        _core.AssimilationSession(arguments[0], np.zeros(3, dtype=np.float32), *arguments[2:])
    with pytest.raises(InputError, match="population: expected a row, 12 constants and a stream for each member"):
        _core.MemberGroup(*arguments[:4], (np.array([0]), CONSTANTS, np.array([1])), [0], 7, [0.0] * 12, [0], 0.1, 1)
