// The ensemble runner bound for Python: a base deck in memory (its forcing
// records from Python, shared by every member), a members table of text cells
// as a members file holds them, daily observations; the summary rows as the
// CSV text pointsnow-ensemble writes or as typed columns of the same values.
#include "python/src/core_ensemble.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/common/number_format.hpp"
#include "pointsnow/ensemble.hpp"
#include "python/src/core_inputs.hpp"

namespace pointsnow::python {

namespace {

std::vector<ObservedDay> observedDays(const std::optional<std::vector<std::tuple<int, int, int, double>>>& days) {
  std::vector<ObservedDay> out;
  if (!days) return out;
  for (const auto& [year, month, day, swe] : *days) out.push_back({year, month, day, swe});
  return out;
}

constexpr double missing = std::numeric_limits<double>::quiet_NaN();

// The double a reader of the summary file gets for a 4-byte value: the one
// nearest to the shortest text of the float that the file holds (0.1f is
// 0.1, not 0.100000001490116).
double summaryReal(float value) {
  const std::string text = realText(value);
  double out = missing;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string dateText(const Date& date) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buffer;
}

// The summary as columns: text columns as lists of str ("" where the file has
// an empty cell), steps as int64, reals as float64 holding the values of the
// file's cells (NaN where it has none), days_compared as float64 with NaN for
// members that ran no step.
py::dict summaryColumns(const EnsembleSummary& summary) {
  const std::size_t n = summary.rows.size();
  std::vector<std::string> member, status, message, peakDate, meltOutDate;
  py::array_t<long long> steps(static_cast<py::ssize_t>(n));
  const std::vector<const char*> realNames = {
      "peak_swe_m", "cum_precip_m",         "cum_sublimation_m", "cum_canopy_sublimation_m",
      "cum_melt_m", "mass_balance_error_m", "peak_depth_m"};
  std::vector<py::array_t<double>> reals;
  for (std::size_t k = 0; k < realNames.size(); ++k) reals.emplace_back(static_cast<py::ssize_t>(n));
  py::array_t<double> days(static_cast<py::ssize_t>(n)), rmse(static_cast<py::ssize_t>(n)),
      bias(static_cast<py::ssize_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const MemberSummary& row = summary.rows[i];
    member.push_back(row.member);
    status.emplace_back(statusName(row.status));
    message.push_back(row.message);
    steps.mutable_at(static_cast<py::ssize_t>(i)) = row.steps;
    const bool ran = row.steps != 0;  // the fields after steps are those of steps run
    peakDate.push_back(ran ? dateText(row.peakDate) : "");
    meltOutDate.push_back(ran && row.meltOutDate ? dateText(*row.meltOutDate) : "");
    const float values[] = {row.peakSwe, row.cumPrecip,        row.cumSublimation, row.cumCanopySublimation,
                            row.cumMelt, row.massBalanceError, row.peakDepth};
    for (std::size_t k = 0; k < reals.size(); ++k)
      reals[k].mutable_at(static_cast<py::ssize_t>(i)) = ran ? summaryReal(values[k]) : missing;
    days.mutable_at(static_cast<py::ssize_t>(i)) = ran ? static_cast<double>(row.daysCompared) : missing;
    rmse.mutable_at(static_cast<py::ssize_t>(i)) = ran && row.daysCompared > 0 ? row.sweRmseMm : missing;
    bias.mutable_at(static_cast<py::ssize_t>(i)) = ran && row.daysCompared > 0 ? row.sweBiasMm : missing;
  }
  py::dict out;
  out["member"] = member;
  out["status"] = status;
  out["message"] = message;
  out["steps"] = steps;
  out["peak_swe_m"] = reals[0];
  out["peak_date"] = peakDate;
  out["melt_out_date"] = meltOutDate;
  for (std::size_t k = 1; k < reals.size(); ++k) out[realNames[k]] = reals[k];
  if (summary.withObserved) {
    out["days_compared"] = days;
    out["swe_rmse_mm"] = rmse;
    out["swe_bias_mm"] = bias;
  }
  return out;
}

}  // namespace

EnsembleSummary runEnsembleSummary(const py::dict& inputValues, const FloatArray& recordArray,
                                   const EnsembleSource& source, const std::vector<std::string>& columns,
                                   const std::vector<std::vector<std::string>>& cells, unsigned threads,
                                   const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
                                   int firstLine, const std::vector<int>& lines, WorkControl* control) {
  SharedDeck base;
  base.inputs = inputsFromDict(inputValues);
  // The header as the file gives it: each member's session skips.
  auto series = std::make_shared<ForcingSeries>();
  series->fileName = source.forcingFile.empty() ? base.inputs.names.forcingFile : source.forcingFile;
  series->header = base.inputs.header;
  series->skipped = base.inputs.header.skipCount;
  series->records = recordsOf(recordArray);
  series->lines = source.lines;
  if (series->lines.size() != series->records.size()) series->lines.assign(series->records.size(), 0);
  series->error = source.forcingError;
  base.forcing = series;
  base.files.forcing = series->fileName;

  MembersTable table;
  table.source = source.membersName;
  table.columns = columns;
  table.headerLine = 1;
  if (lines.size() == cells.size()) {
    table.lines = lines;
  } else {
    for (std::size_t n = 0; n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + firstLine);
  }
  table.rows = cells;

  const std::vector<ObservedDay> days = observedDays(observed);
  const bool conserveMass = base.inputs.options.conserveMass;
  EnsembleSummary summary;
  summary.withObserved = observed.has_value();
  {
    py::gil_scoped_release release;
    std::vector<Member> members = parseMembers(table);
    ForcingCache cache;
    cache.add(series);
    loadMemberDecks(members, cache);
    EnsembleOptions options;
    options.threads = threads;
    options.conserveMass = conserveMass;
    options.observed = observed ? &days : nullptr;
    if (control != nullptr) {
      options.stop = &control->stop;
      options.stopRuns = &control->stop;  // a member running ends at its next record
      control->total.store(members.size());
      options.progress = [control](std::size_t done, std::size_t) { control->done.store(done); };
    }
    summary.rows = runEnsemble(base, members, options);
  }
  return summary;
}

void checkMembers(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& cells,
                  const std::string& membersName, const std::vector<int>& lines) {
  MembersTable table;
  table.source = membersName;
  table.columns = columns;
  table.lines = lines;
  for (std::size_t n = lines.size(); n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + 2);
  table.rows = cells;
  parseMembers(table);
}

std::vector<std::tuple<int, int, int, double>> readObservedDays(const std::string& fileName) {
  std::vector<std::tuple<int, int, int, double>> out;
  for (const ObservedDay& day : readObservedFile(fileName)) out.emplace_back(day.year, day.month, day.day, day.swe);
  return out;
}

void bindEnsemble(py::module_& m) {
  py::class_<EnsembleSource>(m, "EnsembleSource")
      .def(py::init<>())
      .def_readwrite("forcing_file", &EnsembleSource::forcingFile)
      .def_readwrite("lines", &EnsembleSource::lines)
      .def_readwrite("forcing_error", &EnsembleSource::forcingError)
      .def_readwrite("members_name", &EnsembleSource::membersName);
  py::class_<EnsembleSummary>(m, "EnsembleSummary")
      .def("csv", [](const EnsembleSummary& s) { return summaryCsv(s.rows, s.withObserved); })
      .def("columns", &summaryColumns)
      .def("__len__", [](const EnsembleSummary& s) { return s.rows.size(); });
  m.def("run_ensemble", &runEnsembleSummary, py::arg("inputs"), py::arg("records"), py::arg("source"),
        py::arg("columns"), py::arg("cells"), py::arg("threads"), py::arg("observed"), py::arg("first_line") = 2,
        py::arg("lines") = std::vector<int>{}, py::arg("control") = nullptr);
  m.def(
      "read_members",
      [](const std::string& fileName) {
        const MembersTable table = readMembersFile(fileName);
        return py::make_tuple(table.columns, table.rows, table.lines, table.source);
      },
      py::arg("file"));
  m.def("check_members", &checkMembers, py::arg("columns"), py::arg("cells"), py::arg("members_name"),
        py::arg("lines") = std::vector<int>{});
  m.def("read_observed", &readObservedDays, py::arg("file"));
  m.def("ensemble_threads",
        [](unsigned requested, std::size_t members) { return ensembleThreads(requested, members); });
}

}  // namespace pointsnow::python
