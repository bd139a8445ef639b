// The assimilation engine run locally: the members in one pool of runs on
// worker threads, advanced segment by segment as the session asks, copied
// and jittered as its filter resamples. The methods themselves (the open
// loop, the particle filter, the batch smoother) and what the result keeps
// are the session's (session.hpp), which a cluster's client drives alike.
// The tempered batch smoother (apbs) runs here too, between the session's
// open loop and its posterior pass: its stages rerun resampled, jittered
// copies of members wherever the caller runs them (a pool of this process,
// a cluster's groups), so that both give the same bits.
#include "assimilate/engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>

#include "assimilate/pool.hpp"
#include "assimilate/session.hpp"
#include "assimilate/workers.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow::assimilation {

namespace {

// Stands for a weight of 0 in the log domain.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
// Fills the places of snapshots and predictions that no run has written, so that a missing value
// cannot pass for a snow cover of 0 m.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

std::vector<std::size_t> allRows(std::size_t n) {
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  return rows;
}

}  // namespace

PoolKinds observedKinds(const std::vector<Observation>& observations, const Options& options) {
  PoolKinds kinds{{}, options.kindSettings};
  for (const Observation& o : observations) {
    if (std::find(kinds.kinds.begin(), kinds.kinds.end(), o.kind) == kinds.kinds.end()) kinds.kinds.push_back(o.kind);
  }
  std::sort(kinds.kinds.begin(), kinds.kinds.end());
  return kinds;
}

// apbs: runs the pool's members through the season, keeping each
// observation's value of its kind at its step in `predicted` ([observation]
// [slot], the kind's unit, NaN for a member whose run ended before); the pool
// gives the observed kinds (observedKinds()). Segments stop at the observation steps or after
// segmentSteps steps; false when a stop ended the run (at a segment's end).
bool predictedAt(Pool& pool, const std::vector<Observation>& observations, long long steps, const Options& options,
                 std::vector<float>& predicted) {
  const std::size_t n = pool.size();
  predicted.assign(observations.size() * n, notANumber);
  std::map<long long, std::vector<std::size_t>> byStep;
  for (std::size_t k = 0; k < observations.size(); ++k) byStep[observations[k].step].push_back(k);
  std::vector<float> buffer;
  while (pool.position() < steps) {
    if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) return false;
    const long long from = pool.position();
    long long end = std::min(steps, from + segmentSteps);
    const auto next = byStep.lower_bound(from);
    if (next != byStep.end() && next->first < end) end = next->first + 1;
    pool.advance(end, buffer);
    if (next != byStep.end() && next->first < end) {
      const auto count = static_cast<std::size_t>(end - from);
      for (const std::size_t k : next->second) {
        const std::size_t place = pool.placeOf(observations[k].kind);
        const float* last = &buffer[(place * count + static_cast<std::size_t>(end - 1 - from)) * n];
        std::copy(last, last + n, predicted.begin() + static_cast<std::ptrdiff_t>(k * n));
      }
    }
    if (options.stepsDone != nullptr) {
      options.stepsDone->fetch_add(static_cast<std::size_t>(end - from), std::memory_order_relaxed);
    }
  }
  return true;
}

namespace {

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

}  // namespace

// The adaptive tempered batch smoother. The likelihood of every observation
// is taken in stages, L^e1, L^(e2-e1), ..., each exponent the largest that
// keeps the effective sample size at `threshold` x members; between stages
// the members are resampled systematically and each further copy of a member
// has its constants jittered (by the population's spread) and
// runs the season again, so the ensemble keeps its spread where a single
// weighting leaves a few members. Starts from the open loop's values at the
// observation steps in `result`; fills the weights, constants, origins and
// failures of the last stage's members, one ESS and exponent per stage (in
// `result`, which Session::tempered() takes). Each stage's copies run
// through `runCopies`.
std::vector<PopulationMember> temperedSmoother(std::size_t steps, const std::vector<Member>& members,
                                               const std::vector<Observation>& observations, const Options& options,
                                               const RunCopies& runCopies, const Result& open, Result& result) {
  const std::size_t n = members.size();
  std::vector<PopulationMember> population;
  for (std::size_t i = 0; i < n; ++i) population.push_back({i, members[i].perturbation});
  const std::vector<float>& predicted = open.predicted;
  std::vector<std::string> failures = open.openFailures;
  result.origin = open.origin;
  std::vector<double> logLikelihood(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!failures[i].empty()) logLikelihood[i] = minusInfinity;
  }
  addBatchLikelihood(predicted, observations, logLikelihood);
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
    std::vector<PopulationMember> copies;
    std::vector<std::size_t> copySlot;
    const std::vector<PopulationMember> before = population;
    const std::vector<std::size_t> origin = result.origin;
    for (std::size_t i = 0; i < n; ++i) {
      result.origin[i] = origin[parents[i]];
      if (parents[i] == i) continue;
      PopulationMember copy = before[parents[i]];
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
    const CopyRuns ran = runCopies(copies);
    result.interrupted = ran.interrupted;
    result.memberSteps += ran.memberSteps;
    mergeWarnings(result.warnings, ran.warnings);
    if (result.interrupted) return population;
    if (ran.failures.size() != copies.size() || ran.predicted.size() != observations.size() * copies.size()) {
      throw InputError("tempering: expected a failure and the values at the " + std::to_string(observations.size()) +
                       " observations of each of the " + std::to_string(copies.size()) + " copies");
    }
    // The survivors keep their log-likelihood; the copies' is computed anew.
    std::vector<double> copyLikelihood(copies.size(), 0.0);
    for (std::size_t k = 0; k < copies.size(); ++k) {
      if (!ran.failures[k].empty()) copyLikelihood[k] = minusInfinity;
    }
    addBatchLikelihood(ran.predicted, observations, copyLikelihood);
    for (std::size_t k = 0; k < copies.size(); ++k) {
      logLikelihood[copySlot[k]] = copyLikelihood[k];
      failures[copySlot[k]] = ran.failures[k];
    }
  }
  result.weights = w;
  result.failures = failures;
  for (const PopulationMember& m : population) result.perturbations.push_back(m.perturbation);
  return population;
}

