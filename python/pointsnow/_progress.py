"""Progress bars for long calls (ensembles, calibration generations), drawn
with tqdm on standard error.

``progress=None`` (the default of the calls that take it) shows a bar when
standard error is a terminal; ``True`` or ``False`` choose. Without tqdm
installed (Debian's ``python3-tqdm``) no bar is drawn.

    bar = ProgressBar(progress, total=len(members), unit="member", desc="ensemble")
    ...
    bar.update_to(done)       # from the thread that waits, as often as it likes
    bar.close()
"""

from __future__ import annotations

import sys

from ._interrupt import progress_wanted


class ProgressBar:
    """A tqdm bar, or nothing when it is not wanted.

    Parameters
    ----------
    progress : bool or None
        True: draw it; False: not; None: when standard error is a terminal.
    total : int
        Units of work in all (members, generations); 0 or None while unknown.
    unit, desc : str
        The unit counted and the bar's label.

    Examples
    --------
    >>> from pointsnow._progress import ProgressBar
    >>> with ProgressBar(False, total=10, unit="member", desc="ensemble") as bar:
    ...     bar.update_to(4)
    ...     bar.shown
    False
    """

    def __init__(self, progress, *, total, unit, desc):
        self._bar = None
        if not progress_wanted(progress):
            return
        try:
            from tqdm import tqdm
        except ImportError:  # pragma: no cover - a machine without python3-tqdm
            return
        # leave=True: the bar's last state stays on the terminal, and a log
        # (standard error to a file) ends with it: 100 % for work that
        # finished, the count reached for work interrupted.
        self._bar = tqdm(total=total or None, unit=unit, desc=desc, file=sys.stderr, leave=True, dynamic_ncols=True)

    @property
    def shown(self):
        """True when a bar is drawn (wanted, and tqdm installed).

        Returns
        -------
        bool
        """
        return self._bar is not None

    def update_to(self, done, total=None):
        """Moves the bar to `done` units (of `total`, when it is now known);
        nothing when no bar is drawn.

        Parameters
        ----------
        done : int
            Units done so far.
        total : int, optional
            Units in all, when it was not known at the start or changed.

        Returns
        -------
        None

        Examples
        --------
        >>> from pointsnow._progress import ProgressBar
        >>> bar = ProgressBar(False, total=None, unit="step", desc="run")
        >>> bar.update_to(120, total=6552)  # the total became known
        """
        if self._bar is None:
            return
        if total and self._bar.total != total:
            self._bar.total = total
        if done != self._bar.n:
            self._bar.update(done - self._bar.n)

    def note(self, **values):
        """Shows values beside the bar; nothing when no bar is drawn.

        Parameters
        ----------
        **values
            The values by label (``best_rmse_mm=12.3``).

        Returns
        -------
        None

        Examples
        --------
        >>> from pointsnow._progress import ProgressBar
        >>> with ProgressBar(False, total=61, unit="generation", desc="calibration") as bar:
        ...     bar.note(best_rmse_mm=12.3)
        """
        if self._bar is not None:
            self._bar.set_postfix(values, refresh=True)

    def finish(self):
        """Marks the work done (the bar at 100 %, also when it ended before its
        total, as a fit that converged early) and closes it; nothing when no
        bar is drawn.

        Returns
        -------
        None

        Examples
        --------
        >>> from pointsnow._progress import ProgressBar
        >>> ProgressBar(False, total=61, unit="generation", desc="calibration").finish()
        """
        if self._bar is not None:
            self._bar.total = max(self._bar.n, 1)
            if self._bar.n == 0:
                self._bar.update(1)
            self._bar.refresh()
        self.close()

    def close(self):
        """Ends the bar, leaving its final state on the terminal or log (the
        bar ends with its ``with`` block too); closing twice does nothing.

        Returns
        -------
        None

        Examples
        --------
        >>> from pointsnow._progress import ProgressBar
        >>> bar = ProgressBar(False, total=3, unit="member", desc="ensemble")
        >>> bar.close()
        >>> bar.close()
        """
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
