// The binding of the one observation reader (support/observed_file.hpp):
// files read into named columns of arrays, and the check of observed values
// given from Python (a Series, a NetCDF variable) by the same table of kinds.
#pragma once

#include <pybind11/pybind11.h>

namespace pointsnow::python {

namespace py = pybind11;

void bindObservations(py::module_& m);

}  // namespace pointsnow::python
