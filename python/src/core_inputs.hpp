// Conversions between the extension's Python-side values and the model's
// records: a run's inputs travel as a dict of sequences whose reals are
// 4-byte floats widened to Python floats, so every conversion back is exact.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow::python {

namespace py = pybind11;

// The names of the 13 header values, in the order of the forcing file's two reads.
extern const std::vector<std::string> headerNames;

// A dict with keys params (32), site (9), geometry (3), transmission (14:
// tfA, tfC, the ranges of months 1..12), radiation_option, header (13),
// names (param, site, forcing file) and conserve_mass.
RunInputs inputsFromDict(const py::dict& values);
py::dict dictFromInputs(const RunInputs& inputs);

// A float32 array of n x 9 forcing records, C order, copied into records.
using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
std::vector<ForcingRecord> recordsOf(const FloatArray& records);

// n x 9 float32 array of records.
FloatArray arrayOf(const std::vector<ForcingRecord>& records);

}  // namespace pointsnow::python
