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
  std::vector<Band>* swe = nullptr;  // none: no bands (nor snapshot)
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
  if (into.swe == nullptr) return;  // values wanted only at the observation steps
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

Snapshot emptySnapshot(std::size_t steps, std::size_t n) {
  Snapshot s;
  s.swe.assign(steps * n, notANumber);
  s.depth.assign(steps * n, notANumber);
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
  std::vector<float> densities(n);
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
    const float* last = &buffer[static_cast<std::size_t>(end - 1 - from) * n];
    if (atObservation && setting.predicted != nullptr) {
      for (const std::size_t k : next->second) {
        std::copy(last, last + n, setting.predicted->begin() + static_cast<std::ptrdiff_t>(k * n));
      }
    }
    updated = weights;
    bool resample = false;
    if (atObservation && filter) {
      std::vector<const Observation*> here;
      for (const std::size_t k : next->second) here.push_back(&observations[k]);
      for (std::size_t i = 0; i < n; ++i) densities[i] = pool.slot(i).snowDensity;
      resample = filter->update(last, densities.data(), here, next->first);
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

Reduction reductionOf(std::vector<Band>& swe, std::vector<Band>& depth, Snapshot& snapshot, const Options& options) {
  return Reduction{&swe, &depth, &snapshot, &options.evaluationSteps};
}

// The Gaussian log-likelihood of every observation, from the members' values
// at the observation steps ([observation][member] SWE), added to each member's
// log-weight (-infinity for a member without a value).
void addBatchLikelihood(const std::vector<float>& predicted, const std::vector<Observation>& observations,
                        const std::vector<Member>& members, std::vector<double>& logWeights) {
  const std::size_t n = members.size();
  std::vector<float> densities(n);
  for (std::size_t i = 0; i < n; ++i) densities[i] = memberSnowDensity(members[i]);
  for (std::size_t k = 0; k < observations.size(); ++k) {
    const Observation& o = observations[k];
    for (std::size_t i = 0; i < n; ++i) {
      const float swe = predicted[k * n + i];
      const float modelled = o.kind == ObservedKind::swe ? swe : snowDepth(swe, densities[i]);
      if (!std::isfinite(modelled)) {
        logWeights[i] = -std::numeric_limits<double>::infinity();
        continue;
      }
      const double z = (o.value - static_cast<double>(modelled)) / o.sd;
      logWeights[i] -= 0.5 * z * z;
    }
  }
}

// The posterior's bands of a batch smoother: a second pass of the members
// that carry weight `w`.
void posteriorPass(const ForcingSeries& forcing, const std::vector<Member>& members, const std::vector<double>& w,
                   const Options& options, Workers& workers, Result& result, long long& memberSteps) {
  const std::size_t n = members.size();
  const std::size_t evaluations = options.evaluationSteps.size();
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
  Pool pool(forcing, kept, allRows(kept.size()), workers);
  Snapshot keptSnapshot = emptySnapshot(evaluations, kept.size());
  const std::vector<Observation> none;
  PassSetting setting{false, &none, &options, nullptr, &result.interrupted};
  pass(pool, forcing, keptWeights, setting, workers, reductionOf(result.swe, result.depth, keptSnapshot, options),
       nullptr);
  memberSteps += pool.memberSteps();
  result.posteriorSteps = pool.position();
  mergeWarnings(result.warnings, pool.warnings());
  for (std::size_t e = 0; e < evaluations; ++e) {
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::size_t i = keptIndex[k];
      result.evaluation.swe[e * n + i] = keptSnapshot.swe[e * kept.size() + k];
      result.evaluation.depth[e * n + i] = keptSnapshot.depth[e * kept.size() + k];
      result.evaluation.weights[e * n + i] += keptSnapshot.weights[e * kept.size() + k];
    }
  }
}

// apbs: the stream of the systematic resampling's draws between tempering
// stages and the kind of the draws of the copies' jitter.
constexpr std::uint64_t temperingStream = 0xfffffffffffffffeULL;
constexpr std::uint64_t temperingJitterKind = 200;
// apbs: the bisection of a stage's exponent stops at this many halvings (the
// interval is then below 1e-18 of the exponent left).
constexpr int exponentHalvings = 60;
// apbs: a copy's constants are jittered by this fraction of the population's
// weighted spread of each constant (on the logarithm of a factor), at most
// the jitter the caller gives.
constexpr double temperingJitterFraction = 1.0;

// The space a constant is jittered in: the logarithm of a factor, an offset as it is.
double jitterSpace(std::size_t v, float value) {
  return perturbedValues[v].factor ? std::log(static_cast<double>(value)) : static_cast<double>(value);
}
float fromJitterSpace(std::size_t v, double x) {
  return static_cast<float>(perturbedValues[v].factor ? std::exp(x) : x);
}

std::vector<double> tempered(const std::vector<double>& logLikelihood, double exponent) {
  std::vector<double> l(logLikelihood.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = std::isfinite(logLikelihood[i]) ? exponent * logLikelihood[i] : minusInfinity;
  }
  return normalised(l);
}

// The largest exponent, at most `left`, whose weights exp(e L) keep an
// effective sample size of `target` members (by bisection: the size falls
// as the exponent grows).
double nextExponent(const std::vector<double>& logLikelihood, double left, double target) {
  if (effectiveSize(tempered(logLikelihood, left)) >= target) return left;
  double low = 0.0, high = left;
  for (int k = 0; k < exponentHalvings; ++k) {
    const double middle = 0.5 * (low + high);
    if (effectiveSize(tempered(logLikelihood, middle)) >= target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low > 0.0 ? low : high;
}

// Systematic resampling with one uniform draw: the member each slot becomes,
// a chosen member keeping its own slot (so that it need not run again).
std::vector<std::size_t> systematicParents(const std::vector<double>& w, double start) {
  const std::size_t n = w.size();
  std::vector<std::size_t> chosen(n);
  double cumulative = w[0];
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double point = (start + static_cast<double>(i)) / static_cast<double>(n);
    while (point > cumulative && j + 1 < n) cumulative += w[++j];
    chosen[i] = j;
  }
  std::vector<std::size_t> copies(n, 0);
  for (const std::size_t p : chosen) ++copies[p];
  std::vector<std::size_t> parents(n, n);
  for (std::size_t p = 0; p < n; ++p) {
    if (copies[p] > 0) {
      parents[p] = p;
      --copies[p];
    }
  }
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (parents[i] != n) continue;
    while (copies[p] == 0) ++p;
    parents[i] = p;
    --copies[p];
  }
  return parents;
}

// The adaptive tempered batch smoother. The likelihood of every observation
// is taken in stages, L^e1, L^(e2-e1), ..., each exponent the largest that
// keeps the effective sample size at `threshold` x members; between stages
// the members are resampled systematically and each further copy of a member
// has its constants jittered (by the population's spread) and
// runs the season again, so the ensemble keeps its spread where a single
// weighting leaves a few members. Starts from the open loop's values at the
// observation steps in `result`; fills the weights, constants, origins and
// failures of the last stage's members, one ESS and exponent per stage.
std::vector<Member> temperedSmoother(const ForcingSeries& forcing, const std::vector<Member>& members,
                                     const std::vector<Observation>& observations, const Options& options,
                                     Workers& workers, Result& result, long long& memberSteps) {
  const std::size_t n = members.size();
  const std::size_t steps = forcing.records.size();
  std::vector<Member> population = members;
  std::vector<float> predicted = result.predicted;
  std::vector<std::string> failures = result.openFailures;
  std::vector<double> logLikelihood(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!failures[i].empty()) logLikelihood[i] = minusInfinity;
  }
  addBatchLikelihood(predicted, observations, population, logLikelihood);
  const long long lastStep = observations.empty() ? -1 : observations.back().step;
  double reached = 0.0;
  std::vector<double> w;
  for (int stage = 0;; ++stage) {
    std::size_t finite = 0;
    for (const double l : logLikelihood) finite += std::isfinite(l) ? 1 : 0;
    const double left = 1.0 - reached;
    const bool last = stage + 1 >= options.temperingStages;
    const double exponent =
        last ? left : nextExponent(logLikelihood, left, options.threshold * static_cast<double>(finite));
    w = tempered(logLikelihood, exponent);
    const double ess = effectiveSize(w);
    reached = exponent == left ? 1.0 : reached + exponent;
    result.ess.push_back(ess);
    result.observationSteps.push_back(lastStep);
    result.exponents.push_back(reached);
    if (ess == 0.0) {
      result.collapsed = true;
      result.collapseMessage = "the smoother collapsed: every weight is 0";
      w.assign(n, 1.0 / static_cast<double>(n));
      dropFailed(w, failures);
      if (!(effectiveSize(w) > 0.0)) w.assign(n, 1.0 / static_cast<double>(n));  // every member failed
      result.resampled.push_back(false);
      break;
    }
    if (reached == 1.0) {
      if (ess < options.collapseSize && observations.size() > 1) {
        result.collapsed = true;
        result.collapseMessage = "the smoother collapsed: the effective sample size is 1 member";
      }
      result.resampled.push_back(false);
      break;
    }
    result.resampled.push_back(true);
    // The population's spread of each jittered constant, before resampling.
    std::array<double, perturbedValueCount> spread{};
    for (std::size_t v = 0; v < perturbedValueCount; ++v) {
      if (!(options.jitter[v] > 0.0f)) continue;
      double mean = 0.0, square = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        if (w[i] > 0.0) mean += w[i] * jitterSpace(v, population[i].perturbation.value[v]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (w[i] > 0.0) {
          const double d = jitterSpace(v, population[i].perturbation.value[v]) - mean;
          square += w[i] * d * d;
        }
      }
      spread[v] = std::min(static_cast<double>(options.jitter[v]), temperingJitterFraction * std::sqrt(square));
    }
    const double z = standardNormal(options.seed, temperingStream, 1, static_cast<std::uint64_t>(stage));
    const std::vector<std::size_t> parents = systematicParents(w, 0.5 * std::erfc(-z / std::sqrt(2.0)));
    // The copies: the parent's inputs and constants jittered, the slot's own stream.
    std::vector<Member> copies;
    std::vector<std::size_t> copySlot;
    const std::vector<Member> before = population;
    const std::vector<std::size_t> origin = result.origin;
    for (std::size_t i = 0; i < n; ++i) {
      result.origin[i] = origin[parents[i]];
      if (parents[i] == i) continue;
      Member copy = before[parents[i]];
      copy.perturbation.stream = members[i].perturbation.stream;
      for (std::size_t v = 0; v < perturbedValueCount; ++v) {
        if (!(spread[v] > 0.0)) continue;
        const double e = standardNormal(options.seed, copy.perturbation.stream, temperingJitterKind + v,
                                        static_cast<std::uint64_t>(stage));
        copy.perturbation.value[v] = fromJitterSpace(v, jitterSpace(v, copy.perturbation.value[v]) + spread[v] * e);
      }
      population[i] = copy;
      copySlot.push_back(i);
      copies.push_back(copy);
    }
    if (copies.empty()) continue;
    // The copies run the season again for their values at the observation steps.
    if (options.stepsTotal != nullptr) options.stepsTotal->fetch_add(steps, std::memory_order_relaxed);
    std::vector<float> copyPredicted(observations.size() * copies.size(), notANumber);
    Pool pool(forcing, copies, allRows(copies.size()), workers);
    const std::vector<double> even(copies.size(), 1.0 / static_cast<double>(copies.size()));
    const std::vector<long long> noSteps;
    PassSetting setting{false, &observations, &options, &copyPredicted, &result.interrupted};
    pass(pool, forcing, even, setting, workers, Reduction{nullptr, nullptr, nullptr, &noSteps}, nullptr);
    memberSteps += pool.memberSteps();
    mergeWarnings(result.warnings, pool.warnings());
    if (result.interrupted) return population;
    // The survivors keep their log-likelihood; the copies' is computed anew.
    std::vector<double> copyLikelihood(copies.size(), 0.0);
    for (std::size_t k = 0; k < copies.size(); ++k) {
      if (!pool.slot(k).failure.empty()) copyLikelihood[k] = minusInfinity;
    }
    addBatchLikelihood(copyPredicted, observations, copies, copyLikelihood);
    for (std::size_t k = 0; k < copies.size(); ++k) {
      logLikelihood[copySlot[k]] = copyLikelihood[k];
      failures[copySlot[k]] = pool.slot(k).failure;
    }
  }
  result.weights = w;
  result.failures = failures;
  for (const Member& m : population) result.perturbations.push_back(m.perturbation);
  return population;
}

}  // namespace

