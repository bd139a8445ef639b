// Many sites at once for Python: one base deck, and for every site its own
// forcing records and its own values (a members table of text cells, as a
// members file of pointsnow-ensemble holds them). The sites run on worker
// threads with the interpreter lock released; each worker takes one site at
// a time from an atomic counter and runs the run object on that site's deck,
// so every site's records are the bits pointsnow gives for the same deck.
// Chosen output columns go straight into float32 arrays allocated before the
// run; each site's summary (peak, melt-out, comparison with observations)
// is folded as its steps come.
#include "python/src/core_sites.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ensemble/daily_summary.hpp"
#include "model/common/number_format.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/run.hpp"
#include "python/src/core_inputs.hpp"

namespace pointsnow::python {

namespace {

using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Console lines nobody reads.
class NoConsole : public ConsoleSink {
 public:
  void line(std::string_view) override {}
};

// The chosen columns of every step of one site, into that site's rows of the
// output arrays (variable-major: column v of site s at step t is
// out[(v * sites + s) * steps + t]).
class SiteColumns : public RecordSink {
 public:
  SiteColumns(float* out, const std::vector<int>& columns, std::size_t sites, std::size_t site, std::size_t steps)
      : out_(out), columns_(columns), sites_(sites), site_(site), steps_(steps) {}
  void record(const OutputRecord& r) override {
    if (count_ == steps_) return;
    for (std::size_t v = 0; v < columns_.size(); ++v) {
      out_[(v * sites_ + site_) * steps_ + count_] = r.column(columns_[v]);
    }
    ++count_;
  }

