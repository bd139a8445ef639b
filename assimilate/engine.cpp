// The assimilation engine: a pool of member runs that advance together in
// segments, the bands and snapshots reduced from each segment, and the
// methods on top: the open loop, the particle filter (weights updated at each
// observation time, systematic resampling below a threshold of the effective
// sample size, exact copies of the chosen members' states) and the particle
// batch smoother (weights of whole trajectories from every observation).
#include "assimilate/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include "assimilate/workers.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow::assimilation {

namespace {

// Steps a segment holds at most: the buffer of a segment is members x this
// many floats, whatever the length of the season.
constexpr long long segmentSteps = 256;
// Stream of the draws of the systematic resampling (the members use their own).
constexpr std::uint64_t resamplingStream = 0xffffffffffffffffULL;
constexpr std::uint64_t jitterKind = 100;
// pbs: members whose weight is below this fraction of the largest are left
// out of the posterior's second pass (their part of the bands is below what
// a 4-byte value resolves).
constexpr double negligibleWeight = 1e-12;

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

class DiscardedConsole : public ConsoleSink {
 public:
  void line(std::string_view) override {}
};

struct Slot {
  RunInputs inputs;
  std::optional<Run> run;
  PerturbedForcing forcing;
  std::uint64_t stream = 0;
  std::string failure;
  float snowDensity = 0.0f;  // (kg/m3)
};

class Pool {
 public:
  Pool(const ForcingSeries& forcing, const std::vector<Member>& members, Workers& workers)
      : forcing_(forcing), workers_(workers), slots_(members.size()) {
    workers_.forEach(members.size(), [&](std::size_t i) {
      Slot& slot = slots_[i];
      slot.inputs = members[i].inputs;
      slot.forcing = PerturbedForcing(members[i].perturbation, forcing.header.dt);
      slot.stream = members[i].perturbation.stream;
      slot.snowDensity = slot.inputs.params.snowDensity;
      try {
        slot.run.emplace(slot.inputs, RunSinks{nullptr, &console_});
      } catch (const InputError& error) {
        slot.failure = error.what();
      }
    });
  }

  std::size_t size() const { return slots_.size(); }
  long long position() const { return position_; }
  const Slot& slot(std::size_t i) const { return slots_[i]; }
  long long memberSteps() const { return memberSteps_.load(); }

  // Runs every member to the end of step `end - 1`, keeping each step's SWE
  // in `swe` ([step - position][member]; NaN for a member whose run ended).
  void advance(long long end, std::vector<float>& swe) {
    const std::size_t n = slots_.size();
    const auto steps = static_cast<std::size_t>(end - position_);
    swe.assign(steps * n, notANumber);
    const long long from = position_;
    workers_.forEach(n, [&](std::size_t i) {
      Slot& slot = slots_[i];
      long long ran = 0;
      for (long long s = from; s < end && slot.failure.empty(); ++s) {
        try {
          slot.run->step(slot.forcing.next(forcing_.records[static_cast<std::size_t>(s)]));
          ++ran;
          swe[static_cast<std::size_t>(s - from) * n + i] = slot.run->state().SWE;
        } catch (const RecordRefused& refused) {
          slot.failure = refusalMessage(forcing_, refused.record, refused);
        } catch (const RunStopped& stop) {
          slot.failure = std::string("the model stopped the run in step ") + std::to_string(s + 1) + ": " + stop.what();
        }
      }
      memberSteps_.fetch_add(ran, std::memory_order_relaxed);
    });
    position_ = end;
  }

  // Member i becomes an exact copy of member parents[i] (its carried state,
  // its inputs, where its perturbation series stands), keeping its own stream
  // of draws.
  void copyFrom(const std::vector<std::size_t>& parents) {
    const std::size_t n = slots_.size();
    std::map<std::size_t, std::size_t> index;  // parent -> place in `saved`
    for (std::size_t i = 0; i < n; ++i) {
      if (parents[i] != i) index.emplace(parents[i], 0);
    }
    std::vector<std::size_t> order;
    for (auto& [parent, place] : index) {
      place = order.size();
      order.push_back(parent);
    }
    struct Copy {
      std::optional<SavedState> state;
      RunInputs inputs;
      PerturbedForcing forcing;
      std::string failure;
      float snowDensity = 0.0f;
    };
    std::vector<Copy> saved(order.size());
    workers_.forEach(order.size(), [&](std::size_t k) {
      const Slot& from = slots_[order[k]];
      if (from.failure.empty()) saved[k].state = from.run->save();
      saved[k].inputs = from.inputs;
      saved[k].forcing = from.forcing;
      saved[k].failure = from.failure;
      saved[k].snowDensity = from.snowDensity;
    });
    workers_.forEach(n, [&](std::size_t i) {
      if (parents[i] == i) return;
      const Copy& copy = saved[index.at(parents[i])];
      Slot& slot = slots_[i];
      slot.inputs = copy.inputs;
      slot.forcing = copy.forcing;
      slot.forcing.setStream(slot.stream);
      slot.failure = copy.failure;
      slot.snowDensity = copy.snowDensity;
      slot.run.reset();
      if (copy.state) slot.run.emplace(slot.inputs, *copy.state, RunSinks{nullptr, &console_});
    });
  }

