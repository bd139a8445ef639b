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

// Lets a whole Date be passed. The inner call names the outer namespace in full because this
// one-argument function hides the three-argument one of the same name.
std::string dateText(const Date& d) { return pointsnow::dateText(d.year, d.month, d.day); }

// What a run of sites gives back: the output columns (columns x sites x
// steps, float32) and each site's summary, one array or list per value.
struct SitesResult {
  // A plain py::object, not an array type, so that None can be assigned to it; the binding makes
  // this the one writable field of the result.
  py::object output;  // None once Python has taken it, to free it early
  // One entry per site, in site order. A date that does not exist is an empty text, not None.
  py::list status, message, warning, peakDate, meltOutDate;
  py::array_t<long long> steps, refusedRecord;
  // The first three are NaN for a site that took no step; snowDensity is passed on just as the
  // runner gives it.
  py::array_t<float> peakSwe, massBalanceError, cumMelt, snowDensity;
  py::array_t<int> daysCompared;
  py::array_t<double> sweRmseMm, sweBiasMm;
};

// How the sites run, beside their forcing and values.
struct SitesOptions {
  std::vector<int> outputColumns;  // 1 to 67
  unsigned threads = 0;            // 0: every core
  bool acceptUnits = false;        // as pointsnow --accept-units
  // One (year, month, day) for each column of `observed`; without `observed` these dates are not
  // used.
  std::vector<std::tuple<int, int, int>> observedDates;
  std::optional<DoubleArray> observed;  // sites x days of observed SWE (m), NaN where not observed
  std::optional<DoubleArray> starts;    // sites x 4: the start of each site's first step
};

// The sites' values over the base deck, and how they are named in messages.
struct SiteValues {
  // Exactly one of the two is set: runSitesOf reads `table` without a test whenever `columns` is
  // null. Neither is owned, so the values must outlive the call.
  const MemberColumns* columns = nullptr;  // or
  const MembersTable* table = nullptr;
};

