// The runner of many sites against the run object: each site, with its own
// values and its own forcing, gives the records a run of its own deck gives,
// bit for bit, on any number of threads; a skipped site and a site whose
// forcing has a gap fail alone, with NaN where they have no step.
#include "ensemble/sites_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/sinks.hpp"
#include "tests/ensemble/ensemble_support.hpp"

namespace pointsnow {
namespace {

constexpr int sweColumn = 18;
// The last value of this column is compared bit for bit with the massBalanceError of the site's
// row, so it must stay the third entry of the columns list in the first test, which reads it at
// index 2.
constexpr int massErrorColumn = 67;

class NoConsole : public ConsoleSink {
 public:
  void line(std::string_view) override {}
};
class NoWarnings : public WarningSink {
 public:
  void warning(std::string_view) override {}
};
class Columns : public RecordSink {
 public:
  explicit Columns(std::vector<int> columns) : columns_(std::move(columns)) {}
  // Appends the chosen columns of a record in the order of columns_, so column v of step t (from
  // 0) lies at t * columns_.size() + v. With three columns, the second column of the third step is
  // values[7].
  void record(const OutputRecord& r) override {
    for (int c : columns_) values.push_back(r.column(c));
  }
  std::vector<float> values;  // step-major

 private:
  std::vector<int> columns_;
};

struct Sites {
  RunInputs base;
  std::vector<std::vector<ForcingRecord>> records;  // per site
  std::vector<Member> members;
  std::vector<float> series;  // 9 x steps x sites
  std::size_t steps = 0;
};

// Five sites of a recorded deck, each a little warmer than the one before,
// with its own snow density, canopy cover and latitude.
Sites makeSites() {
  Sites s;
  const Deck deck = readDeck((testing::recordedDeck("reference", "forest_spring_rad2") / "control.dat").string(),
                             RelativeNames::fromControlFolder);
  const ForcingSeries forcing = readForcingSeries(deck.files.forcing);
  s.base = deck.inputs;
  s.base.header = forcing.header;
  s.base.header.skipCount = 0;
  s.steps = forcing.records.size();
  MembersTable table;
  table.source = "sites.nc, site";
  table.columns = {"member", "snowDensity", "canopyCover", "latitude"};
  const std::size_t sites = 5;
  for (std::size_t n = 0; n < sites; ++n) {
    table.lines.push_back(static_cast<int>(n) + 1);
    std::string name = "s";
    name += std::to_string(n);
    // Site 3 gets a density of 370, a cover of 0.45 and a latitude of 49. Every value differs
    // between sites, so a mix-up of two members shows in the results.
    table.rows.push_back({name, std::to_string(250 + 40 * n), std::to_string(0.15 * static_cast<double>(n)),
                          std::to_string(40 + 3 * n)});
    std::vector<ForcingRecord> records = forcing.records;
    // Site 0 keeps the recorded temperatures and site 4 is 1.0 warmer. The shift comes before the
    // series is filled below, so both ways of running a site start from the same floats.
    for (ForcingRecord& r : records) r.Ta = r.Ta + 0.25f * static_cast<float>(n);
    s.records.push_back(records);
  }
  s.members = parseMembers(table);
  s.series.resize(9 * s.steps * sites);
  for (std::size_t item = 0; item < 9; ++item) {
    for (std::size_t t = 0; t < s.steps; ++t) {
      for (std::size_t n = 0; n < sites; ++n) {
        // The site varies fastest, then the step, then the item. With five sites, item 0 of step
        // index 9 for site 3 is at (0 + 9) * 5 + 3 = 48.
        s.series[(item * s.steps + t) * sites + n] = s.records[n][t].*forcingFields[item].member;
      }
    }
  }
  return s;
}

// What the run object gives for site n on its own deck (step-major columns).
std::vector<float> runAlone(const Sites& s, std::size_t n, const std::vector<int>& columns, long long& steps) {
  RunInputs inputs = memberInputs(s.base, s.members[n]);
  inputs.names.forcingFile = s.members[n].source + ":" + std::to_string(s.members[n].line);
  Columns sink(columns);
  NoConsole console;
  NoWarnings warnings;
  Run run(inputs, RunSinks{&sink, &console, &warnings});
  // A refused record ends the loop, and the sink keeps what the earlier steps gave. Catching it
  // here lets the caller compare those steps; other exceptions still fail the test.
  try {
    for (const ForcingRecord& r : s.records[n]) run.step(r);
  } catch (const RecordRefused&) {
  }
  steps = run.stepCount();
  return sink.values;
}

// Comparing the bit patterns tells 0.0 from -0.0 and lets a NaN equal the same NaN, neither of
// which a comparison of floats does.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(SitesRun, EachSiteGivesTheBitsOfItsOwnRunOnAnyNumberOfThreads) {
  Sites s = makeSites();
  const std::size_t sites = s.members.size();
  // Site 2 is skipped; site 3 has no air temperature at step 10.
  const std::size_t gapStep = 10;
  // The gap has to be written twice, because the series holds a copy of the records: here for the
  // run alone, and in the series for runSites. Steps count from 1, so step 10 is index 9.
  s.records[3][gapStep - 1].Ta = std::numeric_limits<float>::quiet_NaN();
  s.series[(0 * s.steps + gapStep - 1) * sites + 3] = std::numeric_limits<float>::quiet_NaN();
  // A plain array, since the job takes a pointer to flags and std::vector<bool> holds no array of
  // bool to point to. It must outlive the call of runSites.
  bool run[5] = {true, true, false, true, true};

