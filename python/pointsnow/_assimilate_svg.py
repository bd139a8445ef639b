"""The picture of an assimilation as SVG text: open-loop and posterior 90 %
bands, the posterior mean, and the observations (withheld ones hollow)."""

from __future__ import annotations

from xml.sax.saxutils import escape

import numpy as np

WIDTH, HEIGHT = 900, 360
LEFT, RIGHT, TOP, BOTTOM = 60, 20, 30, 40


def _polygon(xs, low, high):
    points = [f"{x:.1f},{y:.1f}" for x, y in zip(xs, high)] + [f"{x:.1f},{y:.1f}" for x, y in zip(xs[::-1], low[::-1])]
    return " ".join(points)


def band_svg(result, quantity="swe") -> str:
    post = result.swe if quantity == "swe" else result.depth
    opened = result.open_loop_swe if quantity == "swe" else result.open_loop_depth
    obs = result.observations[result.observations["kind"] == quantity]
    obs = obs[obs["step"] < len(post)]  # an interrupted result's bands end early
    times = post.index.asi8.astype(np.float64)
    t0, t1 = times[0], times[-1] if times[-1] > times[0] else times[0] + 1.0
    top = np.nanmax([post["p95"].max(), opened["p95"].max() if opened is not None else 0.0,
                     obs["value"].max() if len(obs) else 0.0, 0.01]) * 1.05

    def x(t):
        return LEFT + (np.asarray(t, dtype=np.float64) - t0) / (t1 - t0) * (WIDTH - LEFT - RIGHT)

    def y(v):
        return HEIGHT - BOTTOM - np.asarray(v, dtype=np.float64) / top * (HEIGHT - TOP - BOTTOM)

    # One point a day is enough for the picture.
    step = max(1, len(post) // 2000)
    xs = x(times[::step])
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" viewBox="0 0 {WIDTH} {HEIGHT}">',
             '<rect width="100%" height="100%" fill="white"/>']
    if opened is not None:
        open_xs = x(opened.index.asi8.astype(np.float64)[::step])
        parts.append(f'<polygon points="{_polygon(open_xs, y(opened["p05"].to_numpy()[::step]), y(opened["p95"].to_numpy()[::step]))}" '
                     'fill="#cccccc" stroke="none"><title>open loop 90 %</title></polygon>')
    parts.append(f'<polygon points="{_polygon(xs, y(post["p05"].to_numpy()[::step]), y(post["p95"].to_numpy()[::step]))}" '
                 'fill="#1f77b4" fill-opacity="0.35" stroke="none"><title>posterior 90 %</title></polygon>')
    mean = " ".join(f"{a:.1f},{b:.1f}" for a, b in zip(xs, y(post["mean"].to_numpy()[::step])))
    parts.append(f'<polyline points="{mean}" fill="none" stroke="#1f77b4" stroke-width="1.5"><title>posterior mean</title></polyline>')
    for row in obs.itertuples():
        cx, cy = float(x(row.time.value)), float(y(row.value))
        style = 'fill="none" stroke="#d62728"' if row.withheld else 'fill="black"'
        parts.append(f'<circle cx="{cx:.1f}" cy="{cy:.1f}" r="2.5" {style}/>')
    axis = HEIGHT - BOTTOM
    parts.append(f'<line x1="{LEFT}" y1="{axis}" x2="{WIDTH - RIGHT}" y2="{axis}" stroke="black"/>')
    parts.append(f'<line x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{axis}" stroke="black"/>')
    for k in range(5):
        v = top * k / 4
        parts.append(f'<text x="{LEFT - 6}" y="{float(y(v)) + 4:.1f}" font-size="11" text-anchor="end">{v:.2f}</text>')
    label = "SWE (m)" if quantity == "swe" else "snow depth (m)"
    first, last = post.index[0], post.index[-1]
    parts.append(f'<text x="{LEFT}" y="{HEIGHT - 12}" font-size="11">{first:%Y-%m-%d}</text>')
    parts.append(f'<text x="{WIDTH - RIGHT}" y="{HEIGHT - 12}" font-size="11" text-anchor="end">{last:%Y-%m-%d}</text>')
    title = escape(f"{result.method}, {len(result.members)} members: {label}; grey open loop, blue posterior 90 %, "
                   f"dots assimilated, red circles withheld")
    parts.append(f'<text x="{LEFT}" y="18" font-size="12">{title}</text>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"
