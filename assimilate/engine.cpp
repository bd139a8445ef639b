// The assimilation engine: a pool of member runs that advance together in
// segments, the bands and snapshots reduced from each segment, and the
// methods on top: the open loop, the particle filter (weights updated at each
// observation time, systematic resampling below a threshold of the effective
// sample size, exact copies of the chosen members' states) and the particle
// batch smoother (weights of whole trajectories from every observation).
#include "assimilate/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include "assimilate/pool.hpp"
#include "assimilate/workers.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow::assimilation {

namespace {

// Steps a segment holds at most: the buffer of a segment is members x this
// many floats, whatever the length of the season.
constexpr long long segmentSteps = 256;
// pbs: members whose weight is below this fraction of the largest are left
// out of the posterior's second pass (their part of the bands is below what
// a 4-byte value resolves).
constexpr double negligibleWeight = 1e-12;

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

struct Reduction {
  std::vector<std::vector<Band>>* bands = nullptr;  // [kind of the pool][step]
  Snapshot* snapshot = nullptr;
  const std::vector<long long>* evaluationSteps = nullptr;
};

// The steps a segment's buffer of the pool's kinds holds.
std::size_t bufferSteps(const Pool& pool, const std::vector<float>& values) {
  const std::size_t per = std::max<std::size_t>(pool.size() * pool.kinds().size(), 1);
  return values.size() / per;
}

// The members' values of the pool's kind at `place` at `step` of a segment's buffer.
const float* rowOf(const Pool& pool, const std::vector<float>& values, std::size_t place, long long step) {
  const std::size_t steps = bufferSteps(pool, values);
  const long long base = pool.position() - static_cast<long long>(steps);
  return &values[(place * steps + static_cast<std::size_t>(step - base)) * pool.size()];
}

// Bands of steps [from, from + count) of a segment's buffer, each kind of the
// pool, each step with its weights (weightsOf(step)).
void reduce(const Pool& pool, const std::vector<float>& values, long long from, long long count,
            const std::function<const std::vector<double>&(long long)>& weightsOf, Workers& workers,
            const Reduction& into) {
  const std::size_t n = pool.size();
  const std::size_t kinds = pool.kinds().size();
  std::vector<const std::vector<double>*> weights(static_cast<std::size_t>(count));
  for (long long s = 0; s < count; ++s) weights[static_cast<std::size_t>(s)] = &weightsOf(from + s);
  workers.forEach(static_cast<std::size_t>(count), [&](std::size_t s) {
    std::vector<std::size_t> order;
    order.reserve(n);
    const long long step = from + static_cast<long long>(s);
    const std::vector<double>& w = *weights[s];
    for (std::size_t k = 0; k < kinds; ++k) {
      (*into.bands)[k][static_cast<std::size_t>(step)] = bandOf(rowOf(pool, values, k, step), w.data(), n, order);
    }
  });
  if (into.snapshot == nullptr) return;
  const std::vector<long long>& steps = *into.evaluationSteps;
  for (std::size_t e = 0; e < steps.size(); ++e) {
    const long long step = steps[e];
    if (step < from || step >= from + count) continue;
    const std::vector<double>& w = weightsOf(step);
    for (std::size_t k = 0; k < kinds; ++k) {
      const float* row = rowOf(pool, values, k, step);
      for (std::size_t i = 0; i < n; ++i) into.snapshot->values[k][e * n + i] = row[i];
    }
    for (std::size_t i = 0; i < n; ++i) into.snapshot->weights[e * n + i] = w[i];
  }
}

void checkInputs(const ForcingSeries& forcing, const std::vector<Member>& members,
                 const std::vector<Observation>& observations, const Options& options) {
  if (members.size() < 2) {
    throw InputError("members: expected 2 members or more, found " + std::to_string(members.size()));
  }
  if (!(options.threshold > 0.0 && options.threshold <= 1.0)) {
    throw InputError("threshold: expected a fraction of the members above 0 and at most 1, found " +
                     std::to_string(options.threshold));
  }
  const auto records = static_cast<long long>(forcing.records.size());
  for (std::size_t k = 0; k < observations.size(); ++k) {
    const Observation& o = observations[k];
    const std::string which = "observation " + std::to_string(k + 1);
    if (o.step < 0 || o.step >= records) {
      throw InputError(which + ": it is at step " + std::to_string(o.step + 1) + ", outside the run of " +
                       std::to_string(records) + " steps");
    }
    if (o.kind >= kindRows().size()) {
      throw InputError(which + ": no observation kind " + std::to_string(o.kind) + " (the table has " +
                       std::to_string(kindRows().size()) + ")");
    }
    const ObservedQuantity& quantity = *kindRows()[o.kind].quantity;
    const std::string unit(quantity.unit);
    const std::string inUnit = unit == "1" ? std::string() : " " + unit;  // a fraction has no unit to name
    if (!(std::isfinite(o.value) && o.value >= quantity.lowest)) {
      char lowest[32];
      std::snprintf(lowest, sizeof lowest, "%g", quantity.lowest);
      throw InputError(which + ": expected a value of " + lowest + inUnit + " or more, found " +
                       std::to_string(o.value));
    }
    if (const std::string problem = observedValueProblem(quantity, o.value); !problem.empty()) {
      throw InputError(which + " (" + std::string(quantity.name) + "): " + problem);
    }
    if (!(std::isfinite(o.sd) && o.sd > 0.0)) {
      throw InputError(which + ": expected an error standard deviation above 0" + inUnit + ", found " +
                       std::to_string(o.sd));
    }
  }
  // One value of a kind per step: a second would count twice against the same
  // modelled value (two times of one day matched to its last step, say).
  std::map<std::pair<long long, ObservedKind>, std::size_t> seen;
  for (std::size_t k = 0; k < observations.size(); ++k) {
    const auto [at, first] = seen.try_emplace({observations[k].step, observations[k].kind}, k);
    if (!first) {
      throw InputError("observation " + std::to_string(k + 1) + ": observation " + std::to_string(at->second + 1) +
                       " of the same kind is compared with the same step " + std::to_string(observations[k].step + 1) +
                       ": give one value per step");
    }
  }
  for (const long long step : options.evaluationSteps) {
    if (step < 0 || step >= records) {
      throw InputError("evaluation step " + std::to_string(step + 1) + " is outside the run of " +
                       std::to_string(records) + " steps");
    }
  }
}

Snapshot emptySnapshot(std::size_t kinds, std::size_t steps, std::size_t n) {
  Snapshot s;
  s.values.assign(kinds, std::vector<float>(steps * n, notANumber));
  s.weights.assign(steps * n, 0.0);
  return s;
}

struct PassSetting {
  bool filter = false;  // update and resample at the observation times
  const std::vector<Observation>* observations = nullptr;
  const Options* options = nullptr;
  std::vector<float>* predicted = nullptr;  // [observation][member]
  bool* interrupted = nullptr;              // set when the stop request ends the pass early
};

std::vector<std::size_t> allRows(std::size_t n) {
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  return rows;
}

// One pass over the season. With `filter`, the weights start uniform and are
// updated at each observation time; otherwise they stay `weights`.
void pass(Pool& pool, const ForcingSeries& forcing, std::vector<double> weights, const PassSetting& setting,
          Workers& workers, const Reduction& into, Result* filterResult) {
  const std::size_t n = pool.size();
  const auto total = static_cast<long long>(forcing.records.size());
  const std::vector<Observation>& observations = *setting.observations;
  std::map<long long, std::vector<std::size_t>> byStep;  // observation indices by step
  for (std::size_t k = 0; k < observations.size(); ++k) byStep[observations[k].step].push_back(k);
  std::optional<Filter> filter;
  if (setting.filter) filter.emplace(n, *setting.options);

  std::vector<float> buffer;
  std::vector<double> updated;
  std::size_t time = 0;  // observation times passed
  while (pool.position() < total) {
    if (setting.options->stop != nullptr && setting.options->stop->load(std::memory_order_relaxed)) {
      *setting.interrupted = true;
      break;
    }
    const long long from = pool.position();
    long long end = std::min(total, from + segmentSteps);
    const auto next = byStep.lower_bound(from);
    const bool atObservation = next != byStep.end() && next->first < end;
    if (atObservation) end = next->first + 1;
    pool.advance(end, buffer);
    // The members' values of each observation's kind at the last step.
    const auto lastOf = [&](std::size_t k) { return rowOf(pool, buffer, pool.placeOf(observations[k].kind), end - 1); };
    if (atObservation && setting.predicted != nullptr) {
      for (const std::size_t k : next->second) {
        const float* last = lastOf(k);
        std::copy(last, last + n, setting.predicted->begin() + static_cast<std::ptrdiff_t>(k * n));
      }
    }
    updated = weights;
    bool resample = false;
    if (atObservation && filter) {
      std::vector<const Observation*> here;
      std::vector<const float*> modelled;
      for (const std::size_t k : next->second) {
        here.push_back(&observations[k]);
        modelled.push_back(lastOf(k));
      }
      resample = filter->update(modelled, here, next->first);
      updated = filter->weights();
    }
    const long long lastStep = end - 1;
    reduce(
        pool, buffer, from, end - from,
        [&](long long step) -> const std::vector<double>& { return step == lastStep ? updated : weights; }, workers,
        into);
    weights = updated;
    if (resample) {
      const Filter::Resampling r = filter->resample(time);
      pool.copyFrom(r.assignment);
      for (std::size_t i = 0; i < n; ++i) {
        if (r.isCopy[i]) pool.jitter(i, *setting.options, time);
      }
      weights = filter->weights();
    }
    if (atObservation) ++time;
    if (setting.options->stepsDone != nullptr) {
      setting.options->stepsDone->fetch_add(static_cast<std::size_t>(end - from), std::memory_order_relaxed);
    }
  }
  if (filter) filter->fill(*filterResult);
}

Reduction reductionOf(std::vector<std::vector<Band>>& bands, Snapshot& snapshot, const Options& options) {
  return Reduction{&bands, &snapshot, &options.evaluationSteps};
}

// The kinds of the result: those of the bands and the observed ones, in the table's order.
std::vector<ObservedKind> resultKinds(const std::vector<Observation>& observations, const Options& options) {
  std::vector<bool> wanted(kindRows().size(), false);
  for (const ObservedKind k : options.bandKinds) {
    if (k >= wanted.size()) throw InputError("bands: no observation kind " + std::to_string(k));
    wanted[k] = true;
  }
  for (const Observation& o : observations) wanted[o.kind] = true;
  std::vector<ObservedKind> kinds;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    if (wanted[k]) kinds.push_back(k);
  }
  return kinds;
}

}  // namespace

