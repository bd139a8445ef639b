"""The layout of a sites output, the one description every writer writes
(NetCDF, Zarr, a Dataset in memory): the site dimensions and the
coordinates kept from the forcing (station identifiers, latitude,
longitude, altitude, station names), the time coordinates (the middle of
each step with its bounds for rates and means, the end of each step for
states), the output variables and the per-site summary with their CF
attributes, the chunks, and the signature a restart compares."""

from __future__ import annotations

import numpy as np

from . import _cf as cf
from ._sites_restart import signature
from ._sites_summary import _OBSERVED_SUMMARY, _SUMMARY
from ._tables import OUTPUT_COLUMNS

#: Output columns by name: (column number from 1, unit, long name).
_COLUMN_BY_NAME = {name: (n + 1, unit, long_name) for n, (_, name, unit, long_name) in enumerate(OUTPUT_COLUMNS)}


def _variable_attributes(name, output_units="model"):
    if name == "depth":
        return cf.output_attributes("depth", "m", "snow depth from the snow water equivalent and the snow density",
                                    output_units)
    _, unit, long_name = _COLUMN_BY_NAME[name]
    return cf.output_attributes(name, unit, long_name, output_units)


#: Per-site values of the forcing kept in the output as coordinates: the
#: altitude (by standard_name, else by name) and the station names.
_ALTITUDE_NAMES = (("surface_altitude", "height_above_mean_sea_level", "altitude"), ("alt", "altitude", "elevation"))
_STATION_NAME_NAMES = (("platform_name",), ("station_name", "name", "platform_name"))


def _kept_coordinate(forcing, names, text):
    """The name of the forcing's per-site variable of one of `names` (standard
    names, names), of text or of numbers as `text` says, or None."""
    standard_names, plain = names
    ds = forcing.dataset
    for check in (lambda n, v: v.attrs.get("standard_name") in standard_names, lambda n, v: n in plain):
        for name, variable in ds.variables.items():
            if not variable.dims or set(variable.dims) - set(forcing.site_dims) or not check(name, variable):
                continue
            if (np.asarray(variable.values).dtype.kind in "OUS") == text and variable.attrs.get("cf_role") is None:
                return name
    return None


def _time_variables(layout):
    """The time coordinates of an output: ``time`` (the middle of each step,
    for the values of a step), its bounds and ``time_end`` (the end of each
    step, for the states), in hours since 1970 as (dims, values, attrs)."""
    encoded = {"units": cf.TIME_ENCODING["units"], "calendar": cf.TIME_ENCODING["calendar"]}
    return {cf.MID_TIME: ((cf.MID_TIME,), layout["time_hours"], {**cf.MID_TIME_ATTRIBUTES, **encoded}),
            cf.TIME_BOUNDS: ((cf.MID_TIME, "nv"), layout["bounds_hours"], dict(cf.TIME_BOUNDS_ATTRIBUTES)),
            cf.END_TIME: ((cf.END_TIME,), layout["end_hours"], {**cf.END_TIME_ATTRIBUTES, **encoded})}


