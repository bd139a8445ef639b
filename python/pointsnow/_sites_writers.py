"""The writers of many sites' outputs, one class per format behind one
protocol (:class:`_Writer`): a CF NetCDF file, a Zarr store, or an
``xarray.Dataset`` in memory. The runner opens one, writes the chunks of
sites as they finish, and closes or aborts it; it never asks which format it
has. A new output format is one class here and a row of :data:`_WRITERS`."""

from __future__ import annotations

import contextlib
import os

import numpy as np

from . import _outputs, _cf as cf
from ._sites_layout import _time_variables
from ._sites_restart import (_INPUTS_ATTRIBUTE, _LAYOUT_ATTRIBUTE, _WRITTEN_ATTRIBUTE, _chunk_ranges, _disagreement,
                             _read_chunk_ranges, _starting_afresh)
from ._sites_summary import _TEXT_ATTRIBUTES, _dates_of_days, _gather_texts, _text_lines, read_summary
from ._errors import InputError, OutputError


class _Writer:
    """What the runner asks of an output, whatever its format.

    - ``takes(output, output_format)``: whether the class writes `output`
      (a path, or None for a result in memory) given the caller's
      `output_format`;
    - ``FORM``: what the checks before a run take the output for
      (``"file"``, ``"store"``), None when there is no path to check;
    - ``Writer(output, layout, restart, digests)``: opens the checked and
      locked output (``_core.Output``, or None), taking up the chunks an
      interrupted run wrote when `restart`; `layout` is what to write
      (``_sites_layout``), `digests` the inputs' (``_InputDigests``);
    - ``done_chunks()``: the chunks already written, which are not run again;
    - ``write(index, chunk, data, summary)``: the values of one chunk of
      sites, marked written once they are in;
    - ``worker_writer()``: an object Dask workers write their chunks with
      themselves (picklable, with the same ``write``), or None: the chunks
      come back to the caller to be written;
    - ``close(history)``: finishes the output and returns what
      ``run_sites`` returns;
    - ``abort()``: after a failure or Ctrl-C, leaves what a restart can take
      up and returns those chunks (kept in ``scratch``).
    """

    FORM = None
    scratch = None

    @classmethod
    def takes(cls, output, output_format):
        raise NotImplementedError

    def done_chunks(self):
        return set()

    def worker_writer(self):
        return None


