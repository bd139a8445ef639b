"""The sites of an assimilation as one network (``propagate=``): this module
arranges what the network engine (``assimilate/network.hpp``, bound as
``_core.assimilate_network``) takes, the sites' places, their decks, members
and observations, and turns its results into each site's bands and scores.
The correlated draws of the members' constants and the localised weights
are the engine's."""

from __future__ import annotations

import numpy as np
import pandas as pd

from . import _core
from . import _units as units
from ._assimilate import (_FACTORS, BAND_COLUMNS, DEFAULT_PERTURBATIONS, KINDS, _deterministic_errors, _deterministic_run, _error_scores,
                         _holdout_mask, _perturbation_draws, _scores, _text_table, match_observations)
from ._deck import step_start_index
from ._errors import InputError
from ._sites import _prepare_chunk

_EARTH_RADIUS_KM = 6371.0
#: The localisation radius by default, as a share of the correlation length:
#: the taper reaches 0 there, and a silent site is conditioned on the observing
#: sites within it (chosen on the twin network of bench/assimilate_sites_twin.py:
#: at 0.5 the silent stations' error was 1.2 to 1.4 times that at 0.75, at 1 the
#: reporting stations' grew).
RADIUS_SHARE = 0.75
_KEYS = ("length_km", "vertical_km", "radius_km")


class _FieldDraws:
    """Stands in for the generator of the point assimilation's draws: each
    value drawn takes the next of the site's correlated fields."""

    def __init__(self, z):
        self.z, self.next = z, 0

    def standard_normal(self, members):
        column = self.z[:members, self.next]
        self.next += 1
        return column


def evaluation_frame(rows):
    """The evaluation of a site as the point assimilation's: a row per method and kind."""
    evaluation = pd.DataFrame(rows).set_index("method")
    evaluation.index.name = None
    if (evaluation["unit"] == "mm").all():
        evaluation = evaluation.drop(columns=["rmse", "bias", "crps", "unit"])
    return evaluation


def _scales(propagate):
    if not isinstance(propagate, dict):
        raise InputError(f'propagate: expected {{"length_km": L}}, found {propagate!r}')
    for key in propagate:
        if key not in _KEYS:
            raise InputError(f"propagate: unknown setting {key!r}: expected {', '.join(_KEYS)}")
    values = {}
    for key in _KEYS:
        value = propagate.get(key)
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)) \
                or not (np.isfinite(value) and value > 0):
            raise InputError(f"propagate: {key}: expected a distance above 0 km, found {value!r}")
        values[key] = float(value)
    if "length_km" not in values:
        raise InputError('propagate: give the correlation length, {"length_km": L}')
    length = values["length_km"]
    return length, values.get("vertical_km", 0.0), values.get("radius_km", RADIUS_SHARE * length) / length


def _places(source, layout, vertical):
    """(sites x 3) km: x and y of the sites (from a variable x and y on the
    site dims in a length unit, else from lat and lon on a local plane), and
    the altitude where the distance takes it."""
    ds = source.dataset
    dims = set(source.site_dims)
    count = source.count
    xy = []
    for name in ("x", "y"):
        if name in ds.variables and set(ds[name].dims) <= dims and ds[name].dims and "units" in ds[name].attrs \
                and units.convertible(str(ds[name].attrs["units"]), "km"):
            values = np.asarray(ds[name].values, dtype=np.float64)
            if source.grid:
                shape = tuple(ds.sizes[d] for d in source.site_dims)
                values = np.broadcast_to(values.reshape([-1 if d == ds[name].dims[0] else 1 for d in source.site_dims]),
                                         shape)
            xy.append(units.convert(values.reshape(-1), str(ds[name].attrs["units"]), "km"))
    if len(xy) == 2:
        x, y = xy
    elif "lat" in layout["coords"] and "lon" in layout["coords"]:
        import xarray as xr

        template = xr.DataArray(np.zeros(source.shape), dims=source.site_dims)

        def on_sites(name):  # a coordinate of some of the site dims, on every site in the forcing's order
            dims, values, _ = layout["coords"][name]
            field = xr.DataArray(np.asarray(values, dtype=np.float64), dims=dims).broadcast_like(template)
            return field.transpose(*source.site_dims).values.reshape(-1)

        lat, lon = on_sites("lat"), on_sites("lon")
        lat0 = np.deg2rad(np.nanmean(lat))
        x = _EARTH_RADIUS_KM * np.deg2rad(lon - np.nanmean(lon)) * np.cos(lat0)
        y = _EARTH_RADIUS_KM * np.deg2rad(lat - np.nanmean(lat))
    else:
        raise InputError("propagate: the forcing gives no place of its sites: a latitude and longitude (lat, lon) "
                         "or x and y in a unit of length")
    z = np.zeros(count)
    if vertical > 0:
        from ._sites_layout import _ALTITUDE_NAMES, _kept_coordinate

        name = _kept_coordinate(source, _ALTITUDE_NAMES, False)
        if name is None:
            raise InputError("propagate: vertical_km: the forcing has no altitude of its sites (a variable of "
                             "standard_name surface_altitude, or alt, altitude or elevation)")
        unit = str(ds[name].attrs.get("units", "m"))
        z = units.convert(np.asarray(ds[name].values, dtype=np.float64).reshape(-1), unit, "km")
    places = np.column_stack([x, y, z]).astype(np.float64)
    if not np.all(np.isfinite(places)):
        raise InputError("propagate: a site has no place (a missing latitude, longitude or altitude)")
    return places


