// The assimilation engine as the Python package drives it: members that are
// all the deck's own run give its bits through every resampling (the copies
// of carried states are exact), a filter with perturbations gives the same
// bits on any number of threads, and what no assimilation can use is refused.
#include "assimilate/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "assimilate/pool.hpp"
#include "assimilate/session.hpp"
#include "pointsnow/ensemble.hpp"
#include "tests/ensemble/ensemble_support.hpp"
#include "tests/run/input_error.hpp"

namespace pointsnow::assimilation {
namespace {

// The caller owns the cache and passes it in, so each test loads its deck through a cache of its
// own.
SharedDeck deck(ForcingCache& cache) {
  return loadSharedDeck((testing::recordedDeck("reference", "forest_spring_rad2") / "control.dat").string(), cache);
}

// The bands of a kind of a result.
const std::vector<Band>& bandsOf(const Result& result, std::string_view kind) {
  return result.bands.at(result.placeOf(kindIndex(kind)));
}

// Element s is the SWE after record s, counted from 0. Observations use the same count, so
// expected[s] can serve directly as the observation at step s.
std::vector<float> plainSwe(const SharedDeck& base) {
  Run run(base.inputs);
  std::vector<float> swe;
  for (const ForcingRecord& record : base.forcing->records) {
    run.step(record);
    swe.push_back(run.state().SWE);
  }
  return swe;
}

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

std::vector<Observation> everyFewSteps(const SharedDeck& base, double value, double sd) {
  std::vector<Observation> out;
  for (long long s = 5; s < static_cast<long long>(base.forcing->records.size()); s += 7) {
    out.push_back({s, kindIndex("swe"), value, sd});
  }
  return out;
}

TEST(AssimilationEngine, IdenticalMembersGiveTheDecksBitsThroughEveryResampling) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  // Five members that are the deck's own run and one with three times the
  // precipitation, which the observations (the deck's own SWE) weigh down.
  std::vector<Member> members(6, Member{base.inputs, Perturbation{}});
  members[5].perturbation.value[0] = 3.0f;
  const std::vector<float> expected = plainSwe(base);
  std::vector<Observation> observations;
  for (std::size_t s = 20; s < expected.size(); s += 20) {
    observations.push_back({static_cast<long long>(s), kindIndex("swe"), expected[s], 0.002});
  }
  Options options;
  options.threshold = 1.0;
  options.threads = 3;
  const Result result = assimilate(*base.forcing, members, observations, options);
  ASSERT_GT(std::count(result.resampled.begin(), result.resampled.end(), true), 0);
  for (const std::size_t origin : result.origin) EXPECT_NE(5u, origin);
  ASSERT_EQ(expected.size(), bandsOf(result, "swe").size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(expected[s]),
              std::bit_cast<std::uint32_t>(static_cast<float>(bandsOf(result, "swe")[s].p50)))
        << "step " << s + 1;
  }
}

TEST(AssimilationEngine, AFilterGivesTheSameBitsOnAnyNumberOfThreads) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  std::vector<Member> members;
  for (int n = 0; n < 12; ++n) {
    Perturbation p;
    p.value[0] = 0.6f + 0.07f * static_cast<float>(n);
    p.sd[1] = 1.0f;
    p.hours[1] = 24.0f;
    p.seed = 9;
    p.stream = static_cast<std::uint64_t>(n);
    members.push_back({base.inputs, p});
  }
  for (const Method method : {Method::pf, Method::apbs}) {
    Options options;
    options.method = method;
    options.threshold = 0.9;
    options.jitter = {0.05f, 0.2f, 0.0f, 0.0f, 0.0f};
    options.evaluationSteps = {3, 40};
    const std::vector<Observation> observations = everyFewSteps(base, 0.02, 0.005);
    options.threads = 1;
    const Result one = assimilate(*base.forcing, members, observations, options);
    EXPECT_GT(std::count(one.resampled.begin(), one.resampled.end(), true), 0);
    for (const unsigned threads : {4u, 12u}) {
      options.threads = threads;
      const Result many = assimilate(*base.forcing, members, observations, options);
      EXPECT_EQ(one.weights, many.weights) << threads;
      EXPECT_EQ(one.ess, many.ess) << threads;
      EXPECT_EQ(one.origin, many.origin) << threads;
      ASSERT_EQ(one.evaluation.values.size(), many.evaluation.values.size());
      for (std::size_t k = 0; k < one.evaluation.values.size(); ++k) {  // NaN: a member left out
        EXPECT_EQ(bitsOf(one.evaluation.values[k]), bitsOf(many.evaluation.values[k])) << threads;
      }
      ASSERT_EQ(bandsOf(one, "swe").size(), bandsOf(many, "swe").size());
      for (std::size_t s = 0; s < bandsOf(one, "swe").size(); ++s) {
        EXPECT_EQ(bandsOf(one, "swe")[s].mean, bandsOf(many, "swe")[s].mean) << s;
        EXPECT_EQ(bandsOf(one, "depth")[s].p95, bandsOf(many, "depth")[s].p95) << s;
      }
    }
  }
}

