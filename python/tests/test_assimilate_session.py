"""The engine's session of an assimilation, as a cluster's client drives it:
one group holding every member gives `_core.assimilate`'s numbers, and what
does not fit the pass it is in is refused."""

import numpy as np
import pytest

import pointsnow
from pointsnow import _core
from pointsnow._errors import InputError

from conftest import EXAMPLES_DIR

COLUMNS = ["member", "precipitationFactor", "precipitationFactorSd", "precipitationFactorHours", "perturbationSeed"]
CELLS = [[f"m{i}", f"{1.0 + 0.05 * (i - 2):.2f}", "0.2", "24", "3"] for i in range(5)]


def _arguments(deck, method):
    # An observed SWE of 0.1 m each 100 steps, one depth at step 300.
    steps = [100, 200, 300, 300, 400]
    kinds = [0, 0, 0, 1, 0]
    return (deck.inputs(), deck._records(), COLUMNS, CELLS, steps, kinds, [0.1, 0.1, 0.1, 0.3, 0.1],
            [0.02] * 5, method, 1.0, 7, [0.0, 0.0, 0.1, 0.0, 0.0], True, [150, 350])


@pytest.mark.parametrize("method", ["pf", "pbs", "open-loop"])
def test_one_group_driven_by_hand_gives_the_engines_numbers(method):
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    arguments = _arguments(deck, method)
    inputs, records, columns, cells, steps, kinds, values, sds, method, threshold, seed, jitter, open_loop, evaluation = \
        arguments
    local = _core.assimilate(inputs, records, "members", columns, cells, steps, kinds, values, sds, method, threshold,
                             1, seed, jitter, open_loop, evaluation)
    session = _core.AssimilationSession(*arguments)
    while session.begin_pass():
        group = _core.MemberGroup(inputs, records, "members", columns, cells, session.rows(), seed, jitter, 1)
        while not session.pass_done():
            swe = group.advance(session.segment_end())
            plan = _core.bands(session, swe, group.densities())
            if plan is not None:
                parents, is_copy, time = plan
                group.copy_from(parents)
                for i in np.flatnonzero(is_copy):
                    group.jitter(int(i), time)
            session.commit(group.failures(), group.perturbations(), group.member_steps())
        session.end_pass(group.failures(), group.perturbations(), group.member_steps(), [group.warnings()])
    remote = session.result()
    assert remote.keys() == local.keys()
    for name in ("weights", "ess", "origin", "perturbations", "predicted"):
        np.testing.assert_array_equal(remote[name], local[name], err_msg=name)
    assert remote["kinds"] == local["kinds"] == ["swe", "depth"]
    for bands in ("bands", "open_bands"):
        for kind in ("swe", "depth"):
            np.testing.assert_array_equal(remote[bands][kind], local[bands][kind], err_msg=f"{bands} {kind}")
    for name in ("swe", "depth", "weights"):
        np.testing.assert_array_equal(remote["evaluation"][name], local["evaluation"][name], err_msg=name)
    assert remote["member_steps"] == local["member_steps"] and remote["failures"] == local["failures"]
    if method == "pf":
        assert any(local["resampled"])  # the plan was applied


def test_what_does_not_fit_the_pass_is_refused():
    deck = pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat")
    session = _core.AssimilationSession(*_arguments(deck, "pf"))
    densities = np.full(5, 300.0, dtype=np.float32)
    with pytest.raises(InputError, match="segment: no pass is running"):
        _core.bands(session, np.zeros((101, 5), dtype=np.float32), densities)
    assert session.begin_pass() and session.segment_end() == 101
    with pytest.raises(InputError, match=r"segment: expected the SWE \[step\]\[member\] of the 5 members"):
        _core.bands(session, np.zeros((101, 4), dtype=np.float32), densities)
    with pytest.raises(InputError, match="segment: expected the SWE of steps 1 to 101 of 5 members"):
        _core.bands(session, np.zeros((100, 5), dtype=np.float32), densities)
    with pytest.raises(InputError, match="members: expected a failure and 12 perturbation constants"):
        session.commit([""] * 4, np.ones((4, 12), dtype=np.float32), 0)
    with pytest.raises(InputError, match="end of pass: the pass has not reached the end"):
        session.end_pass([""] * 5, np.ones((5, 12), dtype=np.float32), 0, [])
    arguments = _arguments(deck, "pf")
    # A kind the SWE does not give (the surface temperature of an output column).
    ts = _core.AssimilationSession(*arguments[:4], [100], [2], [-3.0], [0.5], *arguments[8:])
    assert ts.begin_pass()
    with pytest.raises(InputError, match="segment: ts is not derived from the SWE, and the members give their SWE "
                                         "alone here"):
        _core.bands(ts, np.zeros((101, 5), dtype=np.float32), densities)
    with pytest.raises(InputError, match="members: expected 2 members or more, found 1"):
        _core.AssimilationSession(*arguments[:3], [CELLS[0]], *arguments[4:])
    with pytest.raises(InputError, match=r"records: expected an array \[step\]\[item\]"):
        _core.AssimilationSession(arguments[0], np.zeros(3, dtype=np.float32), *arguments[2:])
    # apbs's tempering stages rerun copies of members, which a client's groups do not hold.
    with pytest.raises(InputError, match='method: "apbs" runs in the local engine only'):
        _core.AssimilationSession(*_arguments(deck, "apbs"))
