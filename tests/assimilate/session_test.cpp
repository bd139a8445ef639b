// The engine's session as a cluster's client drives it: an interruption keeps
// the members, weights and filter report of the last segment it was told was
// whole, whether it lands just after that segment or while the next one is
// half reduced and resampled.
#include "assimilate/session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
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

namespace pointsnow::assimilation {
namespace {

// A filter's session with its open loop alongside takes the open loop's
// values and members with the filter's, and one without takes none.
TEST(AssimilationSession, TheOpenLoopAlongsideIsTakenWithTheFiltersValuesOnly) {
  const std::vector<Member> members(3, Member{});
  const std::vector<Observation> observations{{4, kindIndex("swe"), 0.1, 0.01}};
  Workers workers(1);
  const auto begun = [&](bool alongside) {
    auto session = std::make_unique<Session>(5, members, observations, Options{});
    EXPECT_EQ(alongside, alongside && session->openLoopAlongside());
    EXPECT_TRUE(session->beginPass());
    return session;
  };
  const std::vector<float> values(2 * 5 * 3, 0.05f);  // swe and depth of 5 steps of 3 members
  const PassState state{std::vector<std::string>(3), std::vector<Perturbation>(3), 0, {}};
  const auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const InputError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ("segment: the open loop's values are expected with the filter's",
            message([&] { begun(true)->segment(values, workers); }));
  EXPECT_EQ("segment: no open loop runs beside the filter",
            message([&] { begun(false)->segmentWithOpenLoop(values, values, workers); }));
  EXPECT_EQ("segment: expected the open loop's values in the layout of the filter's (30 values), found 29",
            message([&] { begun(true)->segmentWithOpenLoop(values, std::vector<float>(29), workers); }));
  const auto ended = [&](bool alongside, bool withOpen) {
    const auto session = begun(alongside);
    if (alongside) {
      session->segmentWithOpenLoop(values, values, workers);
    } else {
      session->segment(values, workers);
    }
    if (withOpen) {
      session->endPass(state, state);
    } else {
      session->endPass(state);
    }
    return session->result().openLoopSteps;
  };
  EXPECT_EQ("end of pass: the open loop's members are expected with the filter's",
            message([&] { ended(true, false); }));
  EXPECT_EQ("end of pass: no open loop runs beside the filter", message([&] { ended(false, true); }));
  EXPECT_EQ(5, ended(true, true));  // the open loop's season ended with the filter's
  // Only a filter with its open loop has one alongside.
  for (const Method method : {Method::openLoop, Method::pbs}) {
    Options options;
    options.method = method;
    EXPECT_FALSE(Session(5, members, observations, options).openLoopAlongside());
  }
  Options without;
  without.openLoop = false;
  EXPECT_FALSE(Session(5, members, observations, without).openLoopAlongside());
}

}  // namespace
}  // namespace pointsnow::assimilation