// The tempered smoother: members that are the deck's own run keep its bits
// through every stage's resampling and copies; each stage but the last keeps
// the effective sample size at threshold x members, and the exponents rise to 1.
TEST(AssimilationEngine, TheTemperedSmootherKeepsTheDecksBitsAndItsStagesSizes) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  std::vector<Member> members(8, Member{base.inputs, Perturbation{}});
  for (std::size_t i = 0; i < members.size(); ++i) members[i].perturbation.stream = i;
  members[6].perturbation.value[0] = 3.0f;
  members[7].perturbation.value[0] = 2.0f;
  const std::vector<float> expected = plainSwe(base);
  std::vector<Observation> observations;
  for (std::size_t s = 20; s < expected.size(); s += 20) {
    observations.push_back({static_cast<long long>(s), kindIndex("swe"), expected[s], 0.002});
  }
  Options options;
  options.method = Method::apbs;
  options.threshold = 0.9;
  options.threads = 3;
  const Result result = assimilate(*base.forcing, members, observations, options);
  ASSERT_GT(result.ess.size(), 1u);
  ASSERT_EQ(result.ess.size(), result.exponents.size());
  for (std::size_t k = 0; k + 1 < result.ess.size(); ++k) {
    EXPECT_NEAR(0.9 * 8.0, result.ess[k], 1e-9) << k;
    EXPECT_LT(result.exponents[k], result.exponents[k + 1]) << k;
    EXPECT_TRUE(result.resampled[k]) << k;
  }
  EXPECT_EQ(1.0, result.exponents.back());
  EXPECT_GE(result.ess.back(), 0.9 * 8.0 - 1e-9);
  EXPECT_FALSE(result.resampled.back());
  ASSERT_EQ(expected.size(), bandsOf(result, "swe").size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(expected[s]),
              std::bit_cast<std::uint32_t>(static_cast<float>(bandsOf(result, "swe")[s].p50)))
        << "step " << s + 1;
  }
}

TEST(AssimilationEngine, RefusesWhatNoAssimilationCanUse) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  const std::vector<Member> two(2, Member{base.inputs, Perturbation{}});
  const long long steps = static_cast<long long>(base.forcing->records.size());
  const struct {
    std::vector<Member> members;
    Observation observation;
    double threshold;
    std::string message;
  } cases[] = {
      {{two[0]}, {1, kindIndex("swe"), 0.1, 0.01}, 0.5, "members: expected 2 members or more, found 1"},
      {two, {1, kindIndex("swe"), 0.1, 0.01}, 0.0, "threshold: expected a fraction of the members above 0"},
      {two, {1, kindIndex("swe"), 0.1, 0.01}, 1.5, "threshold: expected a fraction of the members above 0"},
      {two, {steps, kindIndex("swe"), 0.1, 0.01}, 0.5, "observation 1: it is at step"},
      {two, {1, kindIndex("depth"), -0.1, 0.01}, 0.5, "observation 1: expected a value of 0 m or more"},
      {two, {1, kindIndex("swe"), 0.1, 0.0}, 0.5, "observation 1: expected an error standard deviation above 0 m"},
  };
  for (const auto& c : cases) {
    Options options;
    options.threshold = c.threshold;
    const std::string message =
        testing::inputErrorOf([&] { assimilate(*base.forcing, c.members, {c.observation}, options); });
    EXPECT_EQ(0u, message.find(c.message)) << message;
  }
}

