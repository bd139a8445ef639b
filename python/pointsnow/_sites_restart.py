"""Restart bookkeeping of many sites: what a scratch output (``<output>.partial``)
records so that a run interrupted and started again takes up only chunks
written with the same choices from inputs of the same content: the layout's
signature, the chunks marked written, the SHA-256 digests of the inputs, and
the checks that a chunk marked written holds values a run can have written."""

from __future__ import annotations

import hashlib
import os
import threading

import numpy as np

from . import _cf as cf
from ._sites_summary import _STATUS
from ._errors import InputError

#: Attributes of a NetCDF scratch file that a restart reads: the layout's
#: signature (under the name the Zarr store uses) and the chunks written.
#: Neither is left in the output.
_LAYOUT_ATTRIBUTE = "pointsnow_layout"
_WRITTEN_ATTRIBUTE = "pointsnow_chunks_written"


def _chunk_ranges(done):
    """The chunks written as ranges of numbers ("0-5,7,9-10"): short, since chunks finish nearly in order."""
    parts = []
    for n in sorted(done):
        if parts and parts[-1][1] == n - 1:
            parts[-1][1] = n
        else:
            parts.append([n, n])
    return ",".join(f"{a}" if a == b else f"{a}-{b}" for a, b in parts)


def _read_chunk_ranges(text, count):
    done = set()
    for part in filter(None, str(text).split(",")):
        a, _, b = part.partition("-")
        first, last = int(a), int(b or a)
        if not 0 <= first <= last < count:
            raise ValueError(f"chunks {part} out of the {count} of the run")
        done.update(range(first, last + 1))
    return done


def _starting_afresh(scratch, reason):
    import warnings

    warnings.warn(f'pointsnow sites: "{scratch}" {reason}: starting afresh', RuntimeWarning, stacklevel=4)


#: Attribute of a scratch file or store: the digests of the inputs' content
#: (forcing, base deck) it was written from; not left in the output.
_INPUTS_ATTRIBUTE = "pointsnow_inputs"


class _InputDigests:
    """The SHA-256 digests of the inputs' content (the forcing file or every
    file of its store, and the base deck's files), read on a thread of their
    own beside the run (hashlib releases the interpreter lock): they go into
    the output's history, and a restart takes up only chunks written from
    inputs of the same content, whatever their times say."""

    def __init__(self, source, deck):
        self._value = self._error = None
        self._done = threading.Event()
        # A daemon: Ctrl-C does not wait for the digest of a large file.
        thread = threading.Thread(target=self._read, args=(source, deck), name="pointsnow-checksum", daemon=True)
        thread.start()

    def _read(self, source, deck):
        try:
            self._value = _input_checksums(source, deck)
        except BaseException as error:  # noqa: BLE001 - told by result()
            self._error = error
        finally:
            self._done.set()

    def ready(self):
        return self._done.is_set()

    def result(self):
        """[(name, hex digest)], waiting for them."""
        while not self._done.wait(0.25):  # in steps, so that Ctrl-C is seen
            pass
        if self._error is not None:
            error = self._error
            raise InputError(f'cannot read an input to know its content: {getattr(error, "strerror", None) or error}')
        return self._value

    def text(self):
        return "; ".join(f"{name} sha256:{digest}" for name, digest in self.result())


def _disagreement(layout, status, steps, values, chunk_index):
    """Why the marked chunk's values cannot be those a run wrote (None when
    they can): a site marked ok ran every step and every value it has is a
    number; a status must be one of the flags."""
    status = np.asarray(status).reshape(-1)
    if not np.isin(status, list(_STATUS.values())).all():
        return f"chunk {chunk_index} is marked written but its sites have no status"
    ok = status == _STATUS["ok"]
    if not ok.any():
        return None
    if (np.asarray(steps).reshape(-1)[ok] != layout["steps"]).any():
        return f"chunk {chunk_index} is marked written but a site marked ok did not run every step"
    for name, array in values.items():
        array = np.asarray(array)
        per_site = array.reshape(array.shape[0], -1) if array.ndim > 1 else array.reshape(1, -1)
        if not np.isfinite(per_site[:, ok]).all():
            return f"chunk {chunk_index} is marked written but variable {name} is missing where a site ran"
    return None



def _input_checksums(source, deck):
    checksums = []
    if source.path is not None:
        checksums.append((os.path.basename(source.path), cf.file_checksum(source.path)))
    else:
        checksums.append(("an in-memory dataset", None))
    for role in ("control", "param", "site", "transmission", "forcing"):
        path = deck.files.get(role)
        if path and os.path.isfile(path):
            checksums.append((os.path.basename(path), cf.file_checksum(path)))
    return checksums



def signature(forcing, plan, observed):
    """What a restart must find unchanged to keep the chunks written: the
    shape, the chunks, the choices and the base deck's values (the content
    of the forcing and deck files is compared apart, by its digests).
    A Dataset in memory has nothing to be known again by: its chunks are
    never taken up by a restart."""
    stamp = "a file" if forcing.path is not None else f"in memory {os.urandom(8).hex()}"
    deck_digest = hashlib.sha256(repr(plan.inputs).encode()).hexdigest()[:16]
    return (f"{stamp}x{forcing.steps}x{forcing.shape}x{plan.chunk_sites}x{','.join(plan.outputs)}x"
            f"{bool(observed)}x{plan.solar_time}x{plan.forcing_time}x{plan.variables}x{deck_digest}"
            f"x{getattr(plan, 'max_gap', None)}"
            f"x{getattr(plan, 'output_units', 'model')}x{getattr(plan, 'compression', None)}"
            f"x{getattr(plan, 'accept_units', False)}")
