// The runner of many sites: each thread takes one site at a time from an
// atomic counter, gathers that site's records out of the (time, site) tables
// into a buffer of its own (reused from site to site) and runs it.
#include "ensemble/sites_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ensemble/daily_summary.hpp"
#include "ensemble/member_runs.hpp"
#include "model/run/forcing_units.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/sinks.hpp"
#include "support/date_text.hpp"
#include "support/observed_file.hpp"

namespace pointsnow::ensemble {

namespace {

constexpr std::size_t cacheLineBytes = 64;

// How a site whose forcing is wrong as a whole is run as it is.
constexpr std::string_view sitesRunAnyway =
    "if the values are right as they are, --accept-units (Python: accept_units=True) runs the sites";

// A site's warnings about values possible but seldom, kept with its summary
// rather than printed: thousands of sites would bury the terminal.
class SiteWarnings : public WarningSink {
 public:
  explicit SiteWarnings(std::string& lines) : lines_(lines) {}
  void warning(std::string_view text) override {
    if (!lines_.empty()) lines_ += "; ";
    lines_.append(text);
  }

 private:
  std::string& lines_;
};

// The chosen columns of every step of one site, into that site's rows of the
// output (column v of site s after step t at out[(v * sites + s) * steps + t]).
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

bool stopped(const SitesJob& job) { return job.stop != nullptr && job.stop->load(std::memory_order_relaxed); }

// Copies site `site`'s values out of the tables into its records.
void gatherRecords(const SitesForcing& forcing, std::size_t site, std::span<ForcingRecord> records) {
  const std::size_t steps = forcing.steps;
  const std::size_t sites = forcing.sites;
  for (std::size_t item = 0; item < static_cast<std::size_t>(forcingRecordCount); ++item) {
    float ForcingRecord::*field = forcingFields[item].member;
    const float* table = forcing.series + item * steps * sites + site;
    for (std::size_t t = 0; t < steps; ++t) records[t].*field = table[t * sites];
  }
}

// Runs site `site` on its records, gathered into `records` (the thread's
// buffer); the steps it does not run stay NaN in `out`.
void runSite(const SitesJob& job, std::size_t site, std::vector<ForcingRecord>& records, float* out,
             SiteResult& result) {
  const std::size_t sites = job.forcing.sites;
  const std::size_t steps = job.forcing.steps;
  for (std::size_t v = 0; v < job.columns.size(); ++v) {
    std::fill_n(out + (v * sites + site) * steps, steps, std::nanf(""));
  }
  MemberSummary& row = result.row;
  if (!job.run[site]) {
    row.status = MemberStatus::failed;
    return;
  }
  if (stopped(job)) {
    row.status = MemberStatus::interrupted;
    row.message = "not run: interrupted";
    return;
  }
  records.resize(steps);
  gatherRecords(job.forcing, site, records);
  const Member& member = (*job.members)[site];
  row.member = member.name;
  RunInputs inputs = memberInputs(*job.base, member);
  // The site's forcing comes from the sites' file, not from the base deck's.
  inputs.names.forcingFile = member.source + ":" + std::to_string(member.line);
  inputs.options.conserveMass = job.conserveMass;
  inputs.options.vectorLanes = true;  // the solvers' balances in vector lanes: the same bits
  result.snowDensity = inputs.params.snowDensity;
  if (job.starts != nullptr) {
    const double* start = job.starts + site * 4;
    inputs.header.start.year = static_cast<int>(start[0]);
    inputs.header.start.month = static_cast<int>(start[1]);
    inputs.header.start.day = static_cast<int>(start[2]);
    inputs.header.start.hour = static_cast<float>(start[3]);
  }

  std::optional<ObservedSeries> observed;
  if (job.observed.values != nullptr) {
    std::vector<ObservedDay> days;
    const double* values = job.observed.values + site * job.observed.dates.size();
    const ObservedQuantity& swe = *findObservedQuantity("swe");
    for (std::size_t d = 0; d < job.observed.dates.size(); ++d) {
      if (std::isnan(values[d])) continue;  // not observed (a fill value)
      const Date& date = job.observed.dates[d];
      // Checked as an observation file's value is: a value no snowpack takes fails the site.
      if (const std::string problem = observedValueProblem(swe, values[d]); !problem.empty()) {
        row.status = MemberStatus::failed;
        row.message = "observed_swe of " + dateText(date.year, date.month, date.day) + ": " + problem;
        return;
      }
      days.push_back({date.year, date.month, date.day, values[d]});
    }
    observed.emplace(days);
  }

  SiteColumns sink(out, job.columns, sites, site, steps);
  DiscardedConsole console;
  SiteWarnings warnings(result.warnings);
  std::optional<Run> run;
  try {
    // A forcing wrong as a whole (as in another unit) fails the site before its run.
    if (!job.acceptUnits) {
      checkForcingUnits(inputs, inputs.header.start, records, {inputs.names.forcingFile, {}, 0, sitesRunAnyway});
    }
    run.emplace(inputs, RunSinks{&sink, &console, &warnings});
  } catch (const InputError& error) {
    row.status = MemberStatus::failed;
    row.message = error.what();
    return;
  }
  DailySummary daily(observed ? &*observed : nullptr);
  try {
    for (const ForcingRecord& record : records) {
      if (stopped(job)) {
        row.status = MemberStatus::interrupted;
        row.message = "interrupted";
        break;
      }
      run->step(record);
      daily.step(run->clock(), run->state().SWE);
    }
    if (row.status != MemberStatus::interrupted) run->finish();
  } catch (const RecordRefused& refused) {
    row.status = MemberStatus::failed;
    result.refusedRecord = refused.record;
    row.message = "item " + std::to_string(refused.item) + ": " + refused.problem;
  } catch (const RunStopped& stop) {
    row.status = MemberStatus::stopped;
    row.message = stopMessage(*run, stop);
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

}  // namespace

std::vector<SiteResult> runSites(const SitesJob& job, float* out) {
  const std::size_t sites = job.forcing.sites;
  if (job.members == nullptr || job.members->size() != sites) {
    throw InputError("sites: one member of values per site");
  }
  std::vector<SiteResult> results(sites);
  const unsigned threads = ensembleThreads(job.threads, sites);

  struct alignas(cacheLineBytes) Counter {
    std::atomic<std::size_t> value{0};
  };
  Counter nextSite;
  onThreads(threads, [&] {
    std::vector<ForcingRecord> records;  // this thread's site's, reused
    for (;;) {
      const std::size_t site = nextSite.value.fetch_add(1, std::memory_order_relaxed);
      if (site >= sites) return;
      SiteResult& result = results[site];
      try {
        runSite(job, site, records, out, result);
      } catch (const std::exception& error) {
        // Memory exhausted, say: this site fails, the others go on.
        result.row.status = MemberStatus::failed;
        result.row.message = std::string("the site could not be run: ") + error.what();
      }
    }
  });
  return results;
}

}  // namespace pointsnow::ensemble
