"""pointsnow: a point model of a seasonal snowpack under a forest canopy.

The model runs in C++ (the same code as the ``pointsnow`` program, giving the
same bits); this package reads and writes decks, runs them with the
interpreter lock released, converts NetCDF forcing, runs ensembles locally or
on a Dask cluster and calibrates values against observed snow water
equivalent.

    import pointsnow
    deck = pointsnow.read_deck("examples/alpine_meadow/control.dat")
    result = pointsnow.run(deck)
    result.output["SWE(m)"].max()
"""

import warnings as _warnings

from ._core import __version__
from ._deck import Deck, read_deck, value_names
from ._depth import snow_depth
from ._errors import Error, InputError, ModelStopped, OutputError, SeldomValueWarning
from ._interrupt import Interrupted
from ._run import RunResult, run
from ._state import State

# The public surface: these names and the modules pointsnow.plot and
# pointsnow.distributed (docs/python.md, "What is public"). Every other module
# is the package's own and may change.
__all__ = [
    "Deck",
    "Error",
    "InputError",
    "Interrupted",
    "ModelStopped",
    "OutputError",
    "RunResult",
    "SeldomValueWarning",
    "State",
    "read_deck",
    "run",
    "snow_depth",
    "value_names",
]

try:  # the ensemble runner is bound when the extension was built with it
    from ._ensemble import (MembersTable, members_table, parse_summary, read_members,  # noqa: F401
                            read_observed, run_ensemble, summary_columns, summary_csv, summary_frame)

    __all__ += ["run_ensemble", "read_observed", "read_members", "members_table", "MembersTable", "parse_summary",
                "summary_columns", "summary_csv", "summary_frame"]
except ImportError:  # pragma: no cover
    pass

try:
    from ._assimilate import (DEPTH_ERROR, KIND_TABLE, PERTURBATION_TABLE, SWE_ERROR, Assimilation,  # noqa: F401
                              MemberFailureWarning, Observations, assimilate, crps, match_observations,
                              read_observations)

    __all__ += ["assimilate", "Assimilation", "read_observations", "match_observations", "Observations", "crps",
                "MemberFailureWarning", "KIND_TABLE", "PERTURBATION_TABLE", "SWE_ERROR", "DEPTH_ERROR"]
except ImportError:  # pragma: no cover
    pass

try:
    from ._calibrate import Calibration, CalibrationWarning, calibrate, pooled_scores  # noqa: F401
    from ._calibrate import score as calibrate_score  # noqa: F401

    __all__ += ["calibrate", "Calibration", "calibrate_score", "CalibrationWarning", "pooled_scores"]
except ImportError:  # pragma: no cover
    pass

try:  # NetCDF forcing of one site (needs xarray)
    from ._forcing import NetcdfForcing, from_netcdf  # noqa: F401

    __all__ += ["from_netcdf", "NetcdfForcing"]
except ImportError:  # pragma: no cover
    pass

try:  # many sites from CF NetCDF (needs xarray)
    from ._sites import run_sites, site_summary  # noqa: F401

    __all__ += ["run_sites", "site_summary"]
except ImportError:  # pragma: no cover
    pass


def __getattr__(name):
    # The former name of RunResult: the C++ library's Run is the object that
    # steps a run, so the result of one has a name of its own.
    if name == "Run":
        _warnings.warn("pointsnow.Run is deprecated: it is pointsnow.RunResult, the result of pointsnow.run",
                       DeprecationWarning, stacklevel=2)
        return RunResult
    raise AttributeError(f"module 'pointsnow' has no attribute {name!r}")
