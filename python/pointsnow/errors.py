"""Exceptions of pointsnow.

Each carries the message the ``pointsnow`` program prints for the same
failure, without the program's ``"pointsnow: "`` prefix.
"""


class Error(Exception):
    """Base of the exceptions of pointsnow."""


class InputError(Error, ValueError):
    """Bad or missing input: a file that cannot be read, a value that cannot be
    converted, a value the model cannot work with, a forcing record the run
    refuses. The message names the file, the line and what was expected, e.g.
    ``forcing.dat:1234: item 6 (QsiObs): expected a real number, found "n/a"``.

    Raised by a run, it also carries what the run made before the failure:
    ``output`` (DataFrame of the steps run) and ``console`` (list of lines).
    """

    def __init__(self, message, *, output=None, console=None):
        super().__init__(message)
        self.message = message
        self.output = output
        self.console = console if console is not None else []


class ModelStopped(Error, RuntimeError):
    """The model stopped the run (a negative melt outflow). The message is the
    model's own console line (``FMELT is NEGATIVE!``); ``reason`` says why in
    words, ``exit_status`` is the status ``pointsnow`` exits with, ``output``
    and ``console`` hold the steps run and the console lines up to the stop."""

    def __init__(self, message, *, reason="", exit_status=1, output=None, console=None):
        super().__init__(message)
        self.message = message
        self.reason = reason
        self.exit_status = exit_status
        self.output = output
        self.console = console if console is not None else []


class OutputError(Error, OSError):
    """A file cannot be written (or would overwrite an input)."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return self.message


class SeldomValueWarning(UserWarning):
    """A value of the inputs that is possible but seldom (outside the plausible
    range of its quantity): the run goes on, one warning per quantity, as
    ``pointsnow`` writes it on standard error (``forcing: V (item 3): 3 records
    with a value possible but seldom (plausible: from 0 to 40 m/s): ...``)."""