def run_network(plan, source, per_site, propagate, layout):
    """{site number: result} of the network's local particle filter."""
    length, vertical, radius = _scales(propagate)
    settings = plan.settings
    if settings["method"] != "pf":
        raise InputError(f'method: with propagate the network runs the local particle filter "pf", found '
                         f'{settings["method"]!r}')
    places = _places(source, layout, vertical)
    members, seed = settings["members"], int(settings["seed"])
    from ._assimilate_sites import _site_deck, _site_values

    decks, failed = {}, {}
    for index in range(len(plan.chunk_slices)):
        prepared = _prepare_chunk(plan, index, source)
        site_values = _site_values(source, plan, index)
        for s in range(prepared["b"] - prepared["a"]):
            site = prepared["a"] + s
            if prepared["run"][s]:
                decks[site] = _site_deck(plan.base, prepared, s, plan.dt, site_values)
            else:
                failed[site] = {"status": prepared["status"][s], "message": prepared["message"][s]}
    order = sorted(decks)
    if not order:
        return failed
    values = len(_core.perturbed_values)
    z = _core.correlated_normals(places[order], length, vertical, members, values, seed)
    jitter = None
    entries, frames = [], {}
    for k, site in enumerate(order):
        deck = decks[site]
        constants, spreads, ar = _perturbation_draws(settings.get("perturbations"), members, _FieldDraws(z[k]))
        jitter = [0.5 * float(s) for s in spreads]  # as the point filter's default: half the prior's spread
        columns, rows = _text_table(constants, ar, [], np.zeros((members, 0)), seed)
        frame = None
        if site in per_site:
            frame = match_observations(deck, observed=per_site[site], daily=settings["daily"]).frame
            frame["withheld"] = True if site in plan.holdout_sites else _holdout_mask(frame, settings["holdout"])
        frames[site] = frame
        used = frame[~frame["withheld"]] if frame is not None else None
        held = frame[frame["withheld"]] if frame is not None else None
        entries.append({"inputs": deck.inputs(), "records": deck._records(), "members_name": "members",
                        "columns": columns, "cells": rows,
                        "steps": [] if used is None else [int(s) for s in used["step"]],
                        "kinds": [] if used is None else [KINDS.index(k) for k in used["kind"]],
                        "values": [] if used is None else used["value"].tolist(),
                        "sds": [] if used is None else used["sd"].tolist(),
                        "evaluation_steps": [] if held is None else [int(s) for s in held["step"]]})
    chosen = settings.get("perturbations") or DEFAULT_PERTURBATIONS
    centre = []
    for name in _core.perturbed_values:
        entry = chosen.get(name, {})
        mean = entry.get("mean") if isinstance(entry, dict) else None
        centre.append(float(mean) if mean is not None else (1.0 if name in _FACTORS else 0.0))
    raw = _core.assimilate_network(entries, places[order], length, vertical, radius, 0.5, int(plan.threads or 0),
                                   seed, jitter, True, cover_scale_depth=float(settings["cover_scale_depth"]),
                                   centre=centre,
                                   spread=[float(x) for x in spreads])
    out = dict(failed)
    for k, site in enumerate(order):
        deck, r, frame = decks[site], raw[k], frames[site]
        ends = step_start_index(deck.header, len(deck.forcing) + 1, skipped=0)[1:]
        bands = {kind: pd.DataFrame(np.asarray(v), index=ends, columns=BAND_COLUMNS) for kind, v in r["bands"].items()}
        opened = {kind: pd.DataFrame(np.asarray(v), index=ends, columns=BAND_COLUMNS)
                  for kind, v in r["open_bands"].items()}
        evaluation = None
        held = frame[frame["withheld"]] if frame is not None else None
        if held is not None and len(held):
            deterministic = _deterministic_errors(_deterministic_run(deck, ends, settings["cover_scale_depth"]), held)
            rows_out = []
            for kind in [k for k in KINDS if (held["kind"] == k).any()]:
                rows_out.append(_scores("posterior", kind, held, r["evaluation"], bands, ends))
                rows_out.append(_scores("open_loop", kind, held, r["open_evaluation"], opened, ends))
                rows_out.append(_error_scores("deterministic", kind, deterministic[(held["kind"] == kind).to_numpy()]))
            evaluation = evaluation_frame(rows_out)
        failures = [f for f in r["failures"] if f]
        out[site] = {"status": "ok", "swe": bands["swe"], "depth": bands["depth"], "open_swe": opened["swe"],
                     "open_depth": opened["depth"], "evaluation": evaluation, "collapsed": False,
                     "failed": len(failures), "message": failures[0] if failures else "",
                     "constants": np.asarray(r["constants"]), "weights": np.asarray(r["weights"])}
    return out
