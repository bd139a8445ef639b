// The binding of the runner of many sites, each with its own values and forcing.
#pragma once

#include <pybind11/pybind11.h>

namespace pointsnow::python {

void bindSites(pybind11::module_& m);

}  // namespace pointsnow::python