namespace {

// What the pool's members are: their failures and perturbations, the steps
// they ran, and with `warnings` their warnings.
PassState stateOf(const Pool& pool, bool warnings) {
  PassState state;
  for (std::size_t i = 0; i < pool.members(); ++i) {
    state.failures.push_back(pool.member(i).failure);
    state.perturbations.push_back(pool.member(i).forcing.perturbation());
  }
  state.memberSteps = pool.filterSteps();
  if (warnings) state.warnings = pool.warnings();
  return state;
}

// The same of the open loop's members a pool holds beside the filter's.
PassState openLoopStateOf(const Pool& pool, bool warnings) {
  PassState state;
  for (std::size_t i = 0; i < pool.members(); ++i) {
    state.failures.push_back(pool.openLoopMember(i).failure);
    state.perturbations.push_back(pool.openLoopMember(i).forcing.perturbation());
  }
  state.memberSteps = pool.openLoopSteps();
  if (warnings) state.warnings = pool.openLoopWarnings();
  return state;
}

}  // namespace

std::vector<Member> populationMembers(const std::vector<Member>& members,
                                      const std::vector<PopulationMember>& population) {
  std::vector<Member> out;
  out.reserve(population.size());
  for (const PopulationMember& p : population) {
    if (p.row >= members.size()) throw InputError("population: no member " + std::to_string(p.row + 1));
    out.push_back({members[p.row].inputs, p.perturbation});
  }
  return out;
}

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
  Session session(forcing.records.size(), members, observations, options);
  Workers workers(ensembleThreads(options.threads, members.size()));
  std::vector<float> buffer, filterValues, openValues;
  // apbs: the members of the last tempering stage, whom the posterior's pass runs.
  std::vector<Member> population = members;
  bool tempered = false;
  // pf with its open loop: both in one pass, a member stepped once while it
  // is both (see Pool).
  const bool alongside = session.openLoopAlongside();
  std::vector<long long> lineageBreaks;
  long long shared = 0;  // member-steps counted for the filter and for the open loop
  const auto commit = [&](const Pool& pool, bool warnings) {
    if (alongside) {
      session.commit(stateOf(pool, warnings), openLoopStateOf(pool, warnings));
    } else {
      session.commit(stateOf(pool, warnings));
    }
  };
  while (session.beginPass()) {
    Pool pool(forcing, population, session.rows(), workers, session.poolKinds(), alongside);
    commit(pool, false);
    bool stopped = false;
    while (!session.passDone()) {
      // A stop ends the pass at the end of the last segment every member finished.
      if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
        session.interrupt(pool.warnings(), alongside ? pool.openLoopWarnings() : std::vector<MemberWarning>{});
        stopped = true;
        break;
      }
      const long long from = pool.position();
      pool.advance(session.segmentEnd(), buffer);
      std::optional<ResamplingPlan> plan;
      if (alongside) {
        pool.split(buffer, filterValues, openValues);
        plan = session.segmentWithOpenLoop(filterValues, openValues, workers);
      } else {
        plan = session.segment(buffer, workers);
      }
      if (plan) {
        pool.copyFrom(plan->assignment);
        for (std::size_t i = 0; i < pool.members(); ++i) {
          if (plan->isCopy[i]) pool.jitter(i, options, plan->time);
        }
      }
      commit(pool, false);
      if (options.stepsDone != nullptr) {  // the open loop alongside: its steps too
        options.stepsDone->fetch_add(static_cast<std::size_t>(pool.position() - from) * (alongside ? 2 : 1),
                                     std::memory_order_relaxed);
      }
    }
    if (alongside) {
      lineageBreaks = pool.lineageBreaks();
      shared += pool.filterSteps() + pool.openLoopSteps() - pool.memberSteps();
    }
    if (stopped) continue;
    if (alongside) {
      session.endPass(stateOf(pool, true), openLoopStateOf(pool, true));
    } else {
      session.endPass(stateOf(pool, true));
    }
    if (options.method == Method::apbs && !tempered) {  // after the open loop
      tempered = true;
      // Each stage's copies run the season in a pool of their own.
      const RunCopies runCopies = [&](const std::vector<PopulationMember>& copies) {
        const std::vector<Member> runs = populationMembers(members, copies);
        Pool copyPool(forcing, runs, allRows(runs.size()), workers, observedKinds(observations, options));
        CopyRuns ran;
        ran.interrupted = !predictedAt(copyPool, observations, static_cast<long long>(forcing.records.size()), options,
                                       ran.predicted);
        for (std::size_t k = 0; k < copyPool.size(); ++k) ran.failures.push_back(copyPool.slot(k).failure);
        ran.memberSteps = copyPool.memberSteps();
        ran.warnings = copyPool.warnings();
        return ran;
      };
      Result stages;
      population = populationMembers(members, temperedSmoother(forcing.records.size(), members, observations, options,
                                                               runCopies, session.result(), stages));
      session.tempered(stages);
    }
  }
  Result result = session.result();
  result.lineageBreaks = std::move(lineageBreaks);
  result.steppedMemberSteps = result.memberSteps - shared;
  return result;
}

}  // namespace pointsnow::assimilation