std::size_t Result::placeOf(ObservedKind kind) const {
  return static_cast<std::size_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
}

std::size_t passSteps(std::size_t steps, const Options& options) {
  const bool openLoop = options.openLoop || options.method != Method::pf;
  const std::size_t passes = options.method == Method::openLoop ? 1 : (openLoop ? 2 : 1);
  return passes * steps;
}

Result assimilate(const ForcingSeries& forcing, const std::vector<Member>& members,
                  const std::vector<Observation>& observations, const Options& options) {
  checkInputs(forcing, members, observations, options);
  const std::size_t n = members.size();
  const std::size_t steps = forcing.records.size();
  Workers workers(ensembleThreads(options.threads, n));
  Result result;
  result.kinds = resultKinds(observations, options);
  const std::size_t kindCount = result.kinds.size();
  const PoolKinds poolKinds{result.kinds, options.kindSettings};
  const auto emptyBands = [&] { return std::vector<std::vector<Band>>(kindCount, std::vector<Band>(steps)); };
  result.origin.resize(n);
  std::iota(result.origin.begin(), result.origin.end(), std::size_t{0});
  const std::vector<double> uniform(n, 1.0 / static_cast<double>(n));
  const std::size_t evaluations = options.evaluationSteps.size();
  long long memberSteps = 0;

  const auto failuresOf = [&](const Pool& pool, std::vector<std::string>& into) {
    into.resize(n);
    for (std::size_t i = 0; i < n; ++i) into[i] = pool.slot(i).failure;
    mergeWarnings(result.warnings, pool.warnings());
  };

  // The open loop: every member, uniform weights, with what the observations
  // see. The particle filter runs it after its own pass, so that a stop keeps
  // the posterior up to the segment the members finished.
  const bool needOpenLoop = options.openLoop || options.method != Method::pf;
  const auto openLoopPass = [&] {
    result.openBands = emptyBands();
    result.openEvaluation = emptySnapshot(kindCount, evaluations, n);
    result.predicted.assign(observations.size() * n, notANumber);
    Pool pool(forcing, members, allRows(n), workers, poolKinds);
    PassSetting setting{false, &observations, &options, &result.predicted, &result.interrupted};
    pass(pool, forcing, uniform, setting, workers, reductionOf(result.openBands, result.openEvaluation, options),
         nullptr);
    memberSteps += pool.memberSteps();
    result.openLoopSteps = pool.position();
    failuresOf(pool, result.openFailures);
  };
  if (needOpenLoop && options.method != Method::pf) {
    openLoopPass();
    if (result.interrupted && options.method != Method::openLoop) {
      result.memberSteps = memberSteps;
      return result;
    }
  }

  result.bands = emptyBands();
  result.evaluation = emptySnapshot(kindCount, evaluations, n);
  if (options.method == Method::openLoop) {
    result.bands = result.openBands;
    result.evaluation = result.openEvaluation;
    result.weights = uniform;
    result.failures = result.openFailures;
    dropFailed(result.weights, result.failures);
    for (const Member& m : members) result.perturbations.push_back(m.perturbation);
    result.posteriorSteps = result.openLoopSteps;
  } else if (options.method == Method::pf) {
    Pool pool(forcing, members, allRows(n), workers, poolKinds);
    PassSetting setting{true, &observations, &options, nullptr, &result.interrupted};
    pass(pool, forcing, uniform, setting, workers, reductionOf(result.bands, result.evaluation, options), &result);
    memberSteps += pool.memberSteps();
    for (std::size_t i = 0; i < n; ++i) result.perturbations.push_back(pool.slot(i).forcing.perturbation());
    result.posteriorSteps = pool.position();
    failuresOf(pool, result.failures);  // of the slots as resampled
    dropFailed(result.weights, result.failures);
    if (needOpenLoop && !result.interrupted) openLoopPass();
  } else {
    // The batch smoother: one weight per whole trajectory, from every observation.
    std::vector<double> logWeights(n, 0.0);
    result.failures = result.openFailures;
    // A member that failed weighs nothing, also when it failed after the last observation.
    for (std::size_t i = 0; i < n; ++i) {
      if (!result.failures[i].empty()) logWeights[i] = minusInfinity;
    }
    for (std::size_t k = 0; k < observations.size(); ++k) {
      const Observation& o = observations[k];
      for (std::size_t i = 0; i < n; ++i) {
        const float modelled = result.predicted[k * n + i];
        if (!std::isfinite(modelled)) {
          logWeights[i] = -std::numeric_limits<double>::infinity();
          continue;
        }
        const double z = (o.value - static_cast<double>(modelled)) / o.sd;
        logWeights[i] -= 0.5 * z * z;
      }
    }
    std::vector<double> w = normalised(logWeights);
    const double ess = effectiveSize(w);
    result.ess.push_back(ess);
    result.observationSteps.push_back(observations.empty() ? -1 : observations.back().step);
    if (ess == 0.0) {
      result.collapsed = true;
      result.collapseMessage = "the smoother collapsed: every weight is 0";
      w = uniform;
      dropFailed(w, result.failures);
      if (!(effectiveSize(w) > 0.0)) w = uniform;  // every member failed: the caller is told so
    } else if (ess < options.collapseSize && observations.size() > 1) {
      result.collapsed = true;
      result.collapseMessage = "the smoother collapsed: the effective sample size is 1 member";
    }
    result.weights = w;
    for (const Member& m : members) result.perturbations.push_back(m.perturbation);
    // The posterior's bands: a second pass of the members that carry weight.
    const double top = *std::max_element(w.begin(), w.end());
    std::vector<Member> kept;
    std::vector<double> keptWeights;
    std::vector<std::size_t> keptIndex;
    for (std::size_t i = 0; i < n; ++i) {
      if (w[i] > negligibleWeight * top) {
        kept.push_back(members[i]);
        keptWeights.push_back(w[i]);
        keptIndex.push_back(i);
      }
    }
    if (kept.size() == 1) {  // a pool of one: the member twice, each with half its weight
      kept.push_back(kept[0]);
      keptWeights = {0.5, 0.5};
      keptIndex.push_back(keptIndex[0]);
    }
    Pool pool(forcing, kept, allRows(kept.size()), workers, poolKinds);
    Snapshot keptSnapshot = emptySnapshot(kindCount, evaluations, kept.size());
    const std::vector<Observation> none;
    PassSetting setting{false, &none, &options, nullptr, &result.interrupted};
    pass(pool, forcing, keptWeights, setting, workers, reductionOf(result.bands, keptSnapshot, options), nullptr);
    memberSteps += pool.memberSteps();
    result.posteriorSteps = pool.position();
    mergeWarnings(result.warnings, pool.warnings());
    for (std::size_t e = 0; e < evaluations; ++e) {
      for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t i = keptIndex[k];
        for (std::size_t q = 0; q < kindCount; ++q) {
          result.evaluation.values[q][e * n + i] = keptSnapshot.values[q][e * kept.size() + k];
        }
        result.evaluation.weights[e * n + i] += keptSnapshot.weights[e * kept.size() + k];
      }
    }
  }
  result.memberSteps = memberSteps;
  return result;
}

}  // namespace pointsnow::assimilation
