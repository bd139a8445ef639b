"""The outputs of ``python3 -m pointsnow assimilate`` through the programs'
rules (the C++ support library): the same-file refusal of inputs and of a
second output, the folder checked before the run, each file replaced whole."""

from __future__ import annotations

import os

from . import _core


def check(outputs, inputs):
    """Raises OutputError before the run for an output (role, path) that is an
    input, a second output, a folder, a pipe with no reader, or in a folder
    that does not exist or cannot be written."""
    _core.check_assimilation_outputs([(role, os.fspath(path)) for role, path in outputs if path],
                                     [(role, os.fspath(path)) for role, path in inputs if path])


def write(path, text):
    """Writes `text` as the file `path` whole (OutputError naming the file)."""
    _core.write_assimilation_output(os.fspath(path), text)