float memberSnowDensity(const Member& member) {
  RunInputs inputs = member.inputs;
  applyInputPerturbations(member.perturbation, inputs);
  return inputs.params.snowDensity;
}

std::size_t passSteps(std::size_t steps, const Options& options) {
  const bool openLoop = options.openLoop || options.method != Method::pf;
  const std::size_t passes = options.method == Method::openLoop ? 1 : (openLoop ? 2 : 1);  // apbs: 2 at first
  return passes * steps;
}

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
    result.openSwe.resize(steps);
    result.openDepth.resize(steps);
    result.openEvaluation = emptySnapshot(evaluations, n);
    result.predicted.assign(observations.size() * n, notANumber);
    Pool pool(forcing, members, allRows(n), workers);
    PassSetting setting{false, &observations, &options, &result.predicted, &result.interrupted};
    pass(pool, forcing, uniform, setting, workers,
         reductionOf(result.openSwe, result.openDepth, result.openEvaluation, options), nullptr);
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

  result.swe.resize(steps);
  result.depth.resize(steps);
  result.evaluation = emptySnapshot(evaluations, n);
  if (options.method == Method::openLoop) {
    result.swe = result.openSwe;
    result.depth = result.openDepth;
    result.evaluation = result.openEvaluation;
    result.weights = uniform;
    result.failures = result.openFailures;
    dropFailed(result.weights, result.failures);
    for (const Member& m : members) result.perturbations.push_back(m.perturbation);
    result.posteriorSteps = result.openLoopSteps;
  } else if (options.method == Method::pf) {
    Pool pool(forcing, members, allRows(n), workers);
    PassSetting setting{true, &observations, &options, nullptr, &result.interrupted};
    pass(pool, forcing, uniform, setting, workers, reductionOf(result.swe, result.depth, result.evaluation, options),
         &result);
    memberSteps += pool.memberSteps();
    for (std::size_t i = 0; i < n; ++i) result.perturbations.push_back(pool.slot(i).forcing.perturbation());
    result.posteriorSteps = pool.position();
    failuresOf(pool, result.failures);  // of the slots as resampled
    dropFailed(result.weights, result.failures);
    if (needOpenLoop && !result.interrupted) openLoopPass();
  } else if (options.method == Method::apbs) {
    const std::vector<Member> population =
        temperedSmoother(forcing, members, observations, options, workers, result, memberSteps);
    if (!result.interrupted) posteriorPass(forcing, population, result.weights, options, workers, result, memberSteps);
  } else {
    // The batch smoother: one weight per whole trajectory, from every observation.
    std::vector<double> logWeights(n, 0.0);
    result.failures = result.openFailures;
    // A member that failed weighs nothing, also when it failed after the last observation.
    for (std::size_t i = 0; i < n; ++i) {
      if (!result.failures[i].empty()) logWeights[i] = minusInfinity;
    }
    addBatchLikelihood(result.predicted, observations, members, logWeights);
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
    posteriorPass(forcing, members, w, options, workers, result, memberSteps);
  }
  result.memberSteps = memberSteps;
  return result;
}

}  // namespace pointsnow::assimilation