  void setValue(std::size_t i, int index, float value) { slots_[i].forcing.setValue(index, value); }

 private:
  const ForcingSeries& forcing_;
  Workers& workers_;
  DiscardedConsole console_;
  std::vector<Slot> slots_;
  long long position_ = 0;
  std::atomic<long long> memberSteps_{0};
};

// The weighted mean and quantiles of values, members of weight 0 or without
// a value left out. A quantile q is the smallest value whose cumulative weight
// reaches q.
Band bandOf(const float* values, const double* weights, std::size_t n, std::vector<std::size_t>& order) {
  order.clear();
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (weights[i] > 0.0 && std::isfinite(values[i])) {
      order.push_back(i);
      total += weights[i];
    }
  }
  Band band;
  if (order.empty() || !(total > 0.0)) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none, none, none, none, none};
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return values[a] < values[b] || (values[a] == values[b] && a < b); });
  double mean = 0.0;
  for (const std::size_t i : order) mean += weights[i] * static_cast<double>(values[i]);
  band.mean = mean / total;
  const double levels[5] = {0.05, 0.25, 0.5, 0.75, 0.95};
  double* out[5] = {&band.p05, &band.p25, &band.p50, &band.p75, &band.p95};
  double cumulative = 0.0;
  std::size_t k = 0;
  for (const std::size_t i : order) {
    cumulative += weights[i] / total;
    while (k < 5 && cumulative >= levels[k] - 1e-12) *out[k++] = static_cast<double>(values[i]);
  }
  while (k < 5) *out[k++] = static_cast<double>(values[order.back()]);
  return band;
}

struct Reduction {
  std::vector<Band>* swe = nullptr;
  std::vector<Band>* depth = nullptr;
  Snapshot* snapshot = nullptr;
  const std::vector<long long>* evaluationSteps = nullptr;
};

// Bands of steps [from, from + count) of a segment's buffer, each with its
// weights (weightsOf(step)).
void reduce(const Pool& pool, const std::vector<float>& swe, long long from, long long count,
            const std::function<const std::vector<double>&(long long)>& weightsOf, Workers& workers,
            const Reduction& into) {
  const std::size_t n = pool.size();
  std::vector<float> densities(n);
  for (std::size_t i = 0; i < n; ++i) densities[i] = pool.slot(i).snowDensity;
  std::vector<const std::vector<double>*> weights(static_cast<std::size_t>(count));
  for (long long s = 0; s < count; ++s) weights[static_cast<std::size_t>(s)] = &weightsOf(from + s);
  const long long base = pool.position() - static_cast<long long>(swe.size() / std::max<std::size_t>(n, 1));
  workers.forEach(static_cast<std::size_t>(count), [&](std::size_t s) {
    std::vector<std::size_t> order;
    order.reserve(n);
    std::vector<float> depth(n);
    const long long step = from + static_cast<long long>(s);
    const float* row = &swe[static_cast<std::size_t>(step - base) * n];
    for (std::size_t i = 0; i < n; ++i) depth[i] = snowDepth(row[i], densities[i]);
    const std::vector<double>& w = *weights[s];
    (*into.swe)[static_cast<std::size_t>(step)] = bandOf(row, w.data(), n, order);
    (*into.depth)[static_cast<std::size_t>(step)] = bandOf(depth.data(), w.data(), n, order);
  });
  if (into.snapshot == nullptr) return;
  const std::vector<long long>& steps = *into.evaluationSteps;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const long long step = steps[k];
    if (step < from || step >= from + count) continue;
    const float* row = &swe[static_cast<std::size_t>(step - base) * n];
    const std::vector<double>& w = weightsOf(step);
    for (std::size_t i = 0; i < n; ++i) {
      into.snapshot->swe[k * n + i] = row[i];
      into.snapshot->depth[k * n + i] = snowDepth(row[i], densities[i]);
      into.snapshot->weights[k * n + i] = w[i];
    }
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
    if (!(std::isfinite(o.value) && o.value >= 0.0)) {
      throw InputError(which + ": expected a value of 0 m or more, found " + std::to_string(o.value));
    }
    if (!(std::isfinite(o.sd) && o.sd > 0.0)) {
      throw InputError(which + ": expected an error standard deviation above 0 m, found " + std::to_string(o.sd));
    }
  }
  for (const long long step : options.evaluationSteps) {
    if (step < 0 || step >= records) {
      throw InputError("evaluation step " + std::to_string(step + 1) + " is outside the run of " +
                       std::to_string(records) + " steps");
    }
  }
}