class _NetcdfWriter(_Writer):
    """A NetCDF file written chunk by chunk into `<output>.partial` and renamed
    over the output when every chunk is in: an output that is there is whole.
    Each chunk is marked written once its values are on disk, so that a run
    interrupted (Ctrl-C, an error, a killed process) and started again with
    inputs of the same content and the same choices runs only the others.
    `output` is the checked and locked output (``_core.Output``)."""

    FORM = "file"

    @classmethod
    def takes(cls, output, output_format):
        return output is not None  # a path that no other writer takes

    def __init__(self, output, layout, restart=True, digests=None):
        self.output = output
        self.path = output.name
        self.scratch = output.partial
        self.layout = layout
        self.digests = digests
        self.file = None
        self.done = set()
        self._digest_noted = False
        if os.path.exists(self.scratch):
            if restart:
                self._reopen()
            if self.file is None:
                output.remove_partial()
        if self.file is None:
            import netCDF4

            _outputs.check_room(output, 0)
            try:
                self.file = netCDF4.Dataset(self.scratch, "w", format="NETCDF4")
                self._create()
            except Exception as error:  # noqa: BLE001 - one line naming the output
                _outputs.hdf5_file_left_open = True
                raise _outputs.failure(output, error) from None

    def _reopen(self):
        """Takes up the scratch file of an interrupted run when it is this
        run's layout and inputs and can be read; else leaves self.file None."""
        import netCDF4

        layout = self.layout
        try:
            f = netCDF4.Dataset(self.scratch, "a")
        except Exception as error:  # noqa: BLE001 - a damaged file is started again
            _starting_afresh(self.scratch, f"cannot be read ({error})")
            return
        try:
            attributes = f.ncattrs()
            if _LAYOUT_ATTRIBUTE not in attributes or f.getncattr(_LAYOUT_ATTRIBUTE) != layout["signature"]:
                reason = "was written with other inputs or choices"
            elif _INPUTS_ATTRIBUTE not in attributes or f.getncattr(_INPUTS_ATTRIBUTE) != self.digests.text():
                reason = "was written with other inputs or choices (inputs of other content)"
            else:
                done = _read_chunk_ranges(f.getncattr(_WRITTEN_ATTRIBUTE), layout["chunk_count"])
                shape = (layout["steps"], *layout["shape"])
                for name in layout["variables"]:
                    if f.variables[name].shape != shape:
                        raise ValueError(f"variable {name} has shape {f.variables[name].shape}, not {shape}")
                reason = None
                for n in sorted(done):
                    chunk = self.chunk_slice(n)
                    # Read back, a chunk and a variable at a time: a file a
                    # killed process left damaged fails here, not in the output,
                    # and values that are not what the marks say start afresh.
                    values = {name: np.ma.filled(f.variables[name][:, chunk], np.nan) for name in layout["variables"]}
                    for name, (kind, _) in layout["summary"].items():
                        if kind is not str:  # the texts are attributes of status
                            f.variables[name][chunk]
                    reason = _disagreement(layout, f.variables["status"][chunk], f.variables["steps"][chunk], values, n)
                    if reason is not None:
                        break
                if reason is None:
                    self.file, self.done, self._digest_noted = f, done, True
                    return
        except Exception as error:  # noqa: BLE001
            reason = f"cannot be read ({error})"
        with contextlib.suppress(Exception):
            f.close()
        _starting_afresh(self.scratch, reason)

    def chunk_slice(self, index):
        return self.layout["chunk_slices"][index]

    def _create(self):
        import netCDF4

        layout = self.layout
        f = self.file
        f.setncatts(layout["attrs"])
        for name, (dims, values, attrs) in _time_variables(layout).items():
            if dims[-1] not in f.dimensions:
                f.createDimension(dims[-1], values.shape[-1])
            variable = f.createVariable(name, "f8", dims)
            variable.setncatts(attrs)
            variable[:] = values
        for dim, size in zip(layout["site_dims"], layout["shape"]):
            f.createDimension(dim, size)
        for name, (dims, values, attrs) in layout["coords"].items():
            if values.dtype.kind in "OUS":
                # Text as characters: CDO reads a text coordinate of chars, not of NetCDF-4 strings.
                texts = np.array([str(v).encode("utf-8") for v in values.reshape(-1)], dtype=object)
                width = max([1] + [len(t) for t in texts])
                f.createDimension(f"{name}_length", width)
                variable = f.createVariable(name, "S1", (*dims, f"{name}_length"))
                variable.set_auto_chartostring(False)
                variable.setncatts({**attrs, "_Encoding": "utf-8"})
                variable[:] = netCDF4.stringtochar(texts.astype(f"S{width}")).reshape(*values.shape, width)
                continue
            kind = "f8" if values.dtype.kind == "f" else values.dtype.str[1:]
            variable = f.createVariable(name, kind, dims)
            variable.setncatts(attrs)
            variable[:] = values
        chunk = layout["chunk_shape"]
        packed = {"zlib": True, "complevel": layout["compression"]} if layout["compression"] else {}
        for name, attrs in layout["variables"].items():
            variable = f.createVariable(name, "f4", (layout["variable_dims"][name], *layout["site_dims"]),
                                        fill_value=np.float32(np.nan), chunksizes=(min(layout["steps"], 8784), *chunk),
                                        **packed)
            variable.setncatts(attrs)
        for name, (kind, attrs) in layout["summary"].items():
            if kind is str:
                continue  # attributes of status (_TEXT_ATTRIBUTES)
            elif np.dtype(kind).kind == "f":
                variable = f.createVariable(name, kind, tuple(layout["site_dims"]), fill_value=np.dtype(kind).type(np.nan),
                                            **packed)
            else:
                variable = f.createVariable(name, kind, tuple(layout["site_dims"]), **packed)
            variable.setncatts(attrs)
        f.setncattr(_LAYOUT_ATTRIBUTE, layout["signature"])
        f.setncattr(_WRITTEN_ATTRIBUTE, "")
        f.sync()

    def done_chunks(self):
        return set(self.done)

    def note_digests(self):
        """Records the inputs' digests in the scratch file, waiting for them:
        a chunk is marked written only in a file that says what it was written from."""
        if not self._digest_noted:
            self.file.setncattr(_INPUTS_ATTRIBUTE, self.digests.text())
            self._digest_noted = True

    def write(self, index, chunk, data, summary):
        needed = sum(np.asarray(v).nbytes for v in data.values())
        needed += sum(np.asarray(v).nbytes if np.asarray(v).dtype.kind not in "OU" else sum(len(str(x)) + 8 for x in np.asarray(v).reshape(-1))
                      for v in summary.values())
        _outputs.check_room(self.output, needed)  # HDF5 cannot close a file whose write failed
        try:
            f = self.file
            for name, values in data.items():
                f.variables[name][:, chunk] = values
            per = self.layout["shape"][1] if self.layout["grid"] else 1
            for name, values in summary.items():
                if name in _TEXT_ATTRIBUTES:
                    # Each chunk's texts once, in an attribute of its own (rewriting one
                    # growing attribute would leave the space of each old copy in the file).
                    f.variables["status"].setncattr(f"{_TEXT_ATTRIBUTES[name]}_{index}",
                                                    "\n".join(_text_lines(values, chunk.start * per)))
                    continue
                f.variables[name][chunk] = np.asarray(values)
            self.note_digests()
            f.sync()  # the chunk's values are on disk before it is marked written
            self.done.add(index)
            f.setncattr(_WRITTEN_ATTRIBUTE, _chunk_ranges(self.done))
            f.sync()
        except InputError:
            raise
        except Exception as error:  # noqa: BLE001 - a full disk, a folder removed: one line
            _outputs.hdf5_file_left_open = True
            raise _outputs.failure(self.output, error) from None

    def close(self, history):
        f = self.file
        try:
            f.history = history
            for name in (_LAYOUT_ATTRIBUTE, _WRITTEN_ATTRIBUTE, _INPUTS_ATTRIBUTE):
                if name in f.ncattrs():
                    f.delncattr(name)
            _gather_texts(f.variables["status"], self.layout["chunk_count"])
            f.close()
        except Exception as error:  # noqa: BLE001
            _outputs.hdf5_file_left_open = True
            raise _outputs.failure(self.output, error) from None
        self.output.finish()
        return read_summary(self.output.target)

    def abort(self):
        """Closes the scratch file, kept for a restart when it holds a chunk."""
        with contextlib.suppress(Exception):
            self.file.close()
        if not self.done:
            with contextlib.suppress(OutputError):
                self.output.remove_partial()
        return set(self.done) if os.path.exists(self.scratch) else set()


