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

from ._core import __version__
from ._deck import Deck, read_deck, value_names
from ._errors import Error, InputError, ModelStopped, OutputError, SeldomValueWarning
from ._interrupt import Interrupted
from ._run import Run, RunResult, run
from ._state import State

__all__ = [
    "Deck",
    "Error",
    "InputError",
    "Interrupted",
    "ModelStopped",
    "OutputError",
    "Run",
    "RunResult",
    "SeldomValueWarning",
    "State",
    "read_deck",
    "run",
    "value_names",
]

try:  # the ensemble runner is bound when the extension was built with it
    from ._ensemble import read_observed, run_ensemble  # noqa: F401

    __all__ += ["run_ensemble", "read_observed"]
except ImportError:  # pragma: no cover
    pass

try:
    from ._assimilate import Assimilation, assimilate  # noqa: F401

    __all__ += ["assimilate", "Assimilation"]
except ImportError:  # pragma: no cover
    pass

try:
    from ._calibrate import Calibration, calibrate  # noqa: F401
    from ._calibrate import score as calibrate_score  # noqa: F401

    __all__ += ["calibrate", "Calibration", "calibrate_score"]
except ImportError:  # pragma: no cover
    pass

try:  # many sites from CF NetCDF (needs xarray)
    from . import _units as units  # noqa: F401
    from ._sites import run_sites, site_summary  # noqa: F401

    __all__ += ["run_sites", "site_summary"]
except ImportError:  # pragma: no cover
    pass
