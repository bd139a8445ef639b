/*
 * Turns weather series given as numpy arrays into the model's forcing records, and offers the unit
 * checks and conversions that go with them. The conversion of sites checks the shapes, points the
 * converter at the arrays' own memory, runs it without the interpreter lock, and copies what it
 * made into new arrays and lists. Arguments that do not fit together raise InputError for the
 * whole call, while a site that fails is reported in the lists beside the others.
 */
#include "python/src/core_forcing.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "forcing/conversion.hpp"
#include "forcing/quantities.hpp"
#include "forcing/units.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "pointsnow/errors.hpp"

namespace py = pybind11;

namespace pointsnow::python {

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::list names(const std::vector<std::string_view>& list) {
  py::list out;
  for (auto name : list) out.append(std::string(name));
  return out;
}

// Copies each entry into plain Python values, in the order of forcing::quantities, so Python can
// show or search the table without calling back into C++.
py::list quantityTable() {
  py::list table;
  for (const forcing::Quantity& q : forcing::quantities()) {
    py::dict row;
    row["key"] = std::string(q.key);
    row["meaning"] = std::string(q.meaning);
    row["model_unit"] = std::string(q.modelUnit);
    row["standard_names"] = names(q.standardNames);
    row["intercomparison_names"] = names(q.intercomparison);
    row["other_names"] = names(q.otherNames);
    row["domain_unit"] = std::string(q.domainUnit);
    row["water_unit"] = std::string(q.waterUnit);
    row["lowest"] = q.lowest;
    row["highest"] = q.highest;
    row["refusal"] = std::string(q.refusal);
    // convert_sites refuses a series whose quantity has this flag false, just as it refuses an
    // unknown key.
    row["read"] = q.read;
    row["record"] = q.written != forcing::Written::notWritten;
    row["output_name"] = std::string(q.outputName);
    table.append(row);
  }
  return table;
}

// One variable: (quantity key, variable name, units, steps x sites values, valid_min, valid_max).
using SeriesTuple = std::tuple<std::string, std::string, std::string, DoubleArray, double, double>;

py::dict convertSites(const std::vector<SeriesTuple>& series, const DoubleArray& sitePressure,
                      const DoubleArray& stepStartHours, const DoubleArray& offsetHours,
                      const py::array_t<bool, py::array::c_style | py::array::forcecast>& convert, double dtHours,
                      std::optional<double> maxGapHours, bool keepWeather) {
  forcing::SitesInput in;
  // The start hours set the number of steps and the pressures the number of sites, and the other
  // arrays are measured against these two. With 24 start hours and 3 pressures, each series must
  // be 24 x 3.
  in.steps = static_cast<std::size_t>(stepStartHours.size());
  in.sites = static_cast<std::size_t>(sitePressure.size());
  in.dtHours = dtHours;
  in.maxGapHours = maxGapHours;
  in.svp = &svpWater;  // relative humidity is over water, as the model reads it
  in.keepWeather = keepWeather;
  in.sitePressure.assign(sitePressure.data(), sitePressure.data() + sitePressure.size());
  in.stepStartHours.assign(stepStartHours.data(), stepStartHours.data() + stepStartHours.size());
  in.offsetHours.assign(offsetHours.data(), offsetHours.data() + offsetHours.size());
  // Has to come before the loop below, which reads the flags through a bare pointer and would run
  // past a shorter array.
  if (in.offsetHours.size() != in.sites || static_cast<std::size_t>(convert.size()) != in.sites)
    throw InputError("convert_sites: one pressure, offset and flag per site");
  for (std::size_t n = 0; n < in.sites; ++n) in.convert.push_back(convert.data()[n] ? 1 : 0);
  for (const auto& [key, name, unit, values, low, high] : series) {
    const forcing::Quantity* quantity = forcing::findQuantity(key);
    if (quantity == nullptr || !quantity->read) throw InputError("convert_sites: unknown quantity " + key);
    if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != in.steps ||
        static_cast<std::size_t>(values.shape(1)) != in.sites)
      throw InputError("convert_sites: variable " + name + ": expected steps x sites values");
    forcing::Series s;
    s.quantity = quantity;
    s.name = name;
    s.unit = unit;
    // A pointer into the numpy array, not a copy. The arrays in `series` keep the memory alive
    // until the function returns, but another thread must not write to them while the lock is
    // released. They are in row order, so with 3 sites the value of step 2 at site 1 is element 2
    // * 3 + 1 = 7.
    s.values = values.data();
    s.validMin = low;
    s.validMax = high;
    in.series.push_back(s);
  }
  // These four are required and any other quantity may be left out. The check asks only whether a
  // series was given, not whether its values are usable.
  for (const char* key : {"Ta", "V", "QsiObs", "QliObs"}) {
    bool found = false;
    for (const auto& s : in.series) found = found || s.quantity->key == key;
    if (!found) throw InputError(std::string("convert_sites: no variable of ") + key);
  }

