"""The picture of an assimilation as SVG text, a panel per quantity (SWE,
snow depth; mm): open-loop and posterior 90 % bands and means, the deck's own
(deterministic) run, the observations at the end of the step each is
compared with (withheld ones hollow), the scores on the withheld ones, and a
collapse of the weights marked on the posterior band."""

from __future__ import annotations

from xml.sax.saxutils import escape

import numpy as np

WIDTH, PANEL = 900, 360
LEFT, RIGHT, TOP, BOTTOM = 60, 20, 30, 40
MM = 1000.0  # mm per m: every figure draws mm
NAMES = {"swe": "SWE", "depth": "snow depth"}


def _polygon(xs, low, high):
    points = [f"{x:.1f},{y:.1f}" for x, y in zip(xs, high)] + [f"{x:.1f},{y:.1f}" for x, y in zip(xs[::-1], low[::-1])]
    return " ".join(points)


def _line(xs, ys):
    keep = np.isfinite(ys)
    return " ".join(f"{a:.1f},{b:.1f}" for a, b in zip(np.asarray(xs)[keep], np.asarray(ys)[keep]))


def score_lines(result, quantity):
    """The scores on the withheld observations of one kind, a line per
    method (mm), for the figures; empty without withheld ones."""
    evaluation = result.evaluation
    if evaluation is None or "kind" not in evaluation:
        return []
    lines = []
    for method, row in evaluation[evaluation["kind"] == quantity].iterrows():
        inside = "" if not np.isfinite(row["inside_90"]) else \
            f", {int(row['inside_90'])}/{int(row['withheld'])} inside 90 %"
        lines.append(f"{method.replace('_', ' ')}: RMSE {row['rmse_mm']:.1f} mm, CRPS {row['crps_mm']:.1f} mm{inside}")
    return lines


