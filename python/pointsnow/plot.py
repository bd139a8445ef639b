"""Figures of runs and calibrations (matplotlib, Debian's ``python3-matplotlib``).

The panels are those ``snowplot`` draws for a run: snow water equivalent on
the ground (with observations), snow held in the canopy, air temperature
(daily range and mean) with the snow surface temperature, cumulative
precipitation, melt outflow and sublimation, and the energy terms of the snow
step by step over one week. Water is shown in mm, energy in W/m2 (positive
towards the snow), time as dates (the end of each step).

The figures are :class:`matplotlib.figure.Figure` objects made without
pyplot, so a script needs no display: ``run.plot().savefig("run.png")``; a
notebook shows the returned figure.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

__all__ = ["run_figure", "history_panel"]

#: mm of water per m.
MM_PER_M = 1000.0
#: W/m2 per kJ/m2/hr (1000 J / 3600 s).
W_PER_KJ_HR = 1000.0 / 3600.0

_COLOURS = {
    "swe": "#1f5fa8",
    "swe_fill": "#c9dcf2",
    "observed": "#d62728",
    "before": "#999999",
    "canopy": "#2e7d32",
    "canopy_fill": "#cfe8d0",
    "air": "#e08214",
    "air_fill": "#fde0bd",
    "surface": "#5e3c99",
    "precipitation": "#1f77b4",
    "melt": "#17becf",
    "sublimation": "#8e44ad",
    "Qsns": "#f1c40f",
    "Qlns": "#c0392b",
    "Qh": "#e67e22",
    "Qe": "#16a085",
    "Q": "#222222",
    "week": "#eeeeee",
}


def _figure(panels, width=10.0, height_per_panel=2.3):
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width, height_per_panel * panels + 0.8), layout="constrained")
    axes = figure.subplots(panels, 1)
    return figure, list(np.atleast_1d(axes))


def _dated(axis, index):
    """Dates on the axis when the index holds them."""
    if isinstance(index, pd.DatetimeIndex):
        import matplotlib.dates as mdates

        locator = mdates.AutoDateLocator(minticks=4, maxticks=10)
        axis.xaxis.set_major_locator(locator)
        axis.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    else:
        axis.set_xlabel("step")


def _daily(series, how):
    """Per calendar day of the step ends (a step ending at 00:00 belongs to the new day)."""
    if not isinstance(series.index, pd.DatetimeIndex):
        return series
    return series.groupby(series.index.normalize()).agg(how)


def _melt_week(output):
    """The first day of the 7 days of most melt outflow (of highest SWE when nothing melts)."""
    if not isinstance(output.index, pd.DatetimeIndex) or len(output) == 0:
        return None
    melt = _daily(output["Melt(m/hr)"].astype(np.float64), "sum")
    weekly = melt.rolling(7, min_periods=1).sum()
    if len(weekly) and float(weekly.max()) > 0:
        end = weekly.idxmax()
    else:
        peak = output["SWE(m)"].idxmax()
        end = peak.normalize() + pd.Timedelta(days=3)
    return end - pd.Timedelta(days=6)


def _observed_series(observed):
    if observed is None:
        return None
    from ._ensemble import observed_days

    days = observed_days(observed)
    if not days:
        return None
    index = pd.DatetimeIndex([pd.Timestamp(y, m, d) for y, m, d, _ in days])
    return pd.Series([swe for *_, swe in days], index=index).sort_index()


def _rmse_text(output, observed):
    """", RMSE 12.3 mm, bias -1.2 mm over 150 days" of the daily SWE against the observations."""
    if observed is None or not isinstance(output.index, pd.DatetimeIndex):
        return ""
    daily = _daily(output["SWE(m)"].astype(np.float64), "last")
    common = observed.index.intersection(daily.index)
    if len(common) == 0:
        return "; no observed day is a day of the run"
    d = (daily[common].to_numpy() - observed[common].to_numpy()) * MM_PER_M
    return f"; RMSE {np.sqrt(np.mean(d * d)):.1f} mm, bias {np.mean(d):+.1f} mm over {len(common)} days"


def _swe_panel(axis, output, observed, week, before=None, labels=("SWE", "before")):
    swe = output["SWE(m)"].astype(np.float64) * MM_PER_M
    axis.fill_between(swe.index, 0, swe.to_numpy(), color=_COLOURS["swe_fill"], linewidth=0)
    if before is not None:
        first = before["SWE(m)"].astype(np.float64) * MM_PER_M
        axis.plot(first.index, first.to_numpy(), color=_COLOURS["before"], linewidth=1.2, label=labels[1])
    axis.plot(swe.index, swe.to_numpy(), color=_COLOURS["swe"], linewidth=1.6, label=labels[0])
    if observed is not None:
        noon = observed.index + pd.Timedelta(hours=12)
        axis.scatter(noon, observed.to_numpy() * MM_PER_M, s=9, color=_COLOURS["observed"], zorder=3, label="observed")
    if week is not None:
        axis.axvspan(week, week + pd.Timedelta(days=7), color=_COLOURS["week"], zorder=0, label="energy week")
    axis.set_ylabel("mm of water")
    axis.set_ylim(bottom=0)
    axis.legend(loc="upper left", fontsize=8, frameon=False)


def _canopy_panel(axis, output):
    swec = output["SWEc(m)"].astype(np.float64) * MM_PER_M
    axis.fill_between(swec.index, 0, swec.to_numpy(), color=_COLOURS["canopy_fill"], linewidth=0)
    axis.plot(swec.index, swec.to_numpy(), color=_COLOURS["canopy"], linewidth=1.3, label="SWEc")
    if not (swec > 0).any():
        axis.text(0.5, 0.5, "no snow held in a canopy in this run", transform=axis.transAxes, ha="center",
                  va="center", color="#777777", style="italic")
    axis.set_title("Snow held in the canopy", loc="left", fontsize=10)
    axis.set_ylabel("mm of water")
    axis.set_ylim(bottom=0)
    axis.legend(loc="upper left", fontsize=8, frameon=False)


def _temperature_panel(axis, output):
    air = output["Ta(C)"].astype(np.float64)
    surface = output["Ts(C)"].astype(np.float64)
    if isinstance(output.index, pd.DatetimeIndex):
        low, high, mean = _daily(air, "min"), _daily(air, "max"), _daily(air, "mean")
        axis.fill_between(low.index + pd.Timedelta(hours=12), low.to_numpy(), high.to_numpy(),
                          color=_COLOURS["air_fill"], linewidth=0, label="air, daily range")
        surface_mean = _daily(surface, "mean")
        axis.plot(mean.index + pd.Timedelta(hours=12), mean.to_numpy(), color=_COLOURS["air"], linewidth=1.0,
                  label="air, daily mean")
        axis.plot(surface_mean.index + pd.Timedelta(hours=12), surface_mean.to_numpy(), color=_COLOURS["surface"],
                  linewidth=1.2, label="snow surface, daily mean")
    else:
        axis.plot(air.index, air.to_numpy(), color=_COLOURS["air"], linewidth=0.8, label="air")
        axis.plot(surface.index, surface.to_numpy(), color=_COLOURS["surface"], linewidth=0.8, label="snow surface")
    axis.set_title("Air and snow surface temperature", loc="left", fontsize=10)
    axis.set_ylabel("degrees C")
    axis.legend(loc="upper left", fontsize=8, frameon=False, ncol=3)


def _cumulative_panel(axis, output):
    for column, key, label in (("CumP(m)", "precipitation", "precipitation"), ("CumMelt(m)", "melt", "melt outflow"),
                               ("CumE(m)", "sublimation", "sublimation")):
        values = output[column].astype(np.float64) * MM_PER_M
        axis.plot(values.index, values.to_numpy(), color=_COLOURS[key], linewidth=1.5, label=label)
    axis.set_title("Cumulative precipitation, melt outflow and sublimation", loc="left", fontsize=10)
    axis.set_ylabel("mm of water")
    axis.legend(loc="upper left", fontsize=8, frameon=False)


def _energy_panel(axis, output, week):
    part = output
    if week is not None:
        part = output[(output.index > week) & (output.index <= week + pd.Timedelta(days=7))]
    for column, key, label in (("Qsns(kJ/m2/hr)", "Qsns", "net shortwave Qsns"),
                               ("Qlns(kJ/m2/hr)", "Qlns", "net longwave Qlns"), ("Qh(kJ/m2/hr)", "Qh", "sensible Qh"),
                               ("Qe(kJ/m2/hr)", "Qe", "latent Qe"), ("Q(kJ/m2/hr)", "Q", "energy change Q")):
        values = part[column].astype(np.float64) * W_PER_KJ_HR
        axis.plot(values.index, values.to_numpy(), color=_COLOURS[key], linewidth=1.2, label=label,
                  linestyle="--" if key == "Q" else "-")
    axis.axhline(0, color="#bbbbbb", linewidth=0.6)
    heading = "Energy at the snow surface"
    if week is not None:
        heading += f", {week:%d %b} to {week + pd.Timedelta(days=6):%d %b %Y}"
    axis.set_title(heading, loc="left", fontsize=10)
    axis.set_ylabel("W/m\u00b2, towards the snow")
    axis.legend(loc="upper left", fontsize=8, frameon=False, ncol=5)
    if len(part) == 0:
        axis.text(0.5, 0.5, "no steps in this week", transform=axis.transAxes, ha="center", va="center")


def _summary(output):
    """Peak, melt-out and totals of a run, for the title."""
    if len(output) == 0:
        return "no steps"
    swe = output["SWE(m)"].astype(np.float64)
    peak_at = swe.idxmax()
    when = f"{peak_at:%Y-%m-%d}" if isinstance(peak_at, pd.Timestamp) else f"step {peak_at}"
    last = output.iloc[-1]
    return (
        f"peak {swe.max() * MM_PER_M:.0f} mm on {when}\nprecipitation {float(last['CumP(m)']) * MM_PER_M:.0f} mm, "
        f"melt outflow {float(last['CumMelt(m)']) * MM_PER_M:.0f} mm, sublimation "
        f"{float(last['CumE(m)']) * MM_PER_M:.1f} mm; mass-balance error {float(last['MassError(m)']):.3g} m"
    )


def run_figure(output, *, observed=None, title=None, week=None, before=None, extra_panels=0):
    """The figure of a run's output DataFrame (see :meth:`pointsnow.RunResult.plot`).

    Parameters
    ----------
    output : pandas.DataFrame
        A run's output (:attr:`pointsnow.RunResult.output`).
    observed : pandas.Series, str or path, optional
        Observed SWE (m) by day, drawn with the model's SWE (a Series by
        date or an observation file of year month day SWE).
    title : str, optional
        A first line of the figure's title.
    week : date-like, optional
        The start of the week of the energy panel (default: a week of
        melt).
    before : pandas.DataFrame, optional
        Another run's output, drawn grey under the SWE ("before").
    extra_panels : int
        Panels left free above the others.

    Returns
    -------
    (matplotlib.figure.Figure, list of matplotlib.axes.Axes)
        The figure and its `extra_panels` free axes.

    Examples
    --------
    >>> import pointsnow
    >>> from pointsnow.plot import run_figure
    >>> output = pointsnow.run(pointsnow.read_deck("examples/alpine_meadow/control.dat")).output
    >>> figure, free = run_figure(output, title="alpine meadow")
    >>> len(figure.axes), free
    (5, [])
    """
    observed = _observed_series(observed)
    week = pd.Timestamp(week) if week is not None else _melt_week(output)
    figure, axes = _figure(5 + extra_panels)
    free, (swe, canopy, temperature, cumulative, energy) = axes[:extra_panels], axes[extra_panels:]
    _swe_panel(swe, output, observed, week, before=before,
               labels=("SWE, calibrated", "SWE, before") if before is not None else ("SWE", "before"))
    swe.set_title("Snow water equivalent on the ground" + _rmse_text(output, observed), loc="left", fontsize=10)
    _canopy_panel(canopy, output)
    _temperature_panel(temperature, output)
    _cumulative_panel(cumulative, output)
    _energy_panel(energy, output, week)
    for axis in (swe, canopy, temperature, cumulative):
        _dated(axis, output.index)
        if isinstance(output.index, pd.DatetimeIndex) and len(output):
            axis.set_xlim(output.index[0], output.index[-1])
    _dated(energy, output.index)
    figure.suptitle((title + "\n" if title else "") + _summary(output), fontsize=11)
    return figure, free


def history_panel(axis, history, initial_rmse=None):
    """Draws the best RMSE after each generation of a calibration.

    Parameters
    ----------
    axis : matplotlib.axes.Axes
        Where to draw.
    history : pandas.DataFrame
        A calibration's history (:attr:`pointsnow.Calibration.history`:
        ``generation``, ``best_rmse_mm``).
    initial_rmse : float, optional
        The RMSE (mm) of the deck as given, drawn as a dashed line.

    Returns
    -------
    None

    Examples
    --------
    >>> import pandas as pd
    >>> from matplotlib.figure import Figure
    >>> from pointsnow.plot import history_panel
    >>> axis = Figure().subplots()
    >>> history_panel(axis, pd.DataFrame({"generation": [1, 2], "best_rmse_mm": [30.0, 12.5]}), 80.0)
    >>> axis.get_ylabel()
    'RMSE, mm'
    """
    axis.plot(history["generation"], history["best_rmse_mm"], color=_COLOURS["swe"], marker=".", linewidth=1.2)
    if initial_rmse is not None and np.isfinite(initial_rmse):
        axis.axhline(initial_rmse, color=_COLOURS["before"], linestyle="--", linewidth=1.0,
                     label=f"the deck as given, {initial_rmse:.1f} mm")
        axis.legend(loc="upper right", fontsize=8, frameon=False)
    axis.set_title("Calibration: best daily SWE RMSE after each generation", loc="left", fontsize=10)
    axis.set_xlabel("generation")
    axis.set_ylabel("RMSE, mm")
    axis.set_ylim(bottom=0)
