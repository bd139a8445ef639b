// The extension's file formats and conversions: the text of a deck as the
// model's free-format write gives it, the skipped records of a forcing file,
// and the hourly conversion of gridded forcing shared with metconvert.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "pointsnow/records.hpp"
#include "python/src/core_inputs.hpp"
#include "support/file_identity.hpp"

namespace pointsnow::python {

// A Python value's text (blanks around it ignored, as in a members cell) by
// the grammar of every input file (support/number_grammar.hpp): the same
// float, or the same refusal as an InputError ("expected a real number,
// found \"abc\"").
float readReal(const std::string& text);
double readDouble(const std::string& text);
int readInteger(const std::string& text);

// The values of the records a forcing file skips before its first step (7
// each, 8 when the ground heat flux comes from the records). The file has
// been read once already, so its header and skipped records are known good.
std::vector<std::vector<float>> readSkippedRecords(const std::string& forcingFile, const ForcingHeader& header);

// The texts of a deck's five files (keys control, param, site, tf, forcing),
// every real in the shortest form that reads back to the same 4-byte float.
// The control file names forcing.dat, out.dat, param.dat, site.dat, tf.dat.
py::dict deckTexts(const py::dict& inputs, const FloatArray& records, const std::vector<std::vector<float>>& skipped);

// Writes each (path, text) whole, after refusing, with an OutputError, a path
// that is the same file as one of `inputs` or as a path before it: no input is
// ever overwritten (the refusal every program makes, support/file_identity.hpp).
void writeFiles(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& inputs);

// The same-file refusal of every program, as an OutputError: an output that is
// one of the inputs, or the same file as an output before it.
void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs);

// Relative humidity (fraction, at most 1) of air of specific humidity q
// (kg/kg) at pressure p (Pa) and temperature Ta (K, in C as metconvert
// converts it): the vapour pressure
// q p / (0.622 + 0.378 q) over the model's saturation vapour pressure.
py::array_t<double> relativeHumidity(const py::array_t<double>& q, const py::array_t<double>& p,
                                     const py::array_t<double>& Ta);

// The forcing of consecutive hours, converted as metconvert converts them:
// `hours` since 1970-01-01 00:00 (the offset applied), SW and LW (W/m2),
// snowfall and rainfall (kg/m2/s), Ta (K), RH (fraction), wind (m/s),
// pressure (Pa). Returns (forcing text, transmission-file text, mean
// pressure (Pa), its text as metconvert prints it, daily ranges (C)). `header` holds Ub, SWE, tausn, SWEc,
// tsInitial, skip count, conduction and ground heat options.
py::tuple convertHourly(const py::array_t<long long>& hours, const py::dict& weather, const py::tuple& header,
                        double tfA, double tfC);

}  // namespace pointsnow::python