def _json_attrs(attrs):
    return {k: (v.tolist() if isinstance(v, np.ndarray) else v.item() if isinstance(v, np.generic) else v)
            for k, v in attrs.items()}


class _ZarrWriter(_Writer):
    """A Zarr store written region by region into `<output>.partial` (a
    folder marked as a store of ours) and renamed to the output when every
    chunk is in; the chunks written are recorded, so that a run started
    again with inputs of the same content runs only the others."""

    FORM = "store"

    @classmethod
    def takes(cls, output, output_format):
        return output is not None and (output_format == "zarr" or (output_format is None and output.rstrip("/").endswith(".zarr")))

    def __init__(self, output, layout, restart=True, digests=None):
        import zarr

        self.output = output
        self.path = output.name
        self.scratch = output.partial
        self.layout = layout
        self.digests = digests
        self._digest_noted = False
        fresh = not (restart and os.path.isdir(self.scratch))
        if not fresh:
            try:
                group = zarr.open_group(self.scratch, mode="r+")
                if group.attrs.get("pointsnow_layout") != layout["signature"]:
                    fresh = True
                    _starting_afresh(self.scratch, "was written with other inputs or choices")
                elif group.attrs.get(_INPUTS_ATTRIBUTE) != digests.text():
                    fresh = True
                    _starting_afresh(self.scratch, "was written with other inputs or choices (inputs of other content)")
                else:
                    reason = self._disagreement(group)
                    if reason is not None:
                        fresh = True
                        _starting_afresh(self.scratch, reason)
                    self._digest_noted = True
            except InputError:
                raise
            except Exception as error:  # noqa: BLE001 - a damaged store is started again
                fresh = True
                _starting_afresh(self.scratch, f"cannot be read ({error})")
        if fresh:
            output.remove_partial()  # only a store of ours: the checks refused anything else
            output.start_store()
            try:
                group = zarr.open_group(self.scratch, mode="w-")
                self._create(group)
            except Exception as error:  # noqa: BLE001
                raise _outputs.failure(output, error) from None
        self.group = group

    def _disagreement(self, group):
        layout = self.layout
        for n in np.flatnonzero(group["chunk_written"][:]):
            chunk = layout["chunk_slices"][int(n)]
            values = {name: group[name][:, chunk] for name in layout["variables"]}
            reason = _disagreement(layout, group["status"][chunk], group["steps"][chunk], values, int(n))
            if reason is not None:
                return reason
        return None

    def _create(self, group):
        layout = self.layout
        dims = ["time", *layout["site_dims"]]
        group.attrs.update(_json_attrs(layout["attrs"]))
        for name, (tdims, values, attrs) in _time_variables(layout).items():
            array = group.create_dataset(name, data=values)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": list(tdims)}))
        for name, (cdims, values, attrs) in layout["coords"].items():
            values = values.astype(str) if values.dtype.kind in "OU" else values
            array = group.create_dataset(name, data=values)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": list(cdims)}))
        chunk = layout["chunk_shape"]
        shape = (layout["steps"], *layout["shape"])
        for name, attrs in layout["variables"].items():
            array = group.full(name, shape=shape, chunks=(layout["steps"], *chunk), dtype="f4", fill_value=np.nan)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": [layout["variable_dims"][name], *dims[1:]]}))
        for name, (kind, attrs) in layout["summary"].items():
            if kind is str:
                import numcodecs

                array = group.full(name, shape=layout["shape"], chunks=chunk, dtype=object, fill_value="",
                                   object_codec=numcodecs.VLenUTF8())
            else:
                # Integers have no fill value: xarray would read it as missing; every chunk is written.
                fill = np.nan if np.dtype(kind).kind == "f" else None
                array = group.create_dataset(name, shape=layout["shape"], chunks=chunk, dtype=kind, fill_value=fill)
            array.attrs.update(_json_attrs({**attrs, "_ARRAY_DIMENSIONS": list(layout["site_dims"])}))
        done = group.zeros("chunk_written", shape=(layout["chunk_count"],), chunks=(1,), dtype="i1")
        done.attrs.update({"_ARRAY_DIMENSIONS": ["chunk"], "long_name": "1 where the chunk of sites is written"})
        group.attrs["pointsnow_layout"] = layout["signature"]

    def done_chunks(self):
        return {int(n) for n in np.flatnonzero(self.group["chunk_written"][:])}

    def note_digests(self):
        """Records the inputs' digests in the store, waiting for them."""
        if not self._digest_noted:
            try:
                self.group.attrs[_INPUTS_ATTRIBUTE] = self.digests.text()
            except InputError:
                raise
            except Exception as error:  # noqa: BLE001
                raise _outputs.failure(self.output, error) from None
            self._digest_noted = True

    def write(self, index, chunk, data, summary):
        try:
            group = self.group
            _store_chunk(group, chunk, data, summary)
            self.note_digests()
            group["chunk_written"][index] = 1
        except (InputError, OutputError):
            raise
        except Exception as error:  # noqa: BLE001 - a full disk, a folder removed: one line
            raise _outputs.failure(self.output, error) from None

    def worker_writer(self):
        """Each Dask task writes its chunk into its region of the scratch
        store; the digests are noted before any task marks a chunk written."""
        self.note_digests()
        return _ZarrRegions(self.scratch)

    def close(self, history):
        import zarr

        try:
            self.group.attrs["history"] = history
            self.group.attrs.pop(_INPUTS_ATTRIBUTE, None)
            del self.group["chunk_written"]
            zarr.consolidate_metadata(self.scratch)
        except Exception as error:  # noqa: BLE001
            raise _outputs.failure(self.output, error) from None
        self.output.finish()  # a finished store of ours that is there is exchanged with it, then removed
        return read_summary(self.output.target)

    def abort(self):
        # The written chunks stay in <output>.partial for a restart.
        try:
            return self.done_chunks() if os.path.exists(self.scratch) else set()
        except Exception:  # noqa: BLE001 - a store that cannot be read keeps nothing to tell of
            return set()