TEST(AssimilationEngine, RefusesTwoObservationsOfOneKindAtOneStep) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  const std::vector<Member> two(2, Member{base.inputs, Perturbation{}});
  const std::vector<Observation> twice = {{3, kindIndex("swe"), 0.1, 0.01}, {3, kindIndex("swe"), 0.2, 0.01}};
  const std::string message = testing::inputErrorOf([&] { assimilate(*base.forcing, two, twice, Options{}); });
  EXPECT_EQ(0u, message.find("observation 2: observation 1 of the same kind is compared with the same step 4"))
      << message;
  // SWE and depth at one step are two kinds: both count.
  const std::vector<Observation> both = {{3, kindIndex("swe"), 0.1, 0.01}, {3, kindIndex("depth"), 0.3, 0.03}};
  EXPECT_EQ(1u, assimilate(*base.forcing, two, both, Options{}).ess.size());
}

// Members whose longwave offset makes the incoming longwave negative fail on
// their first record; the others run. In every method the failed ones weigh
// nothing at the end and their message names the perturbed value.
TEST(AssimilationEngine, FailedMembersWeighNothingInEveryMethod) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  std::vector<Member> members(6, Member{base.inputs, Perturbation{}});
  for (std::size_t i = 0; i < members.size(); ++i) {
    members[i].perturbation.value[3] = i % 2 == 0 ? -1.0e5f : 1.0f;  // longwaveOffset (kJ/m2/hr)
  }
  const std::vector<Observation> observations = everyFewSteps(base, 0.02, 0.01);
  for (const Method method : {Method::pf, Method::pbs, Method::apbs, Method::openLoop}) {
    Options options;
    options.method = method;
    options.threshold = 1.0;
    const Result result = assimilate(*base.forcing, members, observations, options);
    ASSERT_EQ(members.size(), result.failures.size());
    double total = 0.0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      total += result.weights[i];
      if (result.failures[i].empty()) continue;
      EXPECT_EQ(0.0, result.weights[i]) << i;
      EXPECT_NE(std::string::npos, result.failures[i].find("QliObs is perturbed in this member")) << result.failures[i];
      EXPECT_NE(std::string::npos, result.failures[i].find("879.51 from the forcing, longwaveOffset -1e+05 kJ/m2/hr"))
          << result.failures[i];
    }
    EXPECT_NEAR(1.0, total, 1e-12);
    EXPECT_EQ(3, std::count_if(result.openFailures.begin(), result.openFailures.end(),
                               [](const std::string& f) { return !f.empty(); }));
  }
}

// Each kind names a row of the observation reader's table (unit, domain), in its order.
TEST(AssimilationKinds, EachKindIsARowOfTheReadersTable) {
  const std::span<const KindRow> rows = kindRows();
  const std::span<const ObservedQuantity> read = observedQuantities();
  ASSERT_EQ(read.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(&read[k], rows[k].quantity) << rows[k].name;
    EXPECT_EQ(k, kindIndex(rows[k].name));
    EXPECT_GT(rows[k].absoluteError, 0.0) << rows[k].name;
  }
  EXPECT_EQ(rows.size(), kindIndex("swq"));
  EXPECT_EQ("unknown observation kind \"swq\": expected swe, depth, ts, fsca, albedo",
            testing::inputErrorOf([] { requireKind("swq"); }));
}

