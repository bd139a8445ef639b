"""The per-site summary of many sites: how each site's run ended (the
status flags), its peak, melt-out and mass-balance error, the scores against
observed snow, and how the texts and days of it are stored in an output
(NetCDF keeps the texts as attributes of ``status``; days are YYYYMMDD
numbers) and read back."""

from __future__ import annotations

import os

import numpy as np
import pandas as pd

_STATUS = {"ok": 0, "stopped": 1, "failed": 2, "skipped": 3}

_SUMMARY = {
    "status": (np.int8, {"long_name": "how the site's run ended", "flag_values": np.array([0, 1, 2, 3], dtype=np.int8),
                         "flag_meanings": "ok stopped failed skipped"}),
    "message": (str, {"long_name": "why the site's run did not end well (empty when it did)"}),
    "warning": (str, {"long_name": "the run's warnings about values that are possible but seldom (empty for none)"}),
    "steps": (np.int32, {"long_name": "steps run", "units": "1"}),
    "peak_swe": (np.float32, {"long_name": "largest daily snow water equivalent", "units": "m"}),
    # Days as YYYYMMDD numbers, NaN where there is none: a time variable with
    # missing values makes xarray warn on every open.
    "peak_date": (np.float64, {"long_name": "day of the largest daily snow water equivalent (YYYYMMDD)", "units": "1",
                               "comment": "year * 10000 + month * 100 + day; missing where the season has no snow"}),
    "melt_out_date": (np.float64, {"long_name": "first day after the peak below 0.001 m of snow water equivalent (YYYYMMDD)",
                                   "units": "1", "comment": "year * 10000 + month * 100 + day; missing where the snow "
                                   "does not melt out"}),
    "final_mass_balance_error": (np.float32, {"long_name": "running mass-balance error after the last step", "units": "m"}),
}
_OBSERVED_SUMMARY = {
    "days_compared": (np.int32, {"long_name": "days with both a model and an observed snow water equivalent", "units": "1"}),
    "swe_rmse": (np.float64, {"long_name": "root mean square difference of daily snow water equivalent, model minus observed",
                              "units": "mm"}),
    "swe_bias": (np.float64, {"long_name": "mean difference of daily snow water equivalent, model minus observed",
                              "units": "mm"}),
}


def _days(texts):
    """YYYYMMDD numbers of dates given as text ("" for none: NaN)."""
    out = np.full(len(texts), np.nan)
    for n, text in enumerate(texts):
        if text:
            day = pd.Timestamp(text)
            out[n] = day.year * 10000 + day.month * 100 + day.day
    return out


def _dates_of_days(values):
    """Timestamps (NaT for NaN) of YYYYMMDD numbers."""
    values = np.asarray(values, dtype=np.float64).reshape(-1)
    texts = [f"{int(v):08d}" if np.isfinite(v) else None for v in values]
    return pd.to_datetime(pd.Series(texts, dtype=object), format="%Y%m%d").to_numpy()


#: The per-site texts of a NetCDF output are attributes of ``status`` (a
#: text variable other than the station identifier is one CDO refuses):
#: one line "<site number><tab><text>" per site with a text, sites numbered
#: from 0 in the order of the site dimensions.
_TEXT_ATTRIBUTES = {"message": "site_messages", "warning": "site_warnings"}


def _text_lines(texts, first):
    return [f"{first + n}\t{' '.join(str(t).splitlines())}" for n, t in enumerate(np.asarray(texts).reshape(-1)) if t]


def _gather_texts(status, chunk_count):
    """The per-chunk text attributes of `status` made its attributes of every site, in site order."""
    present = set(status.ncattrs())
    for attribute in _TEXT_ATTRIBUTES.values():
        parts = []
        for index in range(chunk_count):
            name = f"{attribute}_{index}"
            if name in present:
                parts.append(str(status.getncattr(name)))
                status.delncattr(name)
        lines = [line for part in parts for line in part.split("\n") if line]
        status.setncattr(attribute, "\n".join(sorted(lines, key=lambda line: int(line.partition("\t")[0]))))


def _texts_of_lines(text, count):
    out = np.full(count, "", dtype=object)
    for line in filter(None, str(text).split("\n")):
        number, _, value = line.partition("\t")
        out[int(number)] = value
    return out


def finished_summary(finished):
    """The per-site summary of the chunks that finished before an
    interruption, as :func:`read_summary` gives it (sites numbered from 0 in
    the forcing's order), from [(first site, summary)], or None when none finished."""
    if not finished:
        return None
    finished = sorted(finished, key=lambda item: item[0])
    columns = {}
    for name in finished[0][1]:
        columns[name] = np.concatenate([np.asarray(summary[name]).reshape(-1) for _, summary in finished])
    sites_index = np.concatenate([first + np.arange(np.asarray(summary["status"]).size) for first, summary in finished])
    frame = pd.DataFrame(columns, index=pd.Index(sites_index, name="site"))
    for name in ("peak_date", "melt_out_date"):
        if name in frame:
            frame[name] = _dates_of_days(frame[name].to_numpy())
    inverse = {v: k for k, v in _STATUS.items()}
    frame["status"] = [inverse.get(int(v), "failed") for v in frame["status"]]
    return frame


def read_summary(output):
    """The per-site summary of a sites output (NetCDF or Zarr) as a DataFrame
    (``pointsnow.site_summary``)."""
    import xarray as xr

    path = os.fspath(output)
    dataset = xr.open_zarr(path) if os.path.isdir(path) else xr.open_dataset(path)
    with dataset:
        names = [n for n in list(_SUMMARY) + list(_OBSERVED_SUMMARY) if n in dataset and n not in dataset.coords]
        status = dataset["status"]
        frame = dataset[names].reset_coords(drop=True).to_dataframe()
        for name, attribute in _TEXT_ATTRIBUTES.items():
            if name not in dataset and attribute in status.attrs:  # a NetCDF output: texts of status
                column = _texts_of_lines(status.attrs[attribute], status.size)
                frame.insert(list(_SUMMARY).index(name), name, column)  # after status, as a store's
        for name in _TEXT_ATTRIBUTES:  # a store's empty text is its fill value, read as missing
            if name in frame:
                frame[name] = [v if isinstance(v, str) else "" for v in frame[name]]
        for name in ("peak_date", "melt_out_date"):
            if name in frame and frame[name].dtype.kind != "M":
                frame[name] = _dates_of_days(frame[name].to_numpy())
        if "station_id" in dataset.coords or "station_id" in dataset:
            frame.insert(0, "station_id", dataset["station_id"].values.reshape(-1))
        inverse = {v: k for k, v in _STATUS.items()}
        frame["status"] = [inverse.get(int(v), "failed") for v in frame["status"]]
    return frame
