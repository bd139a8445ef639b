"""Helpers several modules of the package share (not part of its public API)."""

from __future__ import annotations

import numpy as np

from ._tables import HEADER_NAMES

#: The forcing header's values that are whole numbers.
HEADER_INTEGERS = ("month", "day", "year", "skipCount", "conductionMethod", "groundHeatOption")


def header_dict(values):
    """The forcing header's 13 values by name: whole numbers as int, the others as 4-byte floats."""
    header = {}
    for name, value in zip(HEADER_NAMES, values):
        if name in HEADER_INTEGERS:
            header[name] = int(value)
        else:
            header[name] = np.float32(value)
    return header


def number_text(value):
    """A number as a deck file's text: a 4-byte float's shortest text, a
    whole number without a point, another real by repr."""
    if isinstance(value, np.floating):
        return str(value)
    return repr(float(value)) if not float(value).is_integer() else str(int(value))


def worker_threads():
    """The threads of the Dask worker this runs on, or None outside a worker."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return None
    state = getattr(worker, "state", None)
    nthreads = getattr(state, "nthreads", None) or getattr(worker, "nthreads", None)
    return int(nthreads) if nthreads else None


def _umask():
    """The process's file-mode creation mask, read without changing it (the
    status file of Linux), else by setting and restoring it."""
    import os

    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def creation_mode(folder=False):
    """The mode a new file (0666) or folder (0777) gets under the umask, as
    the programs' files get it: for what is made private first (a temporary
    file or folder) and then renamed into place."""
    return (0o777 if folder else 0o666) & ~_umask()