// Both Python forms of run_sites end here. Shapes are checked first, then the values become
// members, the output array is allocated, the runner fills it without the lock, and the summaries
// are copied into Python objects once the lock is held again.
SitesResult runSitesOf(const py::dict& inputValues, const FloatArray& series, const SiteValues& values,
                       const BoolArray& run, const std::vector<int>& outputColumns, unsigned threads,
                       const std::vector<std::tuple<int, int, int>>& observedDates,
                       const std::optional<DoubleArray>& observed, const std::optional<DoubleArray>& starts,
                       WorkControl* control, bool acceptUnits) {
  const RunInputs base = inputsFromDict(inputValues);
  // The number of dimensions is tested before any extent, since asking pybind11 for an axis that
  // does not exist raises its own index error instead of this message.
  if (series.ndim() != 3 || series.shape(0) != forcingRecordCount) {
    throw InputError("sites: the forcing is an array of 9 x steps x sites");
  }
  const auto steps = static_cast<std::size_t>(series.shape(1));
  const auto sites = static_cast<std::size_t>(series.shape(2));
  const std::size_t given = values.columns != nullptr ? values.columns->rows() : values.table->rows.size();
  // Only the number of flags counts, not their shape, so a sites x 1 array passes as well.
  if (given != sites || static_cast<std::size_t>(run.size()) != sites) {
    throw InputError("sites: one row of values and one run flag per site");
  }
  // An empty list passes and gives an output with a first axis of length 0; a column named twice
  // passes too.
  for (int column : outputColumns) {
    if (column < 1 || column > outputColumnCount) throw InputError("sites: output columns are 1 to 67");
  }
  // The runner gets a bare pointer to these values, without their extents, so the shape has to be
  // settled here. With 3 sites and 2 observed dates only a 3 x 2 array passes.
  if (observed && (observed->ndim() != 2 || static_cast<std::size_t>(observed->shape(0)) != sites ||
                   static_cast<std::size_t>(observed->shape(1)) != observedDates.size())) {
    throw InputError("sites: observations are an array of sites x days");
  }

  if (starts && (starts->ndim() != 2 || static_cast<std::size_t>(starts->shape(0)) != sites || starts->shape(1) != 4)) {
    throw InputError("sites: the start times are an array of sites x 4 (year, month, day, hour)");
  }

  // From here on the two forms of values are alike: the runner sees only these members.
  const std::vector<Member> members =
      values.columns != nullptr ? parseMembers(*values.columns) : parseMembers(*values.table);

  // Row-major, so the steps of one site and column lie side by side: column k, site s, step t
  // (from 0) is at (k * sites + s) * steps + t. With 2 columns, 3 sites and 4 steps, the last
  // value is at (1 * 3 + 2) * 4 + 3 = 23 of 0 to 23.
  py::array_t<float> out({outputColumns.size(), sites, steps});
  float* outData = out.mutable_data();

  // The job borrows the base deck, the members, the array data and the stop flag by pointer, so
  // all of them must stay alive and in place until runSites returns.
  ensemble::SitesJob job;
  job.base = &base;
  job.members = &members;
  job.forcing = {series.data(), steps, sites};
  job.run = run.data();
  job.columns = outputColumns;
  // Taken from the base deck, so one setting holds for the whole job, while acceptUnits comes from
  // the caller.
  job.conserveMass = base.options.conserveMass;
  job.acceptUnits = acceptUnits;
  if (observed) {
    for (const auto& [y, m, d] : observedDates) job.observed.dates.push_back({y, m, d});
    job.observed.values = observed->data();
  }
  if (starts) job.starts = starts->data();
  job.threads = threads;
  // The address is passed, not the value, so that a change made while the sites run can be seen.
  // Without a control the job keeps its default.
  if (control != nullptr) job.stop = &control->stop;

  std::vector<ensemble::SiteResult> results;
  {
    // No Python object may be touched in this block, which is why the raw pointers were taken
    // before it. Its end takes the lock back, also when runSites throws, before any list or array
    // is built.
    py::gil_scoped_release release;
    results = ensemble::runSites(job, outData);
  }

  SitesResult result;
  // Another reference to the same array; the values are not copied.
  result.output = out;
  const auto n = static_cast<py::ssize_t>(sites);
  result.steps = py::array_t<long long>(n);
  result.refusedRecord = py::array_t<long long>(n);
  result.peakSwe = py::array_t<float>(n);
  result.massBalanceError = py::array_t<float>(n);
  result.snowDensity = py::array_t<float>(n);
  result.cumMelt = py::array_t<float>(n);
  result.sweRmseMm = py::array_t<double>(n);
  result.sweBiasMm = py::array_t<double>(n);
  result.daysCompared = py::array_t<int>(n);
  for (std::size_t s = 0; s < sites; ++s) {
    const MemberSummary& row = results[s].row;
    const auto i = static_cast<py::ssize_t>(s);
    result.status.append(std::string(statusName(row.status)));
    result.message.append(row.message);
    result.warning.append(results[s].warnings);
    result.steps.mutable_at(i) = row.steps;
    result.refusedRecord.mutable_at(i) = results[s].refusedRecord;
    // A site without a step still reports its status, message and step count, but its peak,
    // balance error and melt become NaN and its dates empty, so that they are not mistaken for
    // results.
    const bool ran = row.steps > 0;
    result.peakSwe.mutable_at(i) = ran ? row.peakSwe : std::nanf("");
    result.massBalanceError.mutable_at(i) = ran ? row.massBalanceError : std::nanf("");
    result.cumMelt.mutable_at(i) = ran ? row.cumMelt : std::nanf("");
    result.snowDensity.mutable_at(i) = results[s].snowDensity;
    result.peakDate.append(ran ? dateText(row.peakDate) : std::string());
    // Empty in two cases: the site took no step, or it ran and has no melt-out date.
    result.meltOutDate.append(ran && row.meltOutDate ? dateText(*row.meltOutDate) : std::string());
    result.daysCompared.mutable_at(i) = row.daysCompared;
    // This depends on the days compared, not on `ran`: a site that ran with no day to compare gets
    // NaN, where 0 would read as a perfect match.
    result.sweRmseMm.mutable_at(i) = row.daysCompared > 0 ? row.sweRmseMm : std::nan("");
    result.sweBiasMm.mutable_at(i) = row.daysCompared > 0 ? row.sweBiasMm : std::nan("");
  }
  return result;
}

// The result as the dict the text door has always returned.
py::dict resultDict(const SitesResult& r) {
  // The entries refer to the same lists and arrays as the struct. The keys match the attribute
  // names bound for SitesResult, so a field added there needs its line here too.
  py::dict result;
  result["output"] = r.output;
  result["status"] = r.status;
  result["message"] = r.message;
  result["warning"] = r.warning;
  result["steps"] = r.steps;
  result["refused_record"] = r.refusedRecord;
  result["peak_swe"] = r.peakSwe;
  result["peak_date"] = r.peakDate;
  result["melt_out_date"] = r.meltOutDate;
  result["mass_balance_error"] = r.massBalanceError;
  result["cum_melt"] = r.cumMelt;
  result["snow_density"] = r.snowDensity;
  result["days_compared"] = r.daysCompared;
  result["swe_rmse_mm"] = r.sweRmseMm;
  result["swe_bias_mm"] = r.sweBiasMm;
  return result;
}

}  // namespace