  forcing::SitesOutput out;
  {
    // The converter works on `in` and `out`, which hold no Python objects. When it throws, both
    // lock guards unwind, so the lock is held again by the time the InputError is turned into a
    // Python exception.
    py::gil_scoped_release release;
    try {
      out = forcing::convertSites(in);
    } catch (const forcing::UnitError& error) {
      py::gil_scoped_acquire acquire;
      throw InputError(error.message);
    }
  }
  // The copy takes its length from out.records and checks nothing, so the converter has to deliver
  // 9 * steps * sites values, for example 648 for 24 steps and 3 sites, in the array's own row
  // order.
  py::array_t<float> records({std::size_t{9}, in.steps, in.sites});
  std::copy(out.records.begin(), out.records.end(), records.mutable_data());
  py::dict result;
  result["records"] = records;
  if (!out.observed.empty()) {
    py::array_t<double> observed({in.steps, in.sites});
    std::copy(out.observed.begin(), out.observed.end(), observed.mutable_data());
    result["observed"] = observed;
  } else {
    // The key is present either way, so a caller can test for None without first asking whether it
    // exists.
    result["observed"] = py::none();
  }
  // Parallel lists in the order of the sites: entry n of each describes the same site. Each pass
  // of the loop therefore has to append to all of them, also for a site with nothing to report.
  py::list status, key, variable, kind, step, value, reason, warning;
  for (const auto& site : out.sites) {
    status.append(site.status == forcing::SiteStatus::ok       ? "ok"
                  : site.status == forcing::SiteStatus::failed ? "failed"
                                                               : "skipped");
    key.append(site.key);
    variable.append(site.variable);
    kind.append(site.kind);
    step.append(site.step);
    value.append(site.value);
    reason.append(site.reason);
    warning.append(site.warning);
  }
  result["status"] = status;
  result["key"] = key;
  result["variable"] = variable;
  result["kind"] = kind;
  result["step"] = step;
  result["value"] = value;
  result["reason"] = reason;
  result["warning"] = warning;
  if (keepWeather) {
    py::dict weather;
    const char* weatherNames[] = {"SW", "LW", "snowfall", "rainfall", "Ta", "RH", "wind", "pressure"};
    // The names are matched to the converter's series by position, so their order and number have
    // to follow those of out.weather.
    for (std::size_t k = 0; k < out.weather.size(); ++k) weather[weatherNames[k]] = py::array(py::cast(out.weather[k]));
    result["weather"] = weather;
    // Passed as bytes, so Python gets the text exactly as made, without decoding it.
    result["record_text"] = py::bytes(out.recordText);
  }
  return result;
}

// The result has the shape of the input, whatever its number of dimensions. Input and output are
// both contiguous in row order, so one flat pass keeps each value in its place.
py::array_t<double> convertUnits(const DoubleArray& values, const std::string& from, const std::string& to) {
  try {
    const forcing::UnitConverter converter(from, to);
    py::array_t<double> out(values.request().shape);
    converter.convert(values.data(), static_cast<std::size_t>(values.size()), out.mutable_data());
    return out;
  } catch (const forcing::UnitError& error) {
    throw InputError(error.message);
  }
}

}  // namespace

void bindForcing(py::module_& m) {
  // Built once, when the module is loaded. Python code shares this one list, so a change made to
  // it is seen by all who read it.
  m.attr("forcing_quantities") = quantityTable();
  m.def("convert_sites", &convertSites, py::arg("series"), py::arg("site_pressure"), py::arg("step_start_hours"),
        py::arg("offset_hours"), py::arg("convert"), py::arg("dt_hours"), py::arg("max_gap_hours") = std::nullopt,
        py::arg("keep_weather") = false,
        "The forcing records (9 x steps x sites float32) of every site as the forcing converter makes them, "
        "and what is wrong with each site that fails.");
  m.def(
      "unit_understood",
      [](const std::string& text) {
        // A unit can be turned down in two ways: a result of False, or a UnitError that carries a
        // message, which becomes an InputError here.
        try {
          return forcing::unitUnderstood(text);
        } catch (const forcing::UnitError& error) {
          throw InputError(error.message);
        }
      },
      py::arg("text"));
  m.def(
      "units_convertible", [](const std::string& a, const std::string& b) { return forcing::unitsConvertible(a, b); },
      py::arg("source"), py::arg("target"));
  m.def(
      "same_unit", [](const std::string& a, const std::string& b) { return forcing::sameUnit(a, b); },
      py::arg("source"), py::arg("target"));
  m.def("convert_units", &convertUnits, py::arg("values"), py::arg("source"), py::arg("target"));
}

}  // namespace pointsnow::python
