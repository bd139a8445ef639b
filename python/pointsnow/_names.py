"""Closest-name suggestions for messages about a name that is not known."""

from __future__ import annotations

import difflib


def closest(name, known):
    """The known name closest to `name`, or None: one that differs only in
    case first, else the nearest by difflib's ratio (0.6 at least, which takes
    one or two letters wrong, left out or swapped in a name of some length)."""
    known = [str(k) for k in known]
    text = str(name)
    folded = text.casefold()
    for candidate in known:
        if candidate.casefold() == folded:
            return candidate
    by_case = {candidate.casefold(): candidate for candidate in known}
    found = difflib.get_close_matches(folded, list(by_case), n=1, cutoff=0.6)
    return by_case[found[0]] if found else None


def did_you_mean(name, known):
    """" (did you mean X?)" for the closest known name, "" when none is close.
    For an unknown name's message: ``f"unknown column {name!r}{did_you_mean(name, columns)}"``."""
    match = closest(name, known)
    if match is None or match == str(name):
        return ""
    if match.casefold() == str(name).casefold():
        return f" (names are case-sensitive: did you mean {match}?)"
    return f" (did you mean {match}?)"
