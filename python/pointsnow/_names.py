"""Closest-name suggestions for messages about a name that is not known, and
the check of keyword arguments that a public function hands on."""

from __future__ import annotations

import difflib


def closest(name, known, *, cutoff=0.6):
    """The known name closest to `name`, or None: one that differs only in
    case first, else the nearest by difflib's ratio (`cutoff` at least; 0.6
    takes one or two letters wrong, left out or swapped in a name of some
    length, 0.5 also one letter wrong in a name of two)."""
    known = [str(k) for k in known]
    text = str(name)
    folded = text.casefold()
    for candidate in known:
        if candidate.casefold() == folded:
            return candidate
    by_case = {candidate.casefold(): candidate for candidate in known}
    found = difflib.get_close_matches(folded, list(by_case), n=1, cutoff=cutoff)
    return by_case[found[0]] if found else None


def did_you_mean(name, known, *, quoted=False, cutoff=0.6):
    """" (did you mean X?)" for the closest known name, "" when none is close.
    For an unknown name's message: ``f"unknown column {name!r}{did_you_mean(name, columns)}"``.
    A name that differs only in case is pointed out as such (``swe`` ->
    ``SWE``, never a nearer spelling in another case); `quoted` writes the
    name in double quotes, as the messages about NetCDF variables do;
    `cutoff` is :func:`closest`'s."""
    match = closest(name, known, cutoff=cutoff)
    if match is None or match == str(name):
        return ""
    shown = f'"{match}"' if quoted else match
    if match.casefold() == str(name).casefold():
        return f" (names are case-sensitive: did you mean {shown}?)"
    return f" (did you mean {shown}?)"


def check_keywords(function, given, accepted):
    """Raises TypeError, naming the public `function` (its name as the caller
    wrote it) and the closest accepted keyword, for a keyword of `given` (a
    dict of keyword arguments) that `accepted` (the function that takes them
    on, or the names) does not take; Python's own message would name the
    private function that receives them.

    >>> check_keywords("run_sites", {"chunk_site": 64}, ["chunk_sites", "threads"])
    Traceback (most recent call last):
    ...
    TypeError: run_sites() got an unexpected keyword argument 'chunk_site' (did you mean chunk_sites?)
    """
    if callable(accepted):
        import inspect

        accepted = [name for name, p in inspect.signature(accepted).parameters.items()
                    if p.kind in (p.KEYWORD_ONLY, p.POSITIONAL_OR_KEYWORD)]
    accepted = list(accepted)
    for key in given:
        if key not in accepted:
            raise TypeError(f"{function}() got an unexpected keyword argument {key!r}{did_you_mean(key, accepted)}")
