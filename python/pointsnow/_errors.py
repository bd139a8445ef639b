"""Exceptions of pointsnow.

Each carries the message the ``pointsnow`` program prints for the same
failure, without the program's ``"pointsnow: "`` prefix.
"""


class Error(Exception):
    """Base of the exceptions of pointsnow: ``except pointsnow.Error`` catches
    every failure the package reports (not a Ctrl-C, which is a
    :class:`pointsnow.Interrupted`).

    Parameters
    ----------
    message : str
        What failed, as the ``pointsnow`` program says it.

    Examples
    --------
    >>> import pointsnow
    >>> try:
    ...     pointsnow.read_deck("no/such/control.dat")
    ... except pointsnow.Error as error:
    ...     print(error)
    cannot open the control file "no/such/control.dat": No such file or directory
    """


class InputError(Error, ValueError):
    """Bad or missing input: a file that cannot be read, a value that cannot be
    converted, a value the model cannot work with, a forcing record the run
    refuses. The message names the file, the line and what was expected, e.g.
    ``forcing.dat:1234: item 6 (QsiObs): expected a real number, found "n/a"``.

    Raised by a run, it also carries what the run made before the failure.
    A ``ValueError`` too.

    Parameters
    ----------
    message : str
        The message, also in ``message``.
    output : pandas.DataFrame, optional
        A run's output of the steps run before the failure (as
        :attr:`pointsnow.RunResult.output`), else None.
    console : list of str, optional
        The console lines up to the failure (default: none).

    Attributes
    ----------
    message : str
    output : pandas.DataFrame or None
    console : list of str

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> try:
    ...     deck.replace(snowDensty=300)
    ... except pointsnow.InputError as error:
    ...     print(error.message.split(":")[0])
    unknown value name 'snowDensty' (did you mean snowDensity?)
    """

    def __init__(self, message, *, output=None, console=None):
        super().__init__(message)
        self.message = message
        self.output = output
        self.console = console if console is not None else []


class ModelStopped(Error, RuntimeError):
    """The model stopped the run (a negative melt outflow). A ``RuntimeError``
    too.

    Parameters
    ----------
    message : str
        The model's own console line (``FMELT is NEGATIVE!``).
    reason : str
        Why, in words.
    exit_status : int
        The status ``pointsnow`` exits with for the same stop.
    output : pandas.DataFrame, optional
        The output of the steps run up to the stop.
    console : list of str, optional
        The console lines up to the stop.

    Attributes
    ----------
    message, reason : str
    exit_status : int
    output : pandas.DataFrame or None
    console : list of str

    Examples
    --------
    >>> import pointsnow
    >>> try:
    ...     result = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat"))
    ... except pointsnow.ModelStopped as stop:
    ...     print(stop.reason, len(stop.output), "steps ran")
    """

    def __init__(self, message, *, reason="", exit_status=1, output=None, console=None):
        super().__init__(message)
        self.message = message
        self.reason = reason
        self.exit_status = exit_status
        self.output = output
        self.console = console if console is not None else []


class OutputError(Error, OSError):
    """A file cannot be written (or would overwrite an input). An ``OSError``
    too; ``str()`` of it is the message alone.

    Parameters
    ----------
    message : str
        The file and why it cannot be written, also in ``message``.

    Examples
    --------
    >>> import pointsnow
    >>> deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    >>> try:
    ...     deck.write("/dev/null/deck")
    ... except pointsnow.OutputError as error:
    ...     print(type(error).__name__)
    OutputError
    """

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return self.message


class SeldomValueWarning(UserWarning):
    """A value of the inputs that is possible but seldom (outside the plausible
    range of its quantity): the run goes on, one warning per quantity, as
    ``pointsnow`` writes it on standard error (``forcing: V (item 3): 3 records
    with a value possible but seldom (plausible: from 0 to 40 m/s): ...``).

    Parameters
    ----------
    message : str
        The quantity, the records and the plausible range with its unit.

    Examples
    --------
    >>> import warnings
    >>> import pointsnow
    >>> warnings.simplefilter("error", pointsnow.SeldomValueWarning)  # doctest: +SKIP
    >>> warnings.simplefilter("ignore", pointsnow.SeldomValueWarning)  # silence them
    """
