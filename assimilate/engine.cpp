// The assimilation engine run locally: the members in one pool of runs on
// worker threads, advanced segment by segment as the session asks, copied
// and jittered as its filter resamples. The methods themselves (the open
// loop, the particle filter, the batch smoother) and what the result keeps
// are the session's (session.hpp), which a cluster's client drives alike.
#include "assimilate/engine.hpp"

#include "assimilate/pool.hpp"
#include "assimilate/session.hpp"
#include "assimilate/workers.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow::assimilation {

namespace {

// What the pool's members are: their failures and perturbations, the steps
// they ran, and with `warnings` their warnings.
PassState stateOf(const Pool& pool, bool warnings) {
  PassState state;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    state.failures.push_back(pool.slot(i).failure);
    state.perturbations.push_back(pool.slot(i).forcing.perturbation());
  }
  state.memberSteps = pool.memberSteps();
  if (warnings) state.warnings = pool.warnings();
  return state;
}

}  // namespace

std::size_t passSteps(std::size_t steps, const Options& options) {
  const bool openLoop = options.openLoop || options.method != Method::pf;
  const std::size_t passes = options.method == Method::openLoop ? 1 : (openLoop ? 2 : 1);
  return passes * steps;
}

Result assimilate(const ForcingSeries& forcing, const std::vector<Member>& members,
                  const std::vector<Observation>& observations, const Options& options) {
  Session session(forcing.records.size(), members, observations, options);
  Workers workers(ensembleThreads(options.threads, members.size()));
  std::vector<float> buffer;
  while (session.beginPass()) {
    Pool pool(forcing, members, session.rows(), workers, session.poolKinds());
    session.commit(stateOf(pool, false));
    bool stopped = false;
    while (!session.passDone()) {
      // A stop ends the pass at the end of the last segment every member finished.
      if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
        session.interrupt(pool.warnings());
        stopped = true;
        break;
      }
      const long long from = pool.position();
      pool.advance(session.segmentEnd(), buffer);
      if (const std::optional<ResamplingPlan> plan = session.segment(buffer, workers)) {
        pool.copyFrom(plan->assignment);
        for (std::size_t i = 0; i < pool.size(); ++i) {
          if (plan->isCopy[i]) pool.jitter(i, options, plan->time);
        }
      }
      session.commit(stateOf(pool, false));
      if (options.stepsDone != nullptr) {
        options.stepsDone->fetch_add(static_cast<std::size_t>(pool.position() - from), std::memory_order_relaxed);
      }
    }
    if (!stopped) session.endPass(stateOf(pool, true));
  }
  return session.result();
}

}  // namespace pointsnow::assimilation