def _hours(times):
    return (np.asarray(times, dtype="datetime64[ns]").astype(np.int64) // 1_000_000_000) / 3600.0


def _layout(forcing, plan, inputs_checksums, observed):
    """What the output of `forcing` (``_SiteForcing``) run as `plan` holds,
    as a dict every writer reads: dims and shape, coordinates, variables and
    summary with their attributes, time coordinates, chunks, global
    attributes (`inputs_checksums` in their history) and the signature a
    restart compares; `observed`: whether the forcing has observed SWE."""
    site_dims = list(forcing.site_dims)
    coords = {}
    if forcing.grid:
        for dim in site_dims:
            if dim in forcing.dataset.variables:
                values = np.asarray(forcing.dataset[dim].values)
                coords[dim] = ((dim,), values, dict(forcing.dataset[dim].attrs))
    else:
        # Text: a number is an identifier CDO cannot attach to the stations.
        station = forcing.station_ids
        names = _kept_coordinate(forcing, _STATION_NAME_NAMES, True)
        if station is None and names is not None:  # the names identify the stations
            station = np.asarray(forcing.dataset[names].values)
        if station is None:
            station = np.array([str(n) for n in range(forcing.count)], dtype=object)
            coords["station_id"] = ((site_dims[0],), station, {"long_name": "station number in the forcing (from 0)",
                                                               "cf_role": "timeseries_id"})
        else:
            station = np.asarray(station)
            if station.dtype.kind == "S":
                station = np.array([v.decode("utf-8") for v in station], dtype=object)
            coords["station_id"] = ((site_dims[0],), station.astype(str).astype(object),
                                    {"long_name": "station identifier", "cf_role": "timeseries_id"})
    for role, name, standard, unit in (("lat", forcing.latitude_name, "latitude", "degrees_north"),
                                       ("lon", forcing.longitude_name, "longitude", "degrees_east")):
        if name is None:
            continue
        variable = forcing.dataset[name]
        values = np.asarray(variable.values).astype(np.float64)
        if not set(variable.dims) <= set(site_dims):
            continue
        coords[role] = (tuple(variable.dims), values, {"standard_name": standard, "units": unit, "long_name": standard})
    for names, text in ((_ALTITUDE_NAMES, False), (_STATION_NAME_NAMES, True)):
        name = _kept_coordinate(forcing, names, text)
        if text and (forcing.grid or forcing.station_ids is None):
            continue  # the names are the station_id (a grid has none)
        if name is not None and name not in coords:
            variable = forcing.dataset[name]
            values = np.asarray(variable.values)
            values = values.astype(str).astype(object) if text else values.astype(np.float64)
            attrs = {k: v for k, v in variable.attrs.items() if k not in ("_FillValue", "missing_value", "coordinates")}
            coords[name] = (tuple(variable.dims), values, attrs)
    # Grids: x and y are the dims' own coordinates, not named; the altitude is
    # a variable of its own (CDO takes no auxiliary coordinate but latitude,
    # longitude and one text).
    altitude = _kept_coordinate(forcing, _ALTITUDE_NAMES, False)
    # CDO reads a text coordinate only when it is named last.
    named = [c for c in coords if c not in site_dims and c != altitude]
    coordinate_text = " ".join(sorted(named, key=lambda c: coords[c][1].dtype.kind in "OUS"))
    if altitude is not None and coordinate_text:
        coords[altitude][2]["coordinates"] = coordinate_text
    output_units = getattr(plan, "output_units", "model")
    variables = {}
    variable_dims = {}
    # The values of a step first: CDO takes the grid of the first variable.
    for name in sorted(plan.outputs, key=cf.is_state):
        attrs = _variable_attributes(name, output_units)
        if coordinate_text:
            attrs["coordinates"] = coordinate_text
        variables[name] = attrs
        variable_dims[name] = cf.END_TIME if cf.is_state(name) else cf.MID_TIME
    summary = dict(_SUMMARY)
    if observed:
        summary.update(_OBSERVED_SUMMARY)
    summary = {k: (kind, dict(attrs, **({"coordinates": coordinate_text} if coordinate_text and kind is not str else {})))
               for k, (kind, attrs) in summary.items()}
    chunk_shape = (plan.chunk_slices[0].stop - plan.chunk_slices[0].start, forcing.shape[1]) if forcing.grid \
        else (min(plan.chunk_sites, forcing.count),)
    middle, bounds = cf.step_times(forcing.ends.to_numpy(), forcing.dt)
    hours = _hours(middle)
    history = cf.history_line("sites", inputs_checksums)
    title = ("pointsnow: every site of the forcing, one record per step; rates and means on the middle of the step "
             "(time, time_bnds), states at its end (time_end)")
    attrs = cf.global_attributes(title, history, None if forcing.grid else "timeSeries")
    # What a restart must find unchanged to keep the chunks written: the
    return {"site_dims": site_dims, "shape": forcing.shape, "steps": forcing.steps, "coords": coords,
            "variables": variables, "summary": summary, "chunk_shape": chunk_shape, "time_hours": hours,
            "bounds_hours": _hours(bounds.reshape(-1)).reshape(bounds.shape), "end_hours": _hours(forcing.ends.to_numpy()),
            "variable_dims": variable_dims, "compression": getattr(plan, "compression", None),
            "attrs": attrs, "grid": forcing.grid, "chunk_count": len(plan.chunk_slices), "chunk_slices": plan.chunk_slices,
            "signature": signature(forcing, plan, observed), "ends": forcing.ends.to_numpy(), "dt": forcing.dt}