// Both functions are registered as run_sites, and pybind11 picks one by the arguments: a
// MemberColumns as the third leads to the first, a list of column names to the second.
void bindSites(py::module_& m) {
  py::class_<SitesResult>(m, "SitesResult",
                          "What a run of sites gives back: the output columns (columns x sites x steps, float32) and "
                          "each site's summary.")
      .def_readwrite("output", &SitesResult::output)
      .def_readonly("status", &SitesResult::status)
      .def_readonly("message", &SitesResult::message)
      .def_readonly("warning", &SitesResult::warning)
      .def_readonly("steps", &SitesResult::steps)
      .def_readonly("refused_record", &SitesResult::refusedRecord)
      .def_readonly("peak_swe", &SitesResult::peakSwe)
      .def_readonly("peak_date", &SitesResult::peakDate)
      .def_readonly("melt_out_date", &SitesResult::meltOutDate)
      .def_readonly("mass_balance_error", &SitesResult::massBalanceError)
      .def_readonly("cum_melt", &SitesResult::cumMelt)
      .def_readonly("snow_density", &SitesResult::snowDensity)
      .def_readonly("days_compared", &SitesResult::daysCompared)
      .def_readonly("swe_rmse_mm", &SitesResult::sweRmseMm)
      .def_readonly("swe_bias_mm", &SitesResult::sweBiasMm);
  // List fields are converted on each access, so Python must assign a whole list: appending to
  // options.output_columns changes only a copy.
  py::class_<SitesOptions>(m, "SitesOptions",
                           "How the sites run: the output columns (1 to 67), threads (0 every core), accept_units, "
                           "the observed days (year, month, day) and SWE (sites x days, m), the start of each site "
                           "(sites x 4: year, month, day, hour).")
      .def(py::init<>())
      .def_readwrite("output_columns", &SitesOptions::outputColumns)
      .def_readwrite("threads", &SitesOptions::threads)
      .def_readwrite("accept_units", &SitesOptions::acceptUnits)
      .def_readwrite("observed_dates", &SitesOptions::observedDates)
      .def_readwrite("observed", &SitesOptions::observed)
      .def_readwrite("starts", &SitesOptions::starts);
  // The sites' values as columns of numbers or text (a MemberColumns whose
  // lines number the sites), the choices as a struct: the result typed.
  m.def(
      "run_sites",
      [](const py::dict& inputs, const FloatArray& series, const MemberColumns& values, const BoolArray& run,
         const SitesOptions& options, WorkControl* control) {
        return runSitesOf(inputs, series, SiteValues{&values, nullptr}, run, options.outputColumns, options.threads,
                          options.observedDates, options.observed, options.starts, control, options.acceptUnits);
      },
      py::arg("inputs"), py::arg("series"), py::arg("values"), py::arg("run"), py::arg("options"),
      py::arg("control") = nullptr);
  // The values as rows of text cells, the result a dict (as before).
  m.def(
      "run_sites",
      [](const py::dict& inputs, const FloatArray& series, const std::vector<std::string>& columns,
         const std::vector<std::vector<std::string>>& cells, const std::string& source, const BoolArray& run,
         const std::vector<int>& outputColumns, unsigned threads,
         const std::vector<std::tuple<int, int, int>>& observedDates, const std::optional<DoubleArray>& observed,
         const std::optional<DoubleArray>& starts, int firstSite, WorkControl* control, bool acceptUnits) {
        MembersTable table;
        table.source = source;
        table.columns = columns;
        // Each row gets its site number as its line: three rows with first_site 101 are numbered
        // 101, 102 and 103, so a batch cut from a longer list can keep its own numbering.
        for (std::size_t n = 0; n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + firstSite);
        table.rows = cells;
        // The table is local, and the pointer to it is good because runSitesOf is done with it
        // before this returns.
        return resultDict(runSitesOf(inputs, series, SiteValues{nullptr, &table}, run, outputColumns, threads,
                                     observedDates, observed, starts, control, acceptUnits));
      },
      py::arg("inputs"), py::arg("series"), py::arg("columns"), py::arg("cells"), py::arg("source"), py::arg("run"),
      py::arg("output_columns"), py::arg("threads"),
      py::arg("observed_dates") = std::vector<std::tuple<int, int, int>>{},
      py::arg("observed") = std::optional<DoubleArray>{}, py::arg("starts") = std::optional<DoubleArray>{},
      py::arg("first_site") = 1, py::arg("control") = nullptr, py::arg("accept_units") = false);
}

}  // namespace pointsnow::python