Snapshot emptySnapshot(std::size_t steps, std::size_t n) {
  Snapshot s;
  s.swe.assign(steps * n, notANumber);
  s.depth.assign(steps * n, notANumber);
  s.weights.assign(steps * n, 0.0);
  return s;
}

double effectiveSize(const std::vector<double>& w) {
  double squares = 0.0;
  for (const double v : w) squares += v * v;
  return squares > 0.0 ? 1.0 / squares : 0.0;
}

// Weights from log-weights: exp(l - max), normalised; all 0 when no member has
// a finite log-weight.
std::vector<double> normalised(const std::vector<double>& logWeights) {
  double top = -std::numeric_limits<double>::infinity();
  for (const double l : logWeights) top = std::max(top, l);
  std::vector<double> w(logWeights.size(), 0.0);
  if (!std::isfinite(top)) return w;
  double total = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) total += w[i] = std::exp(logWeights[i] - top);
  for (double& v : w) v /= total;
  return w;
}

// The observed quantity of each member at the last step of a segment.
void addLikelihood(const Pool& pool, const float* row, const std::vector<const Observation*>& here,
                   std::vector<double>& logWeights) {
  for (std::size_t i = 0; i < pool.size(); ++i) {
    for (const Observation* o : here) {
      const float modelled = o->kind == ObservedKind::swe ? row[i] : snowDepth(row[i], pool.slot(i).snowDensity);
      if (!std::isfinite(modelled)) {
        logWeights[i] = -std::numeric_limits<double>::infinity();
        continue;
      }
      const double z = (o->value - static_cast<double>(modelled)) / o->sd;
      logWeights[i] -= 0.5 * z * z;
    }
  }
}

struct PassSetting {
  bool filter = false;  // update and resample at the observation times
  const std::vector<Observation>* observations = nullptr;
  const Options* options = nullptr;
  std::vector<float>* predicted = nullptr;  // [observation][member]
};

