"""Saved states: everything a run carries from one step to the next."""

from __future__ import annotations

import os

from . import _core
from ._errors import OutputError


class State:
    """The saved state of a run, as a state file holds it (``pointsnow
    --save-state``). A run continued from it (``run(deck, start_state=state)``)
    gives, step for step, the bits of the whole run. Pickles as its text.

    Its values read as attributes (``state.SWE`` m, ``state.Ub`` kJ/m2,
    ``state.steps``, ``state.year``, ...; :attr:`fields` lists them, an
    unknown name is an ``AttributeError`` naming the closest one). Two states
    are equal when their texts are.

    Parameters
    ----------
    text : str
        The text of a state file (``str(state)`` gives it back).
    name : str
        What the text is called in messages (a file name, say).

    Attributes
    ----------
    text : str
        The state file's text.

    Raises
    ------
    InputError
        A text that is not a whole state, naming the line and what was
        expected.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> first = pointsnow.run(deck.with_forcing(deck.forcing.iloc[:2000]))
    >>> first.state.steps, float(first.state.SWE) > 0
    (2000, True)
    >>> first.state.to_file("state.txt")
    >>> rest = pointsnow.run(deck.with_forcing(deck.forcing.iloc[2000:]), start_state="state.txt")
    >>> rest.state == pointsnow.run(deck).state
    True
    """

    __slots__ = ("text", "_fields", "_inputs")

    def __init__(self, text: str, name: str = "state"):
        self._fields = _core.state_fields(text, name)  # refuses a text that is not a whole state
        self.text = text
        self._inputs = ()  # the input files of the run that saved it: never overwritten

    @classmethod
    def from_file(cls, path) -> "State":
        """Reads a state file written by ``pointsnow --save-state`` or :meth:`to_file`.

        Parameters
        ----------
        path : str or path
            The state file.

        Returns
        -------
        State

        Raises
        ------
        InputError
            A file that cannot be read, or not a whole state (the file, the
            line and what was expected).

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> pointsnow.run(deck).state.to_file("end.txt")
        >>> pointsnow.State.from_file("end.txt").steps
        6552
        """
        return cls(_core.read_state_file(os.fspath(path)), os.fspath(path))

    def to_file(self, path) -> None:
        """Writes the state file (through a temporary file and a rename, so a
        file is replaced whole or not at all).

        Parameters
        ----------
        path : str or path
            The state file to write.

        Returns
        -------
        None

        Raises
        ------
        OutputError
            A file that cannot be written, or one of the input files of the
            run that saved the state (never overwritten).

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> pointsnow.run(deck.with_forcing(deck.forcing.iloc[:100])).state.to_file("after100.txt")
        >>> open("after100.txt").readline().strip()
        '# pointsnow state 1'
        """
        path = os.fspath(path)
        for source in self._inputs:
            if os.path.exists(path) and os.path.exists(source) and os.path.samefile(path, source):
                raise OutputError(f'the state file "{path}" is the input file "{source}": refusing to overwrite an input')
        _core.write_state_file(self.text, path)

    @property
    def fields(self) -> dict:
        """The named values, in file order: dt (hr), the options, the clock
        (year, month, day, hour), steps, Ub (kJ/m2), SWE (m), ..., MassError
        (m), the 24-hour histories (C).

        Returns
        -------
        dict
            A copy, by name.

        Examples
        --------
        >>> import pointsnow
        >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
        >>> list(pointsnow.run(deck).state.fields)[:3]
        ['dt', 'conductionMethod', 'groundHeatOption']
        """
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