// The output record of every step of a plain run of the deck.
std::vector<OutputRecord> plainRecords(const SharedDeck& base) {
  struct Kept : RecordSink {
    void record(const OutputRecord& r) override { all.push_back(r); }
    std::vector<OutputRecord> all;
  } kept;
  Run run(base.inputs, RunSinks{&kept, nullptr, nullptr});
  for (const ForcingRecord& record : base.forcing->records) run.step(record);
  return kept.all;
}

// Members that are all the deck's own run give its values of every kind: the
// output columns of its steps, and the depletion curve on its depth.
TEST(AssimilationKinds, IdenticalMembersGiveTheDecksValuesOfEveryKind) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  const std::vector<OutputRecord> records = plainRecords(base);
  const std::vector<Member> members(3, Member{base.inputs, Perturbation{}});
  const std::vector<Observation> observations = {
      {30, kindIndex("ts"), -2.0, 1.0}, {30, kindIndex("fsca"), 0.5, 0.1}, {30, kindIndex("albedo"), 0.6, 0.05}};
  for (const float d0 : {0.1f, 0.35f}) {
    Options options;
    options.kindSettings.coverScaleDepth = d0;
    const Result result = assimilate(*base.forcing, members, observations, options);
    ASSERT_EQ(5u, result.kinds.size());
    const float density = base.inputs.params.snowDensity;
    for (std::size_t s = 0; s < records.size(); ++s) {
      const float swe = records[s].SWE();
      const float depth = swe / (density / 1000.0f);
      EXPECT_EQ(records[s].column(31), static_cast<float>(bandsOf(result, "ts")[s].p50)) << s;
      EXPECT_EQ(records[s].column(22), static_cast<float>(bandsOf(result, "albedo")[s].p95)) << s;
      EXPECT_EQ(depth, static_cast<float>(bandsOf(result, "depth")[s].mean)) << s;
      EXPECT_EQ(std::tanh(depth / d0), static_cast<float>(bandsOf(result, "fsca")[s].p05)) << s;
    }
  }
}

// The tempered smoother weighs each observation by its own kind's value: the
// copies its stages rerun give the values of the observed kinds through the
// pool, so an exact copy (no jitter) weighs what its parent weighs, and the
// deck's own members keep its surface temperature's bits.
TEST(AssimilationKinds, TheTemperedSmootherRerunsTheObservedKinds) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  const std::vector<OutputRecord> records = plainRecords(base);
  std::vector<Member> members(8, Member{base.inputs, Perturbation{}});
  for (std::size_t i = 0; i < members.size(); ++i) members[i].perturbation.stream = i;
  members[6].perturbation.value[0] = 3.0f;
  members[7].perturbation.value[0] = 2.0f;
  const float density = base.inputs.params.snowDensity;
  std::vector<Observation> observations;
  for (std::size_t s = 20; s < records.size(); s += 20) {
    const float cover = std::tanh(records[s].SWE() / (density / 1000.0f) / 0.1f);
    observations.push_back(
        {static_cast<long long>(s), kindIndex("ts"), static_cast<double>(records[s].column(31)), 0.01});
    observations.push_back({static_cast<long long>(s), kindIndex("fsca"), static_cast<double>(cover), 0.01});
  }
  Options options;
  options.method = Method::apbs;
  options.threshold = 0.9;
  options.threads = 3;
  const Result result = assimilate(*base.forcing, members, observations, options);
  EXPECT_FALSE(result.collapsed) << result.collapseMessage;
  EXPECT_EQ(1.0, result.exponents.back());
  ASSERT_EQ(members.size(), result.weights.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (result.origin[i] == result.origin[j]) {
        EXPECT_EQ(result.weights[i], result.weights[j]) << i << " " << j;
      }
    }
  }
  for (std::size_t s = 0; s < records.size(); ++s) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(records[s].column(31)),
              std::bit_cast<std::uint32_t>(static_cast<float>(bandsOf(result, "ts")[s].p50)))
        << "step " << s + 1;
  }
}

