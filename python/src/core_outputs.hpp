// The binding of the outputs written through a scratch and renamed into
// place (support/output_place.hpp): the checks before a run, the lock, the
// scratch of a store, and the rename when whole; two outputs to one file.
// Refusals are OutputErrors.
#pragma once

#include <pybind11/pybind11.h>

namespace pointsnow::python {

void bindOutputs(pybind11::module_& m);

}  // namespace pointsnow::python