def _panel(result, quantity, offset):
    post = result.swe if quantity == "swe" else result.depth
    opened = result.open_loop_swe if quantity == "swe" else result.open_loop_depth
    deterministic = getattr(result, "deterministic", None)
    obs = result.observations[result.observations["kind"] == quantity]
    obs = obs[obs["step"] < len(post)]  # an interrupted result's bands end early
    times = post.index.asi8.astype(np.float64)
    t0, t1 = times[0], times[-1] if times[-1] > times[0] else times[0] + 1.0
    top = np.nanmax([post["p95"].max(), opened["p95"].max() if opened is not None else 0.0,
                     deterministic[quantity].max() if deterministic is not None else 0.0,
                     obs["value"].max() if len(obs) else 0.0, 0.01]) * MM * 1.05

    def x(t):
        return LEFT + (np.asarray(t, dtype=np.float64) - t0) / (t1 - t0) * (WIDTH - LEFT - RIGHT)

    def y(v):
        return offset + PANEL - BOTTOM - np.asarray(v, dtype=np.float64) * MM / top * (PANEL - TOP - BOTTOM)

    step = max(1, len(post) // 2000)  # about 2000 points a line are enough for the picture
    xs = x(times[::step])
    parts = []
    if opened is not None:
        open_xs = x(opened.index.asi8.astype(np.float64)[::step])
        parts.append(f'<polygon points="{_polygon(open_xs, y(opened["p05"].to_numpy()[::step]), y(opened["p95"].to_numpy()[::step]))}" '
                     'fill="#cccccc" stroke="none"><title>open loop 90 %</title></polygon>')
    collapsed = result.collapsed
    band_style = ('fill="url(#collapsed)" stroke="#d62728" stroke-width="0.8"' if collapsed
                  else 'fill="#1f77b4" fill-opacity="0.35" stroke="none"')
    parts.append(f'<polygon points="{_polygon(xs, y(post["p05"].to_numpy()[::step]), y(post["p95"].to_numpy()[::step]))}" '
                 f'{band_style}><title>posterior 90 %{" (COLLAPSED)" if collapsed else ""}</title></polygon>')
    parts.append(f'<polyline points="{_line(xs, y(post["mean"].to_numpy()[::step]))}" fill="none" stroke="#1f77b4" '
                 'stroke-width="1.5"><title>posterior mean</title></polyline>')
    if opened is not None:
        parts.append(f'<polyline points="{_line(open_xs, y(opened["mean"].to_numpy()[::step]))}" fill="none" '
                     'stroke="#737373" stroke-width="1" stroke-dasharray="5,3"><title>open-loop mean</title></polyline>')
    if deterministic is not None:
        det_xs = x(deterministic.index.asi8.astype(np.float64)[::step])
        parts.append(f'<polyline points="{_line(det_xs, y(deterministic[quantity].to_numpy()[::step]))}" fill="none" '
                     'stroke="black" stroke-width="0.8" stroke-dasharray="1,2"><title>deterministic run</title></polyline>')
    for row in obs.itertuples():
        # At the end of the step it is compared with.
        cx, cy = float(x(row.step_end.value)), float(y(row.value))
        style = 'fill="none" stroke="#d62728"' if row.withheld else 'fill="black"'
        parts.append(f'<circle cx="{cx:.1f}" cy="{cy:.1f}" r="2.5" {style}/>')
    axis = offset + PANEL - BOTTOM
    parts.append(f'<line x1="{LEFT}" y1="{axis}" x2="{WIDTH - RIGHT}" y2="{axis}" stroke="black"/>')
    parts.append(f'<line x1="{LEFT}" y1="{offset + TOP}" x2="{LEFT}" y2="{axis}" stroke="black"/>')
    for k in range(5):
        v = top * k / 4
        parts.append(f'<text x="{LEFT - 6}" y="{float(y(v / MM)) + 4:.1f}" font-size="11" text-anchor="end">'
                     f'{v:.0f}</text>')
    first, last = post.index[0], post.index[-1]
    parts.append(f'<text x="{LEFT}" y="{offset + PANEL - 12}" font-size="11">{first:%Y-%m-%d}</text>')
    parts.append(f'<text x="{WIDTH - RIGHT}" y="{offset + PANEL - 12}" font-size="11" text-anchor="end">'
                 f'{last:%Y-%m-%d}</text>')
    failed = f", {result.failed} failed" if result.failed else ""
    title = escape(f"{result.method}, {len(result.members)} members{failed}: {NAMES[quantity]} (mm); grey open loop "
                   f"90 % and mean (dashed), blue posterior 90 % and mean, dotted deterministic run, dots "
                   f"assimilated, red circles withheld")
    parts.append(f'<text x="{LEFT}" y="{offset + 18}" font-size="12">{title}</text>')
    notes = score_lines(result, quantity)
    if collapsed:
        notes.append(f"COLLAPSED: {result.message}")
    for k, note in enumerate(notes):
        colour = "#d62728" if note.startswith("COLLAPSED") else "black"
        parts.append(f'<text x="{WIDTH - RIGHT - 4}" y="{offset + TOP + 14 + 13 * k}" font-size="11" '
                     f'text-anchor="end" fill="{colour}">{escape(note)}</text>')
    return parts


def band_svg(result, quantity=None) -> str:
    """The SVG text: one panel of `quantity` (``"swe"``, ``"depth"``), or
    (None) a panel of each."""
    quantities = ["swe", "depth"] if quantity is None else [quantity]
    height = PANEL * len(quantities)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" viewBox="0 0 {WIDTH} {height}">',
             '<defs><pattern id="collapsed" width="6" height="6" patternUnits="userSpaceOnUse" '
             'patternTransform="rotate(45)"><rect width="6" height="6" fill="#1f77b4" fill-opacity="0.25"/>'
             '<line x1="0" y1="0" x2="0" y2="6" stroke="#d62728" stroke-width="1.5"/></pattern></defs>',
             '<rect width="100%" height="100%" fill="white"/>']
    for k, kind in enumerate(quantities):
        parts += _panel(result, kind, k * PANEL)
    parts.append("</svg>")
    return "\n".join(parts) + "\n"
