// Many sites at once for Python: one base deck, and for every site its own
// forcing records and its own values (a members table of text cells, as a
// members file of pointsnow-ensemble holds them), run by the ensemble's
// runner of sites with the interpreter lock released.
#include "python/src/core_sites.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ensemble/sites_run.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/run.hpp"
#include "python/src/core_control.hpp"
#include "python/src/core_inputs.hpp"
#include "support/date_text.hpp"

namespace pointsnow::python {

namespace {

using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::string dateText(const Date& d) { return pointsnow::dateText(d.year, d.month, d.day); }

py::dict runSites(const py::dict& inputValues, const FloatArray& series, const std::vector<std::string>& columns,
                  const std::vector<std::vector<std::string>>& cells, const std::string& source, const BoolArray& run,
                  const std::vector<int>& outputColumns, unsigned threads,
                  const std::vector<std::tuple<int, int, int>>& observedDates,
                  const std::optional<DoubleArray>& observed, const std::optional<DoubleArray>& starts, int firstSite,
                  WorkControl* control, bool acceptUnits) {
  const RunInputs base = inputsFromDict(inputValues);
  if (series.ndim() != 3 || series.shape(0) != forcingRecordCount) {
    throw InputError("sites: the forcing is an array of 9 x steps x sites");
  }
  const auto steps = static_cast<std::size_t>(series.shape(1));
  const auto sites = static_cast<std::size_t>(series.shape(2));
  if (cells.size() != sites || static_cast<std::size_t>(run.size()) != sites) {
    throw InputError("sites: one row of values and one run flag per site");
  }
  for (int column : outputColumns) {
    if (column < 1 || column > outputColumnCount) throw InputError("sites: output columns are 1 to 67");
  }
  if (observed && (observed->ndim() != 2 || static_cast<std::size_t>(observed->shape(0)) != sites ||
                   static_cast<std::size_t>(observed->shape(1)) != observedDates.size())) {
    throw InputError("sites: observations are an array of sites x days");
  }

  if (starts && (starts->ndim() != 2 || static_cast<std::size_t>(starts->shape(0)) != sites || starts->shape(1) != 4)) {
    throw InputError("sites: the start times are an array of sites x 4 (year, month, day, hour)");
  }

  MembersTable table;
  table.source = source;
  table.columns = columns;
  for (std::size_t n = 0; n < sites; ++n) table.lines.push_back(static_cast<int>(n) + firstSite);
  table.rows = cells;
  const std::vector<Member> members = parseMembers(table);

  py::array_t<float> out({outputColumns.size(), sites, steps});
  float* outData = out.mutable_data();

  ensemble::SitesJob job;
  job.base = &base;
  job.members = &members;
  job.forcing = {series.data(), steps, sites};
  job.run = run.data();
  job.columns = outputColumns;
  job.conserveMass = base.options.conserveMass;
  job.acceptUnits = acceptUnits;
  if (observed) {
    for (const auto& [y, m, d] : observedDates) job.observed.dates.push_back({y, m, d});
    job.observed.values = observed->data();
  }
  if (starts) job.starts = starts->data();
  job.threads = threads;
  if (control != nullptr) job.stop = &control->stop;

  std::vector<ensemble::SiteResult> results;
  {
    py::gil_scoped_release release;
    results = ensemble::runSites(job, outData);
  }

  py::array_t<long long> stepCount(static_cast<py::ssize_t>(sites));
  py::array_t<long long> refused(static_cast<py::ssize_t>(sites));
  py::array_t<float> peak(static_cast<py::ssize_t>(sites));
  py::array_t<float> massError(static_cast<py::ssize_t>(sites));
  py::array_t<float> density(static_cast<py::ssize_t>(sites));
  py::array_t<float> cumMelt(static_cast<py::ssize_t>(sites));
  py::array_t<double> rmse(static_cast<py::ssize_t>(sites));
  py::array_t<double> bias(static_cast<py::ssize_t>(sites));
  py::array_t<int> compared(static_cast<py::ssize_t>(sites));
  py::list status, message, peakDate, meltOut, warning;
  for (std::size_t n = 0; n < sites; ++n) {
    const MemberSummary& row = results[n].row;
    const auto i = static_cast<py::ssize_t>(n);
    status.append(std::string(statusName(row.status)));
    message.append(row.message);
    warning.append(results[n].warnings);
    stepCount.mutable_at(i) = row.steps;
    refused.mutable_at(i) = results[n].refusedRecord;
    const bool ran = row.steps > 0;
    peak.mutable_at(i) = ran ? row.peakSwe : std::nanf("");
    massError.mutable_at(i) = ran ? row.massBalanceError : std::nanf("");
    cumMelt.mutable_at(i) = ran ? row.cumMelt : std::nanf("");
    density.mutable_at(i) = results[n].snowDensity;
    peakDate.append(ran ? dateText(row.peakDate) : std::string());
    meltOut.append(ran && row.meltOutDate ? dateText(*row.meltOutDate) : std::string());
    compared.mutable_at(i) = row.daysCompared;
    rmse.mutable_at(i) = row.daysCompared > 0 ? row.sweRmseMm : std::nan("");
    bias.mutable_at(i) = row.daysCompared > 0 ? row.sweBiasMm : std::nan("");
  }
  py::dict result;
  result["output"] = out;
  result["status"] = status;
  result["message"] = message;
  result["warning"] = warning;
  result["steps"] = stepCount;
  result["refused_record"] = refused;
  result["peak_swe"] = peak;
  result["peak_date"] = peakDate;
  result["melt_out_date"] = meltOut;
  result["mass_balance_error"] = massError;
  result["cum_melt"] = cumMelt;
  result["snow_density"] = density;
  result["days_compared"] = compared;
  result["swe_rmse_mm"] = rmse;
  result["swe_bias_mm"] = bias;
  return result;
}

}  // namespace

void bindSites(py::module_& m) {
  m.def("run_sites", &runSites, py::arg("inputs"), py::arg("series"), py::arg("columns"), py::arg("cells"),
        py::arg("source"), py::arg("run"), py::arg("output_columns"), py::arg("threads"),
        py::arg("observed_dates") = std::vector<std::tuple<int, int, int>>{},
        py::arg("observed") = std::optional<DoubleArray>{}, py::arg("starts") = std::optional<DoubleArray>{},
        py::arg("first_site") = 1, py::arg("control") = nullptr, py::arg("accept_units") = false);
}

}  // namespace pointsnow::python
