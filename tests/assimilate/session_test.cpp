// The engine's session as a cluster's client drives it: an interruption keeps
// the members, weights and filter report of the last segment it was told was
// whole, whether it lands just after that segment or while the next one is
// half reduced and resampled.
#include "assimilate/session.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "assimilate/pool.hpp"
#include "pointsnow/ensemble.hpp"
#include "tests/ensemble/ensemble_support.hpp"

namespace pointsnow::assimilation {
namespace {

PassState stateOf(const Pool& pool) {
  PassState state;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    state.failures.push_back(pool.slot(i).failure);
    state.perturbations.push_back(pool.slot(i).forcing.perturbation());
  }
  state.memberSteps = pool.memberSteps();
  return state;
}

// The filter's pass, interrupted after `whole` segments; with `half`, once the
// next segment is reduced and its members resampled, before it is committed.
Result interrupted(const ForcingSeries& forcing, const std::vector<Member>& members,
                   const std::vector<Observation>& observations, const Options& options, int whole, bool half) {
  Session session(forcing.records.size(), members, observations, options);
  Workers workers(2);
  EXPECT_TRUE(session.beginPass());
  Pool pool(forcing, members, session.rows(), workers, session.poolKinds());
  session.commit(stateOf(pool));
  std::vector<float> buffer;
  for (int k = 0; k < whole + (half ? 1 : 0); ++k) {
    pool.advance(session.segmentEnd(), buffer);
    if (const auto plan = session.segment(buffer, workers)) {
      pool.copyFrom(plan->assignment);
      for (std::size_t i = 0; i < pool.size(); ++i) {
        if (plan->isCopy[i]) pool.jitter(i, options, plan->time);
      }
    }
    if (k < whole) session.commit(stateOf(pool));
  }
  session.interrupt();
  EXPECT_FALSE(session.beginPass());  // no pass runs after an interruption
  return session.result();
}

TEST(AssimilationSession, AnInterruptionKeepsTheLastWholeSegmentWhereverItLands) {
  ForcingCache cache;
  const SharedDeck base =
      loadSharedDeck((testing::recordedDeck("reference", "forest_spring_rad2") / "control.dat").string(), cache);
  std::vector<Member> members(6, Member{base.inputs, Perturbation{}});
  for (std::size_t i = 0; i < members.size(); ++i) {
    members[i].perturbation.value[0] = 0.6f + 0.15f * static_cast<float>(i);  // precipitation factors
    members[i].perturbation.stream = i;
  }
  std::vector<Observation> observations;
  for (long long s = 3; s < static_cast<long long>(base.forcing->records.size()); s += 4) {
    observations.push_back({s, kindIndex("swe"), 0.05, 0.005});
  }
  Options options;
  options.threshold = 1.0;  // a resampling at every observation time
  options.jitter[0] = 0.1f;
  for (const int whole : {0, 3}) {
    const Result clean = interrupted(*base.forcing, members, observations, options, whole, false);
    const Result landed = interrupted(*base.forcing, members, observations, options, whole, true);
    EXPECT_TRUE(clean.interrupted && landed.interrupted);
    EXPECT_EQ(whole == 0 ? 0 : 12, clean.posteriorSteps);  // segments end at the observation times
    EXPECT_EQ(clean.posteriorSteps, landed.posteriorSteps);
    EXPECT_EQ(clean.memberSteps, landed.memberSteps);
    EXPECT_EQ(clean.weights, landed.weights);
    EXPECT_EQ(clean.ess, landed.ess);
    EXPECT_EQ(static_cast<std::size_t>(whole), landed.ess.size());
    EXPECT_EQ(clean.origin, landed.origin);
    EXPECT_EQ(std::vector<bool>(static_cast<std::size_t>(whole), true), clean.resampled);
    EXPECT_EQ(clean.resampled, landed.resampled);
    EXPECT_EQ(whole == 0 ? 0 : 12 * 6, clean.memberSteps);
    EXPECT_EQ(clean.failures, landed.failures);
    ASSERT_EQ(clean.perturbations.size(), landed.perturbations.size());
    for (std::size_t i = 0; i < clean.perturbations.size(); ++i) {
      EXPECT_EQ(clean.perturbations[i].value, landed.perturbations[i].value) << "member " << i;
    }
  }
}

}  // namespace
}  // namespace pointsnow::assimilation