  const std::vector<int> columns = {sweColumn, 4, massErrorColumn};
  // One thread, fewer threads than the five sites, and more threads than sites.
  for (unsigned threads : {1u, 3u, 8u}) {
    ensemble::SitesJob job;
    job.base = &s.base;
    job.members = &s.members;
    job.forcing = {s.series.data(), s.steps, sites};
    job.run = run;
    job.columns = columns;
    job.threads = threads;
    // Filled with 1.0 so that a value runSites leaves unwritten fails the NaN check below.
    std::vector<float> out(columns.size() * sites * s.steps, 1.0f);
    const std::vector<ensemble::SiteResult> results = ensemble::runSites(job, out.data());
    ASSERT_EQ(sites, results.size());
    for (std::size_t n = 0; n < sites; ++n) {
      SCOPED_TRACE(::testing::Message() << "site " << n << ", threads " << threads);
      long long stepsAlone = 0;
      // The skipped site has no run to compare with: its step count stays 0 and its vector empty.
      const std::vector<float> alone = run[n] ? runAlone(s, n, columns, stepsAlone) : std::vector<float>{};
      const ensemble::SiteResult& r = results[n];
      if (n == 2) {
        EXPECT_EQ(MemberStatus::failed, r.row.status);
        EXPECT_EQ(0, r.row.steps);
      } else if (n == 3) {
        EXPECT_EQ(MemberStatus::failed, r.row.status);
        // The refused record counts from 1, so it is 10 where the completed steps are 9.
        EXPECT_EQ(static_cast<long long>(gapStep), r.refusedRecord);
        EXPECT_NE(std::string::npos, r.row.message.find("item 1")) << r.row.message;
        EXPECT_EQ(static_cast<long long>(gapStep - 1), r.row.steps);
      } else {
        EXPECT_EQ(MemberStatus::ok, r.row.status) << r.row.message;
        EXPECT_EQ(static_cast<long long>(s.steps), r.row.steps);
      }
      EXPECT_EQ(stepsAlone, r.row.steps);
      if (run[n]) {
        EXPECT_FLOAT_EQ(s.members[n].overrides[0].value, r.snowDensity);
      }
      for (std::size_t v = 0; v < columns.size(); ++v) {
        for (std::size_t t = 0; t < s.steps; ++t) {
          // Here the step varies fastest, then the site, then the column, unlike both the forcing
          // series and the values of the run alone.
          const float got = out[(v * sites + n) * s.steps + t];
          // The step count also guards the read of alone, which holds nothing for the skipped site
          // and only nine steps for the site with the gap.
          if (static_cast<long long>(t) < r.row.steps) {
            ASSERT_EQ(bits(alone[t * columns.size() + v]), bits(got)) << "column " << columns[v] << ", step " << t + 1;
          } else {
            ASSERT_TRUE(std::isnan(got)) << "column " << columns[v] << ", step " << t + 1;
          }
        }
      }
      if (r.row.status == MemberStatus::ok) {
        EXPECT_EQ(bits(alone[(s.steps - 1) * columns.size() + 2]), bits(r.row.massBalanceError));
      }
    }
  }
}

TEST(SitesRun, AStopRequestedLeavesTheSitesNotRunInterrupted) {
  Sites s = makeSites();
  bool run[5] = {true, true, true, true, true};
  // Set before the call, so the outcome does not depend on how far the threads get: no site takes
  // a step.
  const std::atomic<bool> stop{true};
  ensemble::SitesJob job;
  job.base = &s.base;
  job.members = &s.members;
  job.forcing = {s.series.data(), s.steps, 5};
  job.run = run;
  job.columns = {sweColumn};
  job.threads = 2;
  job.stop = &stop;
  std::vector<float> out(5 * s.steps, 1.0f);
  for (const ensemble::SiteResult& r : ensemble::runSites(job, out.data())) {
    EXPECT_EQ(MemberStatus::interrupted, r.row.status);
    EXPECT_EQ(0, r.row.steps);
  }
  for (float v : out) ASSERT_TRUE(std::isnan(v));
}

TEST(SitesRun, RefusesMembersThatAreNotOnePerSite) {
  Sites s = makeSites();
  // Four members against forcing, flags and output for five sites, so the member count is the only
  // mismatch.
  s.members.pop_back();
  bool run[5] = {true, true, true, true, true};
  ensemble::SitesJob job;
  job.base = &s.base;
  job.members = &s.members;
  job.forcing = {s.series.data(), s.steps, 5};
  job.run = run;
  job.columns = {sweColumn};
  std::vector<float> out(5 * s.steps);
  EXPECT_THROW(ensemble::runSites(job, out.data()), InputError);
}

}  // namespace
}  // namespace pointsnow