TEST(AssimilationKinds, AValueItsKindCannotTakeIsRefused) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  const std::vector<Member> two(2, Member{base.inputs, Perturbation{}});
  const struct {
    Observation observation;
    std::string message;
  } cases[] = {
      {{1, kindIndex("ts"), 268.0, 1.0},
       "observation 1 (ts): a snow surface temperature above 30 degC, found \"268\": beyond any snowpack; it looks "
       "like K"},
      {{1, kindIndex("fsca"), 1.2, 0.1}, "observation 1 (fsca): a snow-covered fraction of the ground above 1 1"},
      {{1, kindIndex("albedo"), -0.1, 0.05}, "observation 1: expected a value of 0 or more, found -0.100000"},
      {{1, kindIndex("ts"), -95.0, 1.0}, "observation 1: expected a value of -90 degC or more, found -95.000000"},
      {{1, kindIndex("ts"), -5.0, 0.0}, "observation 1: expected an error standard deviation above 0 degC"},
      {{1, 9, 0.1, 0.01}, "observation 1: no observation kind 9"},
  };
  for (const auto& c : cases) {
    const std::string message = testing::inputErrorOf([&] { assimilate(*base.forcing, two, {c.observation}, {}); });
    EXPECT_EQ(0u, message.find(c.message)) << message;
  }
}

TEST(AssimilationEngine, DropFailedKeepsTheOthersNormalised) {
  std::vector<double> weights = {0.5, 0.25, 0.25};
  dropFailed(weights, {"", "failed", ""});
  EXPECT_EQ((std::vector<double>{0.5 / 0.75, 0.0, 0.25 / 0.75}), weights);
  dropFailed(weights, {"a", "b", "c"});
  EXPECT_EQ((std::vector<double>{0.0, 0.0, 0.0}), weights);
}

}  // namespace
}  // namespace pointsnow::assimilation