// One pass over the season. With `filter`, the weights start uniform and are
// updated at each observation time; otherwise they are `fixed`.
void pass(Pool& pool, const ForcingSeries& forcing, std::vector<double> weights, const PassSetting& setting,
          Workers& workers, const Reduction& into, Result* filterResult) {
  const std::size_t n = pool.size();
  const auto total = static_cast<long long>(forcing.records.size());
  const std::vector<Observation>& observations = *setting.observations;
  std::map<long long, std::vector<std::size_t>> byStep;  // observation indices by step
  for (std::size_t k = 0; k < observations.size(); ++k) byStep[observations[k].step].push_back(k);

  std::vector<double> logWeights(n);
  for (std::size_t i = 0; i < n; ++i) logWeights[i] = weights[i] > 0.0 ? std::log(weights[i]) : minusInfinity;
  std::vector<float> buffer;
  std::vector<double> updated;
  int lowRun = 0;
  std::size_t time = 0;  // observation times passed
  while (pool.position() < total) {
    const long long from = pool.position();
    long long end = std::min(total, from + segmentSteps);
    const auto next = byStep.lower_bound(from);
    const bool atObservation = next != byStep.end() && next->first < end;
    if (atObservation) end = next->first + 1;
    pool.advance(end, buffer);
    const float* last = &buffer[static_cast<std::size_t>(end - 1 - from) * n];
    if (atObservation && setting.predicted != nullptr) {
      for (const std::size_t k : next->second) {
        std::copy(last, last + n, setting.predicted->begin() + static_cast<std::ptrdiff_t>(k * n));
      }
    }
    updated = weights;
    bool resample = false;
    if (atObservation && setting.filter) {
      std::vector<const Observation*> here;
      for (const std::size_t k : next->second) here.push_back(&observations[k]);
      addLikelihood(pool, last, here, logWeights);
      std::vector<double> w = normalised(logWeights);
      const double ess = effectiveSize(w);
      filterResult->observationSteps.push_back(next->first);
      filterResult->ess.push_back(ess);
      if (ess == 0.0) {
        // No member can explain the observation: the weights stay as they were.
        if (!filterResult->collapsed) {
          filterResult->collapsed = true;
          filterResult->collapseMessage = "the filter collapsed: every weight is 0 at the observation time of step " +
                                          std::to_string(next->first + 1);
        }
        for (std::size_t i = 0; i < n; ++i) logWeights[i] = weights[i] > 0.0 ? std::log(weights[i]) : minusInfinity;
      } else {
        updated = w;
        for (std::size_t i = 0; i < n; ++i) logWeights[i] = w[i] > 0.0 ? std::log(w[i]) : minusInfinity;
        lowRun = ess < setting.options->collapseSize ? lowRun + 1 : 0;
        if (lowRun >= setting.options->collapseRun && !filterResult->collapsed) {
          filterResult->collapsed = true;
          filterResult->collapseMessage = "the filter collapsed: the effective sample size was 1 member for " +
                                          std::to_string(lowRun) + " observation times in a row, up to step " +
                                          std::to_string(next->first + 1);
        }
        resample = ess < setting.options->threshold * static_cast<double>(n);
      }
      filterResult->resampled.push_back(resample);
    }
    const long long lastStep = end - 1;
    reduce(
        pool, buffer, from, end - from,
        [&](long long step) -> const std::vector<double>& { return step == lastStep ? updated : weights; }, workers,
        into);
    weights = updated;
    if (resample) {
      // Systematic resampling: one uniform draw, n evenly spaced points.
      const double start = [&] {
        const double z = standardNormal(setting.options->seed, resamplingStream, 1, time);
        return 0.5 * std::erfc(-z / std::sqrt(2.0));  // a uniform draw from a normal one
      }();
      std::vector<std::size_t> parents(n);
      double cumulative = weights[0];
      std::size_t j = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double point = (start + static_cast<double>(i)) / static_cast<double>(n);
        while (point > cumulative && j + 1 < n) cumulative += weights[++j];
        parents[i] = j;
      }
      // Each chosen member keeps one copy in its own place when it can, so
      // that a member not resampled away goes on unchanged.
      std::vector<std::size_t> copies(n, 0);
      for (const std::size_t p : parents) ++copies[p];
      std::vector<std::size_t> placed(n, n);
      std::vector<std::size_t> pending;
      for (const std::size_t p : parents) {
        if (copies[p] > 0 && placed[p] == n) {
          placed[p] = p;
          --copies[p];
        }
      }
      for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t c = 0; c < copies[p]; ++c) pending.push_back(p);
      }
      std::vector<std::size_t> assignment(n);
      std::vector<bool> isCopy(n, false);
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (placed[i] == i) {
          assignment[i] = i;
        } else {
          assignment[i] = pending[k++];
          isCopy[i] = true;
        }
      }
      pool.copyFrom(assignment);
      std::vector<std::size_t> origin = filterResult->origin;
      for (std::size_t i = 0; i < n; ++i) filterResult->origin[i] = origin[assignment[i]];
      for (std::size_t i = 0; i < n; ++i) {
        if (!isCopy[i]) continue;
        for (int v = 0; v < perturbedValueCount; ++v) {
          const float sd = setting.options->jitter[static_cast<std::size_t>(v)];
          if (!(sd > 0.0f)) continue;
          const double z = standardNormal(setting.options->seed, pool.slot(i).stream,
                                          jitterKind + static_cast<std::uint64_t>(v), time);
          const float value = pool.slot(i).forcing.perturbation().value[static_cast<std::size_t>(v)];
          const float jittered = perturbedValues[static_cast<std::size_t>(v)].factor
                                     ? value * static_cast<float>(std::exp(static_cast<double>(sd) * z))
                                     : value + static_cast<float>(static_cast<double>(sd) * z);
          pool.setValue(i, v, jittered);
        }
      }
      weights.assign(n, 1.0 / static_cast<double>(n));
      for (std::size_t i = 0; i < n; ++i) logWeights[i] = -std::log(static_cast<double>(n));
    }
    if (atObservation) ++time;
  }
  if (filterResult != nullptr) filterResult->weights = weights;
}

