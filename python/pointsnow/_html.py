"""Rich displays for notebooks: the key values of a deck, a run or a
calibration, and a small table."""

from __future__ import annotations

import html

import numpy as np
import pandas as pd

_STYLE = "font-family: sans-serif; font-size: 90%;"


def _items(title, items):
    rows = "".join(
        f"<tr><th style='text-align:left;padding-right:1em'>{html.escape(str(k))}</th>"
        f"<td style='text-align:left'>{html.escape(str(v))}</td></tr>"
        for k, v in items
    )
    return f"<div style='{_STYLE}'><b>{html.escape(title)}</b><table>{rows}</table></div>"


def _table(frame, caption):
    return (
        f"<div style='{_STYLE}'><i>{html.escape(caption)}</i>"
        + frame.to_html(float_format=lambda v: f"{v:.4g}", border=0)
        + "</div>"
    )


def _period(index):
    if len(index) == 0:
        return "no records"
    return f"{index[0]} to {index[-1]}"


def deck_html(deck):
    """The deck's files, period, options, site and key parameters, and its first records."""
    site = deck.site
    items = [
        ("control file", deck.files.get("control", "in memory")),
        ("records", f"{len(deck.forcing)} ({_period(deck.forcing.index)}), dt {deck.header['dt']} hr"),
        ("radiation option", deck.radiation_option),
        ("site", f"latitude {deck.latitude} deg, slope {deck.slope} deg, aspect {deck.aspect} deg"),
        ("canopy", f"cover {site['canopyCover']}, leaf area index {site['leafAreaIndex']}, "
                   f"height {site['canopyHeight']} m"),
        ("precipitation split", f"rain above {deck.params['rainThreshold']} C, snow below "
                                f"{deck.params['snowThreshold']} C, drift factor {site['driftFactor']}"),
        ("snow density", f"{deck.params['snowDensity']} kg/m3"),
    ]
    if deck.forcing_error:
        items.append(("forcing ends at", deck.forcing_error))
    return _items("pointsnow Deck", items) + _table(deck.forcing.head(5), "first records (start of each step)")


def _monthly(output):
    """SWE at the end of each month and the month's precipitation and melt outflow (mm)."""
    if not isinstance(output.index, pd.DatetimeIndex) or len(output) == 0:
        return None
    ends = output[["SWE(m)", "CumP(m)", "CumMelt(m)", "CumE(m)"]].astype(np.float64).resample("MS").last()
    starts = ends.shift(1).fillna(0.0)
    table = pd.DataFrame(
        {
            "SWE at month end (mm)": ends["SWE(m)"] * 1000.0,
            "precipitation (mm)": (ends["CumP(m)"] - starts["CumP(m)"]) * 1000.0,
            "melt outflow (mm)": (ends["CumMelt(m)"] - starts["CumMelt(m)"]) * 1000.0,
            "sublimation (mm)": (ends["CumE(m)"] - starts["CumE(m)"]) * 1000.0,
        }
    )
    table.index = table.index.strftime("%Y-%m")
    return table


def run_html(run):
    """Steps, peak, totals and mass-balance error of a run, and its months."""
    output = run.output
    items = [("steps", f"{len(output)} ({_period(output.index)})")]
    if len(output):
        swe = output["SWE(m)"].astype(np.float64)
        last = output.iloc[-1]
        items += [
            ("peak SWE", f"{swe.max() * 1000:.1f} mm at {swe.idxmax()}"),
            ("totals", f"precipitation {float(last['CumP(m)']) * 1000:.1f} mm, melt outflow "
                       f"{float(last['CumMelt(m)']) * 1000:.1f} mm, sublimation {float(last['CumE(m)']) * 1000:.2f} mm"),
        ]
    items += [("mass-balance error", f"{run.mass_balance_error} m"), ("--conserve-mass", run.conserve_mass)]
    if run.deck is not None:
        items.insert(0, ("deck", run.deck.files.get("control", "in memory")))
    out = _items("pointsnow RunResult", items)
    monthly = _monthly(output)
    if monthly is not None:
        out += _table(monthly, "by month")
    return out


def calibration_html(fit):
    """The fitted values beside those given, the scores before and after, and the scores per deck."""
    initial = fit.initial.get("values", {})
    values = pd.DataFrame(
        {"given": [initial.get(k, np.nan) for k in fit.values], "calibrated": list(fit.values.values())},
        index=list(fit.values),
    )
    items = [
        ("RMSE", f"{fit.initial.get('rmse_mm', float('nan')):.2f} mm -> {fit.rmse_mm:.2f} mm"),
        ("bias", f"{fit.initial.get('bias_mm', float('nan')):.2f} mm -> {fit.bias_mm:.2f} mm"),
        ("runs", f"{fit.runs} in {len(fit.history)} generations, {fit.seconds:.1f} s"),
        ("outcome", ("converged: " if fit.converged else "") + fit.message),
    ]
    out = _items("pointsnow Calibration", items) + _table(values, "values")
    if fit.seasons is not None and len(fit.seasons) > 1:
        out += _table(fit.seasons.set_index("deck"), "per deck")
    return out
