// The binding of the assimilation engine.
#pragma once

#include <pybind11/pybind11.h>

namespace pointsnow::python {

namespace py = pybind11;

void bindAssimilate(py::module_& m);

}  // namespace pointsnow::python
