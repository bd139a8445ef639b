"""Saved states: everything a run carries from one step to the next."""

from __future__ import annotations

import os

from . import _core
from .errors import OutputError


class State:
    """The saved state of a run, as a state file holds it (``pointsnow
    --save-state``). A run continued from it (``run(deck, start_state=state)``)
    gives, step for step, the bits of the whole run. Pickles as its text.

    Its values read as attributes (``state.SWE`` m, ``state.Ub`` kJ/m2,
    ``state.steps``, ``state.year``, ...; :attr:`fields` lists them). Made
    from a state file's text; :class:`InputError` for a text that is not a
    whole state.

    Example
    -------
    >>> first = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:2000]))  # doctest: +SKIP
    >>> first.state.to_file("state.txt")  # doctest: +SKIP
    >>> rest = pointsnow.run(deck.with_forcing(deck.forcing.iloc[2000:]), start_state="state.txt")  # doctest: +SKIP
    """

    __slots__ = ("text", "_fields", "_inputs")

    def __init__(self, text: str, name: str = "state"):
        self._fields = _core.state_fields(text, name)  # refuses a text that is not a whole state
        self.text = text
        self._inputs = ()  # the input files of the run that saved it: never overwritten

    @classmethod
    def from_file(cls, path) -> "State":
        """Reads a state file written by ``pointsnow --save-state`` or :meth:`to_file`."""
        return cls(_core.read_state_file(os.fspath(path)), os.fspath(path))

    def to_file(self, path) -> None:
        """Writes the state file (through a temporary file and a rename). The
        input files of the run that saved the state are never overwritten
        (:class:`OutputError`)."""
        path = os.fspath(path)
        for source in self._inputs:
            if os.path.exists(path) and os.path.exists(source) and os.path.samefile(path, source):
                raise OutputError(f'the state file "{path}" is the input file "{source}": refusing to overwrite an input')
        _core.write_state_file(self.text, path)

    @property
    def fields(self) -> dict:
        """The named values: dt, options, clock (year, month, day, hour), steps, Ub, SWE, ... MassError."""
        return dict(self._fields)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._fields[name]
        except KeyError:
            from ._names import did_you_mean

            raise AttributeError(f"a State has no value {name}{did_you_mean(name, self._fields)}") from None

    def __reduce__(self):
        return (State, (self.text,))

    def __eq__(self, other):
        return isinstance(other, State) and other.text == self.text

    def __hash__(self):
        return hash(self.text)

    def __str__(self):
        return self.text

    def __repr__(self):
        f = self._fields
        return (
            f"State(after {f['steps']} steps, at {f['year']:04d}-{f['month']:02d}-{f['day']:02d} hour {f['hour']}, "
            f"SWE {f['SWE']} m)"
        )
