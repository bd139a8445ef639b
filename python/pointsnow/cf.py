"""CF conventions of the files the package writes: units as UDUNITS reads
them, standard names where CF has one, long names everywhere."""

from __future__ import annotations

import datetime as _dt
import hashlib
import os

from ._core import __version__ as VERSION

CONVENTIONS = "CF-1.8"

#: The model's unit texts (the C++ tables) in the spelling UDUNITS reads.
_UDUNITS = {"C": "degC", "m/hr": "m h-1", "kJ/m2/hr": "kJ m-2 h-1", "m/s": "m s-1", "hr": "h", "kJ/m2": "kJ m-2"}

#: CF standard names of output columns (by their NetCDF name), where CF has one.
STANDARD_NAMES = {
    "Ta": "air_temperature",
    "P": "lwe_precipitation_rate",
    "V": "wind_speed",
    "RH": "relative_humidity",
    "Qsi": "surface_downwelling_shortwave_flux_in_air",
    "Qli": "surface_downwelling_longwave_flux_in_air",
    "SWE": "lwe_thickness_of_surface_snow_amount",
    "Ts": "surface_temperature",
    "Qh": "surface_downward_sensible_heat_flux",
    "Qe": "surface_downward_latent_heat_flux",
    "Tc": "canopy_temperature",
    "depth": "surface_snow_thickness",
}


def udunits(unit: str) -> str:
    """The UDUNITS spelling of one of the model's unit texts."""
    return _UDUNITS.get(unit, unit)


def column_attributes(name, unit, long_name):
    """``units``, ``long_name`` and, where CF has one, ``standard_name`` of an output column."""
    attrs = {"units": udunits(unit), "long_name": long_name}
    if name in STANDARD_NAMES:
        attrs["standard_name"] = STANDARD_NAMES[name]
    return attrs


TIME_ATTRIBUTES = {"standard_name": "time", "long_name": "end of the step", "axis": "T"}
TIME_ENCODING = {"units": "hours since 1970-01-01 00:00:00", "calendar": "proleptic_gregorian", "dtype": "float64"}


def file_checksum(path) -> str:
    """SHA-256 of a file, or of every file of a directory (a Zarr store) in name order."""
    digest = hashlib.sha256()
    path = os.fspath(path)
    if os.path.isdir(path):
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                digest.update(os.path.relpath(full, path).encode())
                with open(full, "rb") as handle:
                    for block in iter(lambda: handle.read(1 << 20), b""):
                        digest.update(block)
    else:
        with open(path, "rb") as handle:
            for block in iter(lambda: handle.read(1 << 20), b""):
                digest.update(block)
    return digest.hexdigest()


def history_line(what, inputs) -> str:
    """`<UTC time> pointsnow <version> <what>; <input> sha256:<hex>, ...`"""
    now = _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    parts = []
    for name, checksum in inputs:
        parts.append(f"{name} sha256:{checksum}" if checksum else f"{name}")
    tail = ("; inputs: " + ", ".join(parts)) if parts else ""
    return f"{now} pointsnow {VERSION} {what}{tail}"


def global_attributes(title, history, feature_type=None):
    """The attributes of a whole file: ``Conventions``, ``title``, ``source``, ``history``, ``featureType``."""
    attrs = {"Conventions": CONVENTIONS, "title": title, "source": f"pointsnow {VERSION}", "history": history}
    if feature_type:
        attrs["featureType"] = feature_type
    return attrs