 private:
  float* out_;
  const std::vector<int>& columns_;
  std::size_t sites_;
  std::size_t site_;
  std::size_t steps_;
  std::size_t count_ = 0;
};

std::string dateText(const Date& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::string stoppedText(const Run& run, const RunStopped& stop) {
  const ClockTime& end = run.clock();
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", end.year, end.month, end.day);
  return "the model stopped the run in step " + std::to_string(run.stepCount() + 1) + " (ending " + date + " at hour " +
         realText(end.hour) + "): " + stop.what();
}

// A site's warnings about values possible but seldom, kept with its summary
// rather than printed: thousands of sites would bury the terminal.
class SiteWarnings : public WarningSink {
 public:
  void warning(std::string_view text) override {
    if (!lines.empty()) lines += "; ";
    lines.append(text);
  }
  std::string lines;
};

struct SiteResult {
  MemberSummary row;
  float snowDensity = 0.0f;     // (kg/m3) the site's parameter 7
  long long refusedRecord = 0;  // the record the run refused (from 1), 0 for none
  SiteWarnings warnings;
};

struct SitesJob {
  const RunInputs* base = nullptr;
  const std::vector<Member>* members = nullptr;
  const float* series = nullptr;  // 9 x steps x sites: each value of the record as a (time, site) table
  const bool* run = nullptr;      // sites: false where the site is skipped
  std::size_t steps = 0;
  std::vector<int> columns;
  float* out = nullptr;
  bool conserveMass = false;
  // Observations: days shared by every site, values sites x days (NaN: none).
  std::vector<Date> observedDates;
  const double* observed = nullptr;
  // Start of each site's first step: year, month, day, hour (sites x 4), or
  // nullptr for the base deck's header start.
  const double* starts = nullptr;
};

void runSite(const SitesJob& job, std::size_t site, SiteResult& result) {
  const Member& member = (*job.members)[site];
  MemberSummary& row = result.row;
  row.member = member.name;
  RunInputs inputs = memberInputs(*job.base, member);
  // The site's forcing comes from the sites' file, not from the base deck's.
  inputs.names.forcingFile = member.source + ":" + std::to_string(member.line);
  inputs.options.conserveMass = job.conserveMass;
  result.snowDensity = inputs.params.snowDensity;
  if (job.starts != nullptr) {
    const double* start = job.starts + site * 4;
    inputs.header.start.year = static_cast<int>(start[0]);
    inputs.header.start.month = static_cast<int>(start[1]);
    inputs.header.start.day = static_cast<int>(start[2]);
    inputs.header.start.hour = static_cast<float>(start[3]);
  }

  std::optional<ensemble::ObservedSeries> observed;
  if (job.observed != nullptr) {
    std::vector<ObservedDay> days;
    const double* values = job.observed + site * job.observedDates.size();
    for (std::size_t d = 0; d < job.observedDates.size(); ++d) {
      if (std::isfinite(values[d])) {
        const Date& date = job.observedDates[d];
        days.push_back({date.year, date.month, date.day, values[d]});
      }
    }
    observed.emplace(days);
  }

  SiteColumns sink(job.out, job.columns, job.members->size(), site, job.steps);
  NoConsole console;
  std::optional<Run> run;
  try {
    run.emplace(inputs, RunSinks{&sink, &console, &result.warnings});
  } catch (const InputError& error) {
    row.status = MemberStatus::failed;
    row.message = error.what();
    return;
  }
  ensemble::DailySummary daily(observed ? &*observed : nullptr);
  // The site's records, gathered from the tables of the chunk.
  const std::size_t sites = job.members->size();
  std::vector<ForcingRecord> records(job.steps);
  for (std::size_t item = 0; item < static_cast<std::size_t>(forcingRecordCount); ++item) {
    float ForcingRecord::*field = forcingFields[item].member;
    const float* table = job.series + item * job.steps * sites + site;
    for (std::size_t t = 0; t < job.steps; ++t) records[t].*field = table[t * sites];
  }
  try {
    for (std::size_t t = 0; t < job.steps; ++t) {
      run->step(records[t]);
      daily.step(run->clock(), run->state().SWE);
    }
    run->finish();
  } catch (const RecordRefused& refused) {
    row.status = MemberStatus::failed;
    result.refusedRecord = refused.record;
    row.message = "item " + std::to_string(refused.item) + ": " + refused.problem;
  } catch (const RunStopped& stop) {
    row.status = MemberStatus::stopped;
    row.message = stoppedText(*run, stop);
  }
  row.steps = run->stepCount();
  const RunTotals& totals = run->totals();
  row.cumPrecip = totals.cumP;
  row.cumSublimation = totals.cumE;
  row.cumCanopySublimation = totals.cumEc;
  row.cumMelt = totals.cumMelt;
  row.massBalanceError = run->massBalanceError();
  daily.fill(row);
}

py::dict runSites(const py::dict& inputValues, const FloatArray& series, const std::vector<std::string>& columns,
                  const std::vector<std::vector<std::string>>& cells, const std::string& source, const BoolArray& run,
                  const std::vector<int>& outputColumns, unsigned threads,
                  const std::vector<std::tuple<int, int, int>>& observedDates,
                  const std::optional<DoubleArray>& observed, const std::optional<DoubleArray>& starts, int firstSite) {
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
  std::vector<SiteResult> results(sites);

  SitesJob job;
  job.base = &base;
  job.members = &members;
  job.series = series.data();
  job.run = run.data();
  job.steps = steps;
  job.columns = outputColumns;
  job.out = outData;
  job.conserveMass = base.options.conserveMass;
  if (observed) {
    for (const auto& [y, m, d] : observedDates) job.observedDates.push_back({y, m, d});
    job.observed = observed->data();
  }
  if (starts) job.starts = starts->data();

  {
    py::gil_scoped_release release;
    const std::size_t values = outputColumns.size() * sites * steps;
    for (std::size_t n = 0; n < values; ++n) outData[n] = std::nanf("");
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (;;) {
        const std::size_t site = next.fetch_add(1, std::memory_order_relaxed);
        if (site >= sites) return;
        SiteResult& result = results[site];
        if (!job.run[site]) {
          result.row.status = MemberStatus::failed;
          continue;
        }
        try {
          runSite(job, site, result);
        } catch (const std::exception& error) {
          result.row.status = MemberStatus::failed;
          result.row.message = std::string("the site could not be run: ") + error.what();
        }
      }
    };
    const unsigned count = ensembleThreads(threads, sites);
    if (count <= 1) {
      work();
    } else {
      std::vector<std::jthread> workers;
      workers.reserve(count);
      for (unsigned t = 0; t < count; ++t) workers.emplace_back(work);
    }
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
    warning.append(results[n].warnings.lines);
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
        py::arg("first_site") = 1);
  m.def(
      "dew_point_humidity",
      [](const DoubleArray& dewPoint, const DoubleArray& air) {
        // Relative humidity (fraction, at most 1) of air at `air` C whose dew
        // point is `dewPoint` C, by the model's saturation vapour pressure.
        if (dewPoint.size() != air.size()) throw InputError("dew_point_humidity: arrays of one size");
        py::array_t<double> out(dewPoint.size());
        const double* td = dewPoint.data();
        const double* ta = air.data();
        double* rh = out.mutable_data();
        const auto count = static_cast<std::size_t>(dewPoint.size());
        {
          py::gil_scoped_release release;
          for (std::size_t n = 0; n < count; ++n) {
            const double vapour = static_cast<double>(svp(static_cast<float>(td[n])));      // Pa
            const double saturation = static_cast<double>(svp(static_cast<float>(ta[n])));  // Pa
            rh[n] = std::min(vapour / saturation, 1.0);
          }
        }
        return out;
      },
      py::arg("dew_point"), py::arg("air"));
}

}  // namespace pointsnow::python
