#!/usr/bin/env python3
"""A twin experiment on the bundled open site (examples/alpine_meadow).

1. Runs the deck with known "true" values and takes its daily snow water
   equivalent (every second day) as the observations.
2. Calibrates five values from the typical values of the deck by
   differential evolution against those observations.
3. Prints the true, typical and recovered values with the RMSE before and
   after, and draws modelled and observed SWE before and after in one SVG.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/calibrate_open_site.py [--svg FILE]

With --control CONTROL --observed OBS it calibrates a real season instead and
also reports held-out skill: values fitted to the observations up to the peak
month, scored on the days after it (and the other way round).
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

import pointsnow

HERE = Path(__file__).resolve().parent
EXAMPLE = HERE.parent / "alpine_meadow" / "control.dat"

# The values a hydrologist would fit at an open site, with plausible bounds.
FREE = {
    "rainThreshold": (0.0, 4.0),  # C: rain/snow partition of the precipitation
    "snowThreshold": (-3.0, 1.0),  # C
    "snowDensity": (200.0, 550.0),  # kg/m3: depth, hence conduction and the ground showing through
    "driftFactor": (0.7, 1.4),  # -: undercatch and drift of the measured snowfall
    "visibleNewSnowAlbedo": (0.8, 0.99),  # -: the shortwave the snow absorbs
}
TRUTH = {"rainThreshold": 1.8, "snowThreshold": -0.5, "snowDensity": 320.0, "driftFactor": 1.15, "visibleNewSnowAlbedo": 0.9}


def daily_swe(result):
    """SWE of the last step ending on each calendar day (m), as the ensemble summary takes it."""
    output = result.output
    ymd = output[["Year", "Month", "Day"]].astype(int)
    days = pd.to_datetime(dict(year=ymd["Year"], month=ymd["Month"], day=ymd["Day"]))
    series = output["SWE(m)"].groupby(days.to_numpy()).last().astype(np.float64)
    series.index.name = "date"
    return series


def svg_plot(path, title, observed, before, after):
    """Observed (dots), before (dashed) and after (solid) SWE on one time axis, in mm."""
    width, height, left, right, top, bottom = 900, 420, 70, 20, 40, 50
    start, end = before.index.min(), before.index.max()
    span = (end - start).total_seconds() or 1.0
    top_value = max(observed.max(), before.max(), after.max()) * 1000.0 * 1.08 or 1.0

    def x(t):
        return left + (pd.Timestamp(t) - start).total_seconds() / span * (width - left - right)

    def y(v):
        return top + (1.0 - v * 1000.0 / top_value) * (height - top - bottom)

    def line(series, style):
        points = " ".join(f"{x(t):.1f},{y(v):.1f}" for t, v in series.items())
        return f'<polyline fill="none" points="{points}" {style}/>'

    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}" '
        'font-family="sans-serif" font-size="12">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15">{title}</text>',
        f'<line x1="{left}" y1="{height - bottom}" x2="{width - right}" y2="{height - bottom}" stroke="black"/>',
        f'<line x1="{left}" y1="{top}" x2="{left}" y2="{height - bottom}" stroke="black"/>',
        f'<text transform="translate(18,{(top + height - bottom) / 2}) rotate(-90)" text-anchor="middle">'
        "snow water equivalent (mm)</text>",
    ]
    step = 10 ** np.floor(np.log10(top_value / 2)) if top_value > 0 else 1
    for tick in np.arange(0, top_value, step * (2 if top_value / step > 8 else 1)):
        ty = y(tick / 1000.0)
        parts.append(f'<line x1="{left - 4}" y1="{ty:.1f}" x2="{width - right}" y2="{ty:.1f}" stroke="#ddd"/>')
        parts.append(f'<text x="{left - 8}" y="{ty + 4:.1f}" text-anchor="end">{tick:g}</text>')
    for month in pd.date_range(start.normalize().replace(day=1), end, freq="MS"):
        if month < start:
            continue
        tx = x(month)
        parts.append(f'<line x1="{tx:.1f}" y1="{height - bottom}" x2="{tx:.1f}" y2="{height - bottom + 5}" stroke="black"/>')
        if tx < width - right - 50:
            parts.append(f'<text x="{tx + 3:.1f}" y="{height - bottom + 18}">{month:%b %Y}</text>')
    parts.append(line(before, 'stroke="#c0392b" stroke-width="1.5" stroke-dasharray="6,4"'))
    parts.append(line(after, 'stroke="#1f5fa8" stroke-width="2"'))
    for t, v in observed.items():
        parts.append(f'<circle cx="{x(t):.1f}" cy="{y(v):.1f}" r="2" fill="black"/>')
    legend = [("observed", "black", None), ("before calibration", "#c0392b", "6,4"), ("after calibration", "#1f5fa8", None)]
    for i, (label, colour, dash) in enumerate(legend):
        ly = top + 14 + 18 * i
        lx = width - right - 190
        if label == "observed":
            parts.append(f'<circle cx="{lx + 12}" cy="{ly - 4}" r="3" fill="black"/>')
        else:
            dashing = f' stroke-dasharray="{dash}"' if dash else ""
            parts.append(f'<line x1="{lx}" y1="{ly - 4}" x2="{lx + 24}" y2="{ly - 4}" stroke="{colour}" stroke-width="2"{dashing}/>')
        parts.append(f'<text x="{lx + 32}" y="{ly}">{label}</text>')
    parts.append("</svg>")
    Path(path).write_text("\n".join(parts) + "\n")


def twin(args):
    deck = pointsnow.read_deck(EXAMPLE)
    observed = daily_swe(pointsnow.run(deck.replace(**TRUTH))).iloc[::2]
    started = time.perf_counter()
    result = pointsnow.calibrate(deck, observed, FREE, seed=args.seed, maxiter=args.maxiter, popsize=args.popsize)
    print(f"twin experiment on {EXAMPLE.parent.name}: {len(observed)} observed days, {result.runs} runs in "
          f"{time.perf_counter() - started:.1f} s")
    print(f"{'value':24s}{'true':>10s}{'typical':>10s}{'fitted':>10s}")
    for name in FREE:
        print(f"{name:24s}{TRUTH[name]:10.4g}{float(deck.value(name)):10.4g}{result.values[name]:10.4g}")
    print(f"RMSE {result.initial['rmse_mm']:.2f} mm with the typical values, {result.rmse_mm:.2f} mm fitted")
    before = daily_swe(pointsnow.run(deck))
    after = daily_swe(pointsnow.run(result.deck))
    svg_plot(args.svg, f"Twin experiment, {EXAMPLE.parent.name}: RMSE {result.initial['rmse_mm']:.1f} mm before, "
             f"{result.rmse_mm:.2f} mm after", observed, before, after)
    print(f"wrote {args.svg}")
    return result


def real(args):
    deck = pointsnow.read_deck(args.control)
    observed = pointsnow.read_observed(args.observed)
    started = time.perf_counter()
    result = pointsnow.calibrate(deck, observed, FREE, seed=args.seed, maxiter=args.maxiter, popsize=args.popsize)
    print(f"{args.control}: {len(observed)} observed days, {result.runs} runs in {time.perf_counter() - started:.1f} s")
    for name in FREE:
        print(f"  {name:24s} {float(deck.value(name)):10.4g} -> {result.values[name]:10.4g}")
    print(f"  RMSE {result.initial['rmse_mm']:.2f} -> {result.rmse_mm:.2f} mm, bias {result.initial['bias_mm']:.2f} -> "
          f"{result.bias_mm:.2f} mm")
    # Held-out skill: fit on one part of the season, score on the other.
    peak = observed.idxmax()
    parts = {"accumulation (to the peak)": observed[observed.index <= peak], "melt (after the peak)": observed[observed.index > peak]}
    for fit_name, fit_days in parts.items():
        test_name, test_days = [(n, d) for n, d in parts.items() if n != fit_name][0]
        fitted = pointsnow.calibrate(deck, fit_days, FREE, seed=args.seed, maxiter=args.maxiter, popsize=args.popsize)
        before, _, n = pointsnow.calibrate_score(deck, test_days)
        after, _, _ = pointsnow.calibrate_score(fitted.deck, test_days)
        print(f"  fitted on {fit_name} ({len(fit_days)} days): RMSE there {fitted.initial['rmse_mm']:.1f} -> "
              f"{fitted.rmse_mm:.1f} mm; held out, {test_name} ({n} days): {before:.1f} -> {after:.1f} mm")
    # The site's folder names it; "control.dat" alone has the current folder.
    site = Path(args.control).resolve().parent.name or str(args.control)
    svg_plot(args.svg, f"{site}: RMSE {result.initial['rmse_mm']:.1f} mm before, "
             f"{result.rmse_mm:.1f} mm after", observed, daily_swe(pointsnow.run(deck)), daily_swe(pointsnow.run(result.deck)))
    print(f"wrote {args.svg}")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--svg", default="calibration.svg", help="picture to write")
    parser.add_argument("--seed", type=int, default=0, help="seed of the differential evolution")
    parser.add_argument("--maxiter", type=int, default=60, help="generations at most")
    parser.add_argument("--popsize", type=int, default=15, help="population per free value")
    parser.add_argument("--control", help="a real season's control file (with --observed)")
    parser.add_argument("--observed", help="its daily observations: year month day SWE (m)")
    args = parser.parse_args()
    if bool(args.control) != bool(args.observed):
        parser.error("give --control and --observed together")
    (real if args.control else twin)(args)


if __name__ == "__main__":
    sys.exit(main())
