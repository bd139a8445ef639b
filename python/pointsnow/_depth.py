"""Snow depth as the model itself sees it.

The model carries no depth of its own: it derives one from the ground snow
water equivalent and its one snow density wherever a depth is needed (the
shallow-snow albedo, the conducting layer). Results and observations of depth
use the same derivation, in 4-byte floats, so that a depth is exactly the one
the model's albedo saw: the one of the core's table of observed kinds
(``_core.modelled_values``), which the assimilation's members use too.
"""

import numpy as np

from . import _core

WATER_DENSITY = np.float32(1000.0)  # kg/m3


def snow_depth(swe, snow_density):
    """Snow depth (m) from SWE (m) and the deck's snow density (kg/m3).

    Computed as ``swe / (snow_density / 1000)`` in float32, the order the
    model's step uses for the albedo.

    Parameters
    ----------
    swe : float, array-like or pandas.Series
        Snow water equivalent on the ground (m).
    snow_density : float
        The deck's snow density, ``snowDensity`` (kg/m3).

    Returns
    -------
    numpy.ndarray or pandas.Series
        The depth (m), float32, of the shape of `swe`: a Series named
        ``depth`` with the index of `swe`, otherwise an array (0-d for a
        scalar).

    Raises
    ------
    ValueError, TypeError
        Values that are not numbers.

    Examples
    --------
    >>> from pointsnow import snow_depth
    >>> float(snow_depth(0.3, 300.0))
    1.0
    >>> snow_depth([0.1, 0.2], 250.0)
    array([0.4, 0.8], dtype=float32)
    """
    if hasattr(swe, "to_numpy") and hasattr(swe, "index"):
        import pandas as pd

        return pd.Series(_depth_of(swe.to_numpy(dtype=np.float32), snow_density), index=swe.index, name="depth")
    return _depth_of(np.asarray(swe, dtype=np.float32), snow_density)


def _depth_of(swe, snow_density):
    """The depth of float32 SWE values of any shape, derived by the core's
    table of observed kinds (the one derivation every door uses)."""
    flat = np.ascontiguousarray(swe, dtype=np.float32).ravel()
    densities = np.full(flat.size, np.float32(snow_density), dtype=np.float32)
    return np.asarray(_core.modelled_values(_DEPTH, flat, densities), dtype=np.float32).reshape(np.shape(swe))


#: The place of the snow depth in the core's table of observed kinds.
_DEPTH = [row["name"] for row in _core.assimilation_kinds].index("depth")