Reduction reductionOf(std::vector<Band>& swe, std::vector<Band>& depth, Snapshot& snapshot, const Options& options) {
  return Reduction{&swe, &depth, &snapshot, &options.evaluationSteps};
}

}  // namespace

Result assimilate(const ForcingSeries& forcing, const std::vector<Member>& members,
                  const std::vector<Observation>& observations, const Options& options) {
  checkInputs(forcing, members, observations, options);
  const std::size_t n = members.size();
  const std::size_t steps = forcing.records.size();
  Workers workers(ensembleThreads(options.threads, n));
  Result result;
  result.origin.resize(n);
  std::iota(result.origin.begin(), result.origin.end(), std::size_t{0});
  const std::vector<double> uniform(n, 1.0 / static_cast<double>(n));
  const std::size_t evaluations = options.evaluationSteps.size();
  long long memberSteps = 0;

  const auto failuresOf = [&](const Pool& pool) {
    result.failures.resize(n);
    for (std::size_t i = 0; i < n; ++i) result.failures[i] = pool.slot(i).failure;
  };

  // The open loop: every member, uniform weights, with what the observations see.
  const bool needOpenLoop = options.openLoop || options.method != Method::pf;
  if (needOpenLoop) {
    result.openSwe.resize(steps);
    result.openDepth.resize(steps);
    result.openEvaluation = emptySnapshot(evaluations, n);
    result.predicted.assign(observations.size() * n, notANumber);
    Pool pool(forcing, members, workers);
    PassSetting setting{false, &observations, &options, &result.predicted};
    pass(pool, forcing, uniform, setting, workers,
         reductionOf(result.openSwe, result.openDepth, result.openEvaluation, options), nullptr);
    memberSteps += pool.memberSteps();
    failuresOf(pool);
  }

  result.swe.resize(steps);
  result.depth.resize(steps);
  result.evaluation = emptySnapshot(evaluations, n);
  if (options.method == Method::openLoop) {
    result.swe = result.openSwe;
    result.depth = result.openDepth;
    result.evaluation = result.openEvaluation;
    result.weights = uniform;
    for (const Member& m : members) result.perturbations.push_back(m.perturbation);
  } else if (options.method == Method::pf) {
    Pool pool(forcing, members, workers);
    PassSetting setting{true, &observations, &options, nullptr};
    pass(pool, forcing, uniform, setting, workers, reductionOf(result.swe, result.depth, result.evaluation, options),
         &result);
    memberSteps += pool.memberSteps();
    for (std::size_t i = 0; i < n; ++i) result.perturbations.push_back(pool.slot(i).forcing.perturbation());
    if (!needOpenLoop) failuresOf(pool);
  } else {
    // The batch smoother: one weight per whole trajectory, from every observation.
    std::vector<double> logWeights(n, 0.0);
    for (std::size_t k = 0; k < observations.size(); ++k) {
      const Observation& o = observations[k];
      for (std::size_t i = 0; i < n; ++i) {
        const float swe = result.predicted[k * n + i];
        const float modelled = o.kind == ObservedKind::swe ? swe : snowDepth(swe, members[i].inputs.params.snowDensity);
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
    Pool pool(forcing, kept, workers);
    Snapshot keptSnapshot = emptySnapshot(evaluations, kept.size());
    const std::vector<Observation> none;
    PassSetting setting{false, &none, &options, nullptr};
    pass(pool, forcing, keptWeights, setting, workers, reductionOf(result.swe, result.depth, keptSnapshot, options),
         nullptr);
    memberSteps += pool.memberSteps();
    for (std::size_t e = 0; e < evaluations; ++e) {
      for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t i = keptIndex[k];
        result.evaluation.swe[e * n + i] = keptSnapshot.swe[e * kept.size() + k];
        result.evaluation.depth[e * n + i] = keptSnapshot.depth[e * kept.size() + k];
        result.evaluation.weights[e * n + i] += keptSnapshot.weights[e * kept.size() + k];
      }
    }
  }
  result.memberSteps = memberSteps;
  return result;
}

}  // namespace pointsnow::assimilation
