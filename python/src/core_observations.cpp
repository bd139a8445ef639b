// Observation files and values for Python, through the reader every program
// uses: a table crosses as arrays (days since 1970-01-01, lines, a rows x
// kinds matrix of values in m with NaN where not observed), never as text.
#include "python/src/core_observations.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "pointsnow/errors.hpp"
#include "support/observed_file.hpp"
#include "support/observed_times.hpp"

namespace pointsnow::python {

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(const ObservedDate& date) {
  const int y = date.year - (date.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

ObservedLayout layoutOf(const std::optional<std::vector<std::string>>& columns) {
  if (!columns) return standardObservedLayout();
  ObservedLayout layout;
  if (std::string problem = observedLayoutOf(*columns, layout); !problem.empty()) throw InputError(problem);
  return layout;
}

// The table as Python receives it: kinds, days, lines, values (rows x kinds).
py::dict tableOf(const ObservedTable& table) {
  if (!table.error.empty()) throw InputError(table.error);
  const auto rows = static_cast<py::ssize_t>(table.dates.size());
  const auto kinds = static_cast<py::ssize_t>(table.kinds.size());
  py::array_t<long long> days(rows);
  py::array_t<int> lines(rows);
  py::array_t<double> values({rows, kinds});
  auto d = days.mutable_unchecked<1>();
  auto l = lines.mutable_unchecked<1>();
  auto v = values.mutable_unchecked<2>();
  for (py::ssize_t r = 0; r < rows; ++r) {
    d(r) = daysFromCivil(table.dates[static_cast<std::size_t>(r)]);
    l(r) = table.lines[static_cast<std::size_t>(r)];
    for (py::ssize_t k = 0; k < kinds; ++k) {
      v(r, k) = table.values[static_cast<std::size_t>(k)][static_cast<std::size_t>(r)];
    }
  }
  py::dict out;
  out["kinds"] = table.kinds;
  out["days"] = days;
  out["lines"] = lines;
  out["values"] = values;
  return out;
}

const ObservedQuantity& quantityOf(const std::string& name) {
  const ObservedQuantity* kind = findObservedQuantity(name);
  if (kind == nullptr)
    throw InputError("unknown observation kind \"" + name + "\": expected " + observedQuantityNames());
  return *kind;
}

// The first value of `values` the kind cannot take and why; (-1, "") for none.
// NaN counts as a value here: a door that reads NaN as "not observed" drops it first.
py::tuple firstImpossible(const std::string& name, const DoubleArray& values) {
  const ObservedQuantity& kind = quantityOf(name);
  const double* data = values.data();
  for (py::ssize_t i = 0; i < values.size(); ++i) {
    std::string problem = observedValueProblem(kind, data[i]);
    if (!problem.empty()) return py::make_tuple(i, problem);
  }
  return py::make_tuple(-1, std::string());
}

}  // namespace

void bindObservations(py::module_& m) {
  py::list kinds;
  for (const ObservedQuantity& kind : observedQuantities()) {
    kinds.append(py::make_tuple(std::string(kind.name), std::string(kind.description), std::string(kind.unit),
                                kind.lowest, kind.highest));
  }
  m.attr("observed_kinds") = kinds;  // (name, description, unit, lowest, highest), in the file's column order
  m.def(
      "read_observation_file",
      [](const std::string& file, const std::optional<std::vector<std::string>>& columns) {
        ObservedTable table;
        {
          py::gil_scoped_release release;
          table = readObservationFile(file, layoutOf(columns));
        }
        return tableOf(table);
      },
      py::arg("file"), py::arg("columns") = py::none(),
      "An observation file read as every program reads it: dict of kinds, days (since 1970-01-01), lines and "
      "values (rows x kinds, m, NaN where not observed). `columns`: the kinds of a header-free file, in order "
      "(default: swe, then an optional depth). Raises InputError naming the line.");
  m.def(
      "parse_observations",
      [](const std::string& text, const std::string& source, const std::optional<std::vector<std::string>>& columns) {
        return tableOf(parseObservations(text, source, layoutOf(columns)));
      },
      py::arg("text"), py::arg("source"), py::arg("columns") = py::none(),
      "The same for the text of such a file; `source` names it in messages.");
  m.def(
      "observed_times_problem",
      [](const py::array_t<long long, py::array::c_style | py::array::forcecast>& nanoseconds, bool daily) {
        return observedTimesProblem(std::vector<long long>(nanoseconds.data(), nanoseconds.data() + nanoseconds.size()),
                                    daily);
      },
      py::arg("nanoseconds"), py::arg("daily"),
      "The refusal of the first observation time (nanoseconds since 1970-01-01 00:00) given twice or, with daily, "
      "of the second time of one day; \"\" when none is.");
  m.def("observed_value_problem", &firstImpossible, py::arg("kind"), py::arg("values"),
        "(index, why) of the first value (m) the kind cannot take, as the observation files refuse it; (-1, '') "
        "when every value is possible.");
  m.def(
      "observed_kind", [](const std::string& name) { return std::string(quantityOf(name).name); }, py::arg("name"),
      "The kind's name for a name given in any case (\"SWE\" is \"swe\"); InputError for an unknown kind.");
}

}  // namespace pointsnow::python
