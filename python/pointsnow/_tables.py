"""Names of the model's values, from the C++ tables (one source for both)."""

from . import _core

#: Parameter file positions 1..32: (name, meaning, unit).
PARAM_TABLE = [tuple(entry) for entry in _core.param_table]
#: Site file positions 1..9: (name, meaning, unit).
SITE_TABLE = [tuple(entry) for entry in _core.site_table]
PARAM_NAMES = [entry[0] for entry in PARAM_TABLE]
SITE_NAMES = [entry[0] for entry in SITE_TABLE]
#: Forcing record values 1..9: (name, unit).
FORCING_FIELDS = [tuple(entry) for entry in _core.forcing_fields]
FORCING_NAMES = [entry[0] for entry in FORCING_FIELDS]
#: Output columns 1..67: (header as coltab writes it, NetCDF-valid name, unit, long name).
OUTPUT_COLUMNS = [tuple(entry) for entry in _core.output_columns]
OUTPUT_HEADERS = [entry[0] for entry in OUTPUT_COLUMNS]
#: The output columns' names as Python identifiers (those of the xarray variables).
OUTPUT_NAMES = [entry[1] for entry in OUTPUT_COLUMNS]
#: The 13 values of the forcing file's header, in file order.
HEADER_NAMES = list(_core.header_names)
