"""Outputs of the Python doors through the programs' rules (the extension's
``Output``, support/output_place.hpp): checked against the inputs and what
their names lead to before anything runs, locked against a second writer,
written into ``<output>.partial`` and renamed into place when whole; a
failure to write is one ``OutputError`` naming the output and why."""

from __future__ import annotations

import os
import resource

from . import _core
from ._errors import OutputError

#: Below this much room left on its file system, a failed write is a full disk (bytes).
_FULL_DISK_BYTES = 1 << 20
#: Room a chunk of values takes in a NetCDF file beyond its bytes, for the
#: check before it is written: a share of its size, and the file's own
#: bookkeeping (bytes).
_ROOM_SHARE = 1.25
_ROOM_BOOKKEEPING = 64 << 10

#: True once HDF5 failed to write a file it has open: the library cannot
#: close such a file, and crashes when it tries to as the process ends, so
#: the command ends without letting it (``python3 -m pointsnow``).
hdf5_file_left_open = False


def check_room(output, nbytes):
    """An ``OutputError`` before `nbytes` more are written into the scratch of
    `output` when the file system has not the room for them or the file
    would pass the process's file size limit: a write that fails inside HDF5
    leaves a file the library cannot close."""
    needed = int(nbytes * _ROOM_SHARE) + _ROOM_BOOKKEEPING
    folder = os.path.dirname(output.target) or "."
    try:
        room = os.statvfs(folder)
    except OSError:
        return  # the write itself will tell
    if room.f_bavail * room.f_frsize < needed:
        raise OutputError(f'cannot write "{output.name}": No space left on device')
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if limit != resource.RLIM_INFINITY:
        try:
            written = os.path.getsize(output.partial)
        except OSError:
            written = 0
        if written + needed > limit:
            raise OutputError(f'cannot write "{output.name}": File too large (the file size limit is {limit} bytes)')


def deck_files(deck):
    """(inputs, folders) of a deck for the checks: the files it reads, and
    the folders that hold them (never replaced by an output)."""
    files = getattr(deck, "files", None) or {}
    inputs = [(f"the {role} file", path) for role, path in files.items() if role != "output" and path]
    folders = []
    for _, path in inputs:
        folder = os.path.dirname(os.path.abspath(path))
        if all(folder != known for _, known in folders):
            folders.append(("the deck's folder", folder))
    return inputs, folders


def claim(path, role, form, inputs=(), folders=()):
    """The checked output (an ``OutputError`` when refused), not yet locked.

    `form` is ``"file"`` (written whole, a NetCDF file) or ``"store"`` (a
    folder of files, a Zarr store); `inputs` and `folders` are (role, path)."""
    return _core.Output(role, os.fspath(path), form, list(inputs), list(folders))


def failure(output, error):
    """The one-line ``OutputError`` of a write to `output` (an ``_core.Output``)
    that failed with `error`: a folder removed during the run, a full disk
    and a file size limit are told as such (HDF5 reports them all as
    "NetCDF: HDF error")."""
    if isinstance(error, OutputError):
        return error
    name = output.name
    folder = os.path.dirname(output.target) or "."
    if not os.path.isdir(folder):
        return OutputError(f'cannot write "{name}": the folder "{folder}" was removed during the run')
    try:
        room = os.statvfs(folder)
        full = room.f_bavail * room.f_frsize < _FULL_DISK_BYTES
    except OSError:
        full = False
    if full:
        return OutputError(f'cannot write "{name}": No space left on device')
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if limit != resource.RLIM_INFINITY:
        try:
            written = os.path.getsize(output.partial) if os.path.isfile(output.partial) else 0
        except OSError:
            written = 0
        if written + _FULL_DISK_BYTES >= limit or getattr(error, "errno", None) == 27:  # EFBIG
            return OutputError(f'cannot write "{name}": File too large (the file size limit is {limit} bytes)')
    reason = getattr(error, "strerror", None) or str(error) or type(error).__name__
    # The writer's own words may name the scratch file: the output is what the caller named.
    return OutputError(f'cannot write "{name}": {reason.replace(output.partial, name)}')


def _keep_mode(path, partial):
    """A file that replaces another keeps that one's mode (a file made private stays private); a new one
    keeps the mode it was made with, the umask's."""
    try:
        mode = os.stat(path).st_mode & 0o7777
    except OSError:
        return
    os.chmod(partial, mode)


def write_whole(path, write, role="the output file", inputs=(), folders=(), nbytes=None, hdf5=False):
    """Checks and locks `path`, calls ``write(partial)`` for its scratch file
    and renames that over `path` when it returns: the file is replaced whole
    or not at all. Any failure is an ``OutputError`` (the scratch removed,
    what `path` held as it was); a ``KeyboardInterrupt`` is raised as it is.
    With `nbytes`, the room for them is checked first; `hdf5`: `write` writes
    through HDF5 (see ``hdf5_file_left_open``)."""
    global hdf5_file_left_open
    output = claim(path, role, "file", inputs, folders)
    output.lock()
    try:
        output.remove_partial()  # what a killed writer left: the lock says no one writes it now
        if nbytes is not None:
            check_room(output, nbytes)
        try:
            write(output.partial)
            _keep_mode(path, output.partial)
            output.finish()
        except BaseException as error:
            try:
                output.remove_partial()
            except OutputError:
                pass
            if isinstance(error, Exception):
                if hdf5 and not isinstance(error, OutputError):
                    hdf5_file_left_open = True
                raise failure(output, error) from None
            raise
    finally:
        output.release()


def check_all(outputs, inputs=(), folders=()):
    """Checks every output (role, path) of a command before anything runs (an
    ``OutputError`` when one is refused): none leads to an input, a folder
    holding inputs, a device, a pipe or a folder; no two lead to one file;
    their folders exist. Outputs without a path are left out."""
    outputs = [(role, os.fspath(path)) for role, path in outputs if path]
    _core.check_outputs_apart(outputs)
    for role, path in outputs:
        claim(path, role, "file", inputs, folders)


def write_text(path, text, role="the output file", inputs=(), folders=()):
    """Writes `text` (UTF-8) as the file `path`, through :func:`write_whole`:
    checked, locked, replaced whole or not at all."""

    def write(partial):
        with open(partial, "w", encoding="utf-8") as handle:
            handle.write(text)

    write_whole(os.fspath(path), write, role, inputs, folders)