def _store_chunk(group, chunk, data, summary):
    """A chunk's values into its region of the store's arrays."""
    for name, values in data.items():
        group[name][:, chunk] = values
    for name, values in summary.items():
        values = np.asarray(values)
        group[name][chunk] = values


class _ZarrRegions:
    """The scratch store as a Dask worker writes into it: a chunk's region,
    then its mark (the store is marked as ours before any task runs)."""

    def __init__(self, path):
        self.path = path

    def write(self, index, chunk, data, summary):
        import zarr

        group = zarr.open_group(self.path, mode="r+")
        _store_chunk(group, chunk, data, summary)
        group["chunk_written"][index] = 1


class _MemoryWriter(_Writer):
    """No output: the chunks gathered into the ``xarray.Dataset`` that
    ``run_sites`` returns. Nothing is kept for a restart."""

    @classmethod
    def takes(cls, output, output_format):
        return output is None

    def __init__(self, output, layout, restart=True, digests=None):
        self.layout = layout
        self.pieces = {}

    def write(self, index, chunk, data, summary):
        self.pieces[index] = (data, summary)

    def close(self, history):
        import xarray as xr

        layout = self.layout
        pieces = [self.pieces[n] for n in sorted(self.pieces)]
        site_axis = 1
        data_vars = {}
        for name, attrs in layout["variables"].items():
            attrs = {k: v for k, v in attrs.items() if k != "coordinates"}  # xarray's coordinates, below
            data_vars[name] = ((layout["variable_dims"][name], *layout["site_dims"]),
                               np.concatenate([p[0][name] for p in pieces], axis=site_axis), attrs)
        for name, (kind, attrs) in layout["summary"].items():
            values = np.concatenate([np.asarray(p[1][name]) for p in pieces], axis=0)
            if kind is str:
                values = values.astype(str)
            attrs = {k: v for k, v in attrs.items() if k != "coordinates"}
            if name in ("peak_date", "melt_out_date"):
                values = _dates_of_days(values).reshape(values.shape)
                attrs = {"long_name": attrs["long_name"].replace(" (YYYYMMDD)", "")}
            data_vars[name] = (tuple(layout["site_dims"]), values, attrs)
        middle, bounds = cf.step_times(layout["ends"], layout["dt"])
        coords = {cf.MID_TIME: (cf.MID_TIME, middle, dict(cf.MID_TIME_ATTRIBUTES)),
                  cf.END_TIME: (cf.END_TIME, layout["ends"], dict(cf.END_TIME_ATTRIBUTES))}
        data_vars[cf.TIME_BOUNDS] = ((cf.MID_TIME, "nv"), bounds, dict(cf.TIME_BOUNDS_ATTRIBUTES))
        for name, (cdims, values, attrs) in layout["coords"].items():
            coords[name] = (cdims, values, {k: v for k, v in attrs.items() if k != "coordinates"})
        attrs = dict(layout["attrs"])
        attrs["history"] = history
        dataset = xr.Dataset(data_vars, coords=coords, attrs=attrs)
        for name in (cf.MID_TIME, cf.END_TIME, cf.TIME_BOUNDS):
            dataset[name].encoding.update(cf.TIME_ENCODING)
        for name, (cdims, values, attrs) in layout["coords"].items():
            if values.dtype.kind in "OUS":
                dataset[name].encoding["dtype"] = "S1"  # characters when written: CDO reads them
        return dataset

    def abort(self):
        self.pieces.clear()
        return set()


#: The formats, in the order they are asked whether they take an output (the last takes any path).
_WRITERS = (_MemoryWriter, _ZarrWriter, _NetcdfWriter)


def writer_class(output, output_format):
    """The writer of `output` (a path or None) given the caller's `output_format`."""
    return next(kind for kind in _WRITERS if kind.takes(output, output_format))
