// The binding of the forcing converter (forcing/): its table of quantities,
// units through UDUNITS-2 and the conversion of the forcing of many sites,
// arrays in and arrays out.
#pragma once

#include <pybind11/pybind11.h>

namespace pointsnow::python {

void bindForcing(pybind11::module_& m);

}  // namespace pointsnow::python
