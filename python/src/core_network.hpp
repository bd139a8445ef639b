// The network engine of an assimilation over many sites bound for Python.
#pragma once

#include <pybind11/pybind11.h>

namespace pointsnow::python {

void bindNetwork(pybind11::module_& m);

}  // namespace pointsnow::python
