// Many sites at once: one base deck, and for every site its own forcing
// records and its own values (a member, as a row of a members file gives
// one). Each site runs the run object on its own deck, so its records are
// the bits pointsnow gives for the same deck; the chosen output columns go
// straight into an array of the caller's, and each site's summary (peak,
// melt-out, comparison with observations) is folded as its steps come.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow::ensemble {

// The forcing of the sites as a file of many sites holds it: each value of
// the record as a (time, site) table, `series` being 9 x steps x sites in
// record order (Ta, P, V, RH, ...), in the units of a forcing file.
struct SitesForcing {
  const float* series = nullptr;
  std::size_t steps = 0;
  std::size_t sites = 0;
};

// Daily observations shared by every site: `values` is sites x dates (m),
// NaN where a site has none that day.
struct SitesObserved {
  std::vector<Date> dates;
  const double* values = nullptr;  // nullptr: no observations
};

struct SitesJob {
  const RunInputs* base = nullptr;
  const std::vector<Member>* members = nullptr;  // one per site, its values over the base deck
  SitesForcing forcing;
  const bool* run = nullptr;  // sites: false where a site is skipped (it is `failed`, with no message)
  std::vector<int> columns;   // output columns 1..67 to keep
  bool conserveMass = false;
  // Every site as pointsnow --accept-units: no check of its forcing as a whole.
  bool acceptUnits = false;
  SitesObserved observed;
  // Start of each site's first step: year, month, day, hour (sites x 4), or
  // nullptr for the base deck's header start.
  const double* starts = nullptr;
  unsigned threads = 0;  // 0: every core the process may use
  // When it becomes true, a site running ends at its next record and those
  // not started are not run: both are `interrupted` (the steps run are kept).
  const std::atomic<bool>* stop = nullptr;
};

struct SiteResult {
  MemberSummary row;
  float snowDensity = 0.0f;     // the site's snow density (kg/m3)
  long long refusedRecord = 0;  // the record the run refused (from 1), 0 for none
  std::string warnings;         // values possible but seldom, "; "-separated: kept, not printed
};

// Runs every site of `job` on its threads. `out` holds columns x sites x steps
// floats: column v of site s after step t goes to out[(v * sites + s) * steps + t];
// the steps a site did not run are NaN. A site that fails or stops does not
// stop the others. Results are in site order.
std::vector<SiteResult> runSites(const SitesJob& job, float* out);

}  // namespace pointsnow::ensemble