namespace pointsnow::assimilation {
namespace {

// The filter and then its open loop, each a pass of its own (as a cluster's
// client drives the session): what the engine's one pass must give.
Result separatePasses(const ForcingSeries& forcing, const std::vector<Member>& members,
                      const std::vector<Observation>& observations, const Options& options) {
  Session session(forcing.records.size(), members, observations, options);
  Workers workers(2);
  std::vector<float> buffer;
  const auto stateOf = [](const Pool& pool, bool warnings) {
    PassState state;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      state.failures.push_back(pool.slot(i).failure);
      state.perturbations.push_back(pool.slot(i).forcing.perturbation());
    }
    state.memberSteps = pool.memberSteps();
    if (warnings) state.warnings = pool.warnings();
    return state;
  };
  while (session.beginPass()) {
    Pool pool(forcing, members, session.rows(), workers, session.poolKinds());
    while (!session.passDone()) {
      pool.advance(session.segmentEnd(), buffer);
      if (const auto plan = session.segment(buffer, workers)) {
        pool.copyFrom(plan->assignment);
        for (std::size_t i = 0; i < pool.size(); ++i) {
          if (plan->isCopy[i]) pool.jitter(i, options, plan->time);
        }
      }
      session.commit(stateOf(pool, false));
    }
    session.endPass(stateOf(pool, true));
  }
  return session.result();
}

std::vector<std::uint64_t> bandBits(const std::vector<std::vector<Band>>& bands) {
  std::vector<std::uint64_t> bits;
  for (const auto& kind : bands) {
    for (const Band& b : kind) {
      for (const double v : {b.mean, b.p05, b.p25, b.p50, b.p75, b.p95})
        bits.push_back(std::bit_cast<std::uint64_t>(v));
    }
  }
  return bits;
}

void expectSameResult(const Result& expected, const Result& found, const std::string& label) {
  EXPECT_EQ(bandBits(expected.openBands), bandBits(found.openBands)) << label;
  EXPECT_EQ(bandBits(expected.bands), bandBits(found.bands)) << label;
  EXPECT_EQ(bitsOf(expected.predicted), bitsOf(found.predicted)) << label;
  ASSERT_EQ(expected.openEvaluation.values.size(), found.openEvaluation.values.size()) << label;
  for (std::size_t k = 0; k < expected.openEvaluation.values.size(); ++k) {
    EXPECT_EQ(bitsOf(expected.openEvaluation.values[k]), bitsOf(found.openEvaluation.values[k])) << label;
  }
  EXPECT_EQ(expected.openEvaluation.weights, found.openEvaluation.weights) << label;
  EXPECT_EQ(expected.weights, found.weights) << label;
  EXPECT_EQ(expected.origin, found.origin) << label;
  EXPECT_EQ(expected.failures, found.failures) << label;
  EXPECT_EQ(expected.openFailures, found.openFailures) << label;
  EXPECT_EQ(expected.memberSteps, found.memberSteps) << label;
  EXPECT_EQ(expected.openLoopSteps, found.openLoopSteps) << label;
  ASSERT_EQ(expected.warnings.size(), found.warnings.size()) << label;
  for (std::size_t w = 0; w < expected.warnings.size(); ++w) {
    EXPECT_EQ(expected.warnings[w].members, found.warnings[w].members) << label << ": " << found.warnings[w].text;
  }
}

// The open loop in the filter's pass: a member is stepped once while it is
// also the filter's (its lineage unbroken), on its own from the observation
// time the filter first replaces it; the bands, failures, warnings and steps
// are those of the two passes, on any number of threads. Cases: every member
// but the deck's own replaced at the first observation (the others have
// three times its precipitation; one fails at its first record, one has a
// seldom snow density), and no resampling at all.
TEST(AssimilationEngine, TheOpenLoopInTheFiltersPassGivesTheBitsOfItsOwnPass) {
  ForcingCache cache;
  const SharedDeck base = deck(cache);
  const std::vector<float> truth = plainSwe(base);
  const auto records = static_cast<long long>(truth.size());
  std::vector<Member> members(6, Member{base.inputs, Perturbation{}});
  for (std::size_t i = 0; i < 5; ++i) {
    members[i].perturbation.value[0] = 3.0f;  // precipitationFactor
    members[i].perturbation.stream = i;
  }
  members[1].perturbation.value[3] = -1.0e5f;  // longwaveOffset: fails on its first record
  members[2].perturbation.value[7] = 3.0f;     // snowDensityLogit: a seldom density, a warning of each run
  members[5].perturbation.stream = 5;
  std::vector<Observation> observations;
  for (std::size_t s = 60; s < truth.size(); s += 20) {
    observations.push_back({static_cast<long long>(s), kindIndex("swe"), truth[s], 0.0005});
  }
  struct Case {
    const char* name;
    double threshold;
    std::vector<long long> breaks;
  };
  const std::vector<Case> cases = {
      {"all replaced at the first observation", 1.0, {61, 61, 61, 61, 61, -1}},
      {"none replaced", 1e-9, {-1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    Options options;
    options.threshold = c.threshold;
    options.jitter[0] = 0.1f;
    options.evaluationSteps = {10, 30};
    const Result expected = separatePasses(*base.forcing, members, observations, options);
    for (const unsigned threads : {1u, 4u}) {
      options.threads = threads;
      const Result found = assimilate(*base.forcing, members, observations, options);
      const std::string label = std::string(c.name) + ", threads " + std::to_string(threads);
      expectSameResult(expected, found, label);
      EXPECT_EQ(c.breaks, found.lineageBreaks) << label;
      // Each member's steps up to its break are shared (member 1 ran none).
      long long shared = 0;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != 1) shared += found.lineageBreaks[i] < 0 ? records : found.lineageBreaks[i];
      }
      EXPECT_EQ(found.memberSteps - shared, found.steppedMemberSteps) << label;
    }
    // Member 1 ran no step; its copy in the filter from its replacement on.
    EXPECT_EQ(2 * 5 * records + (c.breaks[1] < 0 ? 0 : records - c.breaks[1]), expected.memberSteps) << c.name;
    EXPECT_FALSE(expected.openFailures[1].empty()) << c.name;
    EXPECT_FALSE(expected.warnings.empty()) << c.name;
  }
}

}  // namespace
}  // namespace pointsnow::assimilation
