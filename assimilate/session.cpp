// The methods segment by segment: the open loop, the particle filter (weights
// updated at each observation time, systematic resampling below a threshold
// of the effective sample size) and the particle batch smoother (weights of
// whole trajectories from every observation, then a second pass of the
// members that carry weight, also those of the tempered smoother's last
// stage, which the local engine runs between the two: tempered()); the bands
// and snapshots reduced from each segment as it comes.
#include "assimilate/session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>

namespace pointsnow::assimilation {

namespace {

// The log-weight of a member that is ruled out: its weight is 0 whatever finite terms are added
// afterwards.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
// Marks cells that no segment has filled, so that a run stopped early shows gaps there and not
// zeros.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Throws at the first problem found. Steps are counted from 0 in the code and from 1 in the
// messages. The constructor relies on this having passed: resultKinds() indexes by an
// observation's kind and addBatchLikelihood() divides by its sd without checking again.
void checkInputs(std::size_t steps, std::size_t members, const std::vector<Observation>& observations,
                 const Options& options) {
  if (members < 2) {
    throw InputError("members: expected 2 members or more, found " + std::to_string(members));
  }
  // The range is tested in the positive and negated, so a NaN threshold is refused too; `<= 0 || >
  // 1` would let it through.
  if (!(options.threshold > 0.0 && options.threshold <= 1.0)) {
    throw InputError("threshold: expected a fraction of the members above 0 and at most 1, found " +
                     std::to_string(options.threshold));
  }
  const auto records = static_cast<long long>(steps);
  for (std::size_t k = 0; k < observations.size(); ++k) {
    const Observation& o = observations[k];
    const std::string which = "observation " + std::to_string(k + 1);
    if (o.step < 0 || o.step >= records) {
      throw InputError(which + ": it is at step " + std::to_string(o.step + 1) + ", outside the run of " +
                       std::to_string(records) + " steps");
    }
    // Must come before the table is indexed just below.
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
  // try_emplace keeps the index stored first, so the message can name both observations. With the
  // first and third of one kind at step 9, k = 2 finds index 0 and the text says that observation
  // 3 clashes with observation 1 at step 10.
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

// `steps` counts evaluation steps here, not steps of the run. Each kind holds
// [evaluation][member], that is element e * n + i, and the weights share that layout. Values start
// as NaN but weights as 0, because finishPass() adds to the weights.
Snapshot emptySnapshot(std::size_t kinds, std::size_t steps, std::size_t n) {
  Snapshot s;
  s.values.assign(kinds, std::vector<float>(steps * n, notANumber));
  s.weights.assign(steps * n, 0.0);
  return s;
}

// Where reduce() writes. The pointers are borrowed and must outlive the call; `bands` is indexed
// by the step of the whole run, `snapshot` by the position in `evaluationSteps`.
struct Reduction {
  std::vector<std::vector<Band>>* bands = nullptr;  // [kind][step]
  Snapshot* snapshot = nullptr;
  const std::vector<long long>* evaluationSteps = nullptr;
};

// The members' values of the kind at `place` at `step` of a segment's buffer
// ([kind][step - from][slot], `steps` steps from `from`).
const float* rowOf(const std::vector<float>& values, std::size_t n, long long from, std::size_t steps,
                   std::size_t place, long long step) {
  // With n = 3, 4 steps from step 10, place 1 and step 12, this is (1 * 4 + 2) * 3 = 18, so the
  // row is elements 18 to 20. The step must lie within the segment, as nothing is checked here.
  return &values[(place * steps + static_cast<std::size_t>(step - from)) * n];
}

// Bands of steps [from, from + count) of a segment's buffer of `kinds` kinds
// of `n` members (its first step `from`), each kind, each step with its
// weights (weightsOf(step)).
void reduce(const std::vector<float>& values, std::size_t kinds, std::size_t n, long long from, long long count,
            const std::function<const std::vector<double>&(long long)>& weightsOf, Workers& workers,
            const Reduction& into) {
  const auto steps = static_cast<std::size_t>(count);
  std::vector<const std::vector<double>*> weights(steps);
  // The weights are looked up before the work is shared out, so weightsOf runs on the calling
  // thread alone. Their addresses are kept, so weightsOf has to return references to vectors that
  // outlive the call; this is why the callers' lambdas spell out a reference return type.
  for (long long s = 0; s < count; ++s) weights[static_cast<std::size_t>(s)] = &weightsOf(from + s);
  // Each index is one step and writes only that step's bands, so the tasks share no output
  // element. `order` is scratch space that belongs to the task and is reused from kind to kind.
  workers.forEach(steps, [&](std::size_t s) {
    std::vector<std::size_t> order;
    order.reserve(n);
    const long long step = from + static_cast<long long>(s);
    const std::vector<double>& w = *weights[s];
    for (std::size_t k = 0; k < kinds; ++k) {
      (*into.bands)[k][static_cast<std::size_t>(step)] =
          bandOf(rowOf(values, n, from, steps, k, step), w.data(), n, order);
    }
  });
  const std::vector<long long>& evaluations = *into.evaluationSteps;
  for (std::size_t e = 0; e < evaluations.size(); ++e) {
    const long long step = evaluations[e];
    // The list is scanned whole for each segment, so evaluation steps may come in any order or
    // repeat; each entry has its own place e in the snapshot.
    if (step < from || step >= from + count) continue;
    const std::vector<double>& w = weightsOf(step);
    for (std::size_t k = 0; k < kinds; ++k) {
      const float* row = rowOf(values, n, from, steps, k, step);
      for (std::size_t i = 0; i < n; ++i) into.snapshot->values[k][e * n + i] = row[i];
    }
    for (std::size_t i = 0; i < n; ++i) into.snapshot->weights[e * n + i] = w[i];
  }
}

// The kinds of the result: those of the bands and the observed ones, in the table's order.
std::vector<ObservedKind> resultKinds(const std::vector<Observation>& observations, const Options& options) {
  // Flags rather than a list: a kind asked for both as a band and by several observations appears
  // once, and the final scan gives the table's order.
  std::vector<bool> wanted(kindRows().size(), false);
  for (const ObservedKind k : options.bandKinds) {
    // checkInputs() does not look at the band kinds, so their range is tested here before the
    // index is used.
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

std::vector<std::size_t> allRows(std::size_t n) {
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  return rows;
}

}  // namespace

// A kind that is not in the result gives kinds.size(), one past the last place, so a caller has to
// compare before indexing.
std::size_t Result::placeOf(ObservedKind kind) const {
  return static_cast<std::size_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
}

// Adds -z²/2 per observation and leaves out the term that depends on sd alone, which is the same
// for all members and so does not change their relative weights. With a value of 10, sd 2 and a
// modelled 7, z is 1.5 and the member loses 1.125. `predicted` must hold observations.size() * n
// values.
void addBatchLikelihood(const std::vector<float>& predicted, const std::vector<Observation>& observations,
                        std::vector<double>& logWeights) {
  const std::size_t n = logWeights.size();
  for (std::size_t k = 0; k < observations.size(); ++k) {
    const Observation& o = observations[k];
    for (std::size_t i = 0; i < n; ++i) {
      const float modelled = predicted[k * n + i];
      // A single missing value rules the member out for good: later observations subtract from
      // -infinity, which leaves it there.
      if (!std::isfinite(modelled)) {
        logWeights[i] = -std::numeric_limits<double>::infinity();
        continue;
      }
      const double z = (o.value - static_cast<double>(modelled)) / o.sd;
      logWeights[i] -= 0.5 * z * z;
    }
  }
}

Session::Session(std::size_t steps, const std::vector<Member>& members, std::vector<Observation> observations,
                 const Options& options)
    : total_(static_cast<long long>(steps)),
      n_(members.size()),
      observations_(std::move(observations)),
      options_(options),
      uniform_(members.size(), 1.0 / static_cast<double>(members.size())) {
  // The members are checked, not the parameters: `observations` has already been moved from. The
  // check has to precede resultKinds(), which uses each observed kind as an index.
  checkInputs(steps, n_, observations_, options_);
  for (const Member& m : members) perturbations_.push_back(m.perturbation);
  result_.kinds = resultKinds(observations_, options_);
  result_.origin = allRows(n_);
  // The particle filter runs its open loop after its own pass, so that a stop
  // keeps the posterior up to the segment the members finished (or in the
  // same pass: openLoopAlongside()).
  switch (options_.method) {
    case Method::openLoop:
      passes_ = {PassKind::openLoop};
      break;
    case Method::pf:
      passes_ = {PassKind::filter};
      if (options_.openLoop) passes_.push_back(PassKind::openLoop);
      break;
    case Method::pbs:
    case Method::apbs:  // its tempering stages between the two: tempered()
      passes_ = {PassKind::openLoop, PassKind::smoother};
      break;
  }
}

// Comparing the whole list of passes also refuses a second call and a call after beginPass(),
// since both shorten the list. On success the open loop's own pass is removed, because the
// filter's pass now fills its results.
bool Session::openLoopAlongside() {
  if (running() || stopped_ || options_.method != Method::pf || !options_.openLoop ||
      passes_ != std::vector<PassKind>{PassKind::filter, PassKind::openLoop}) {
    return false;
  }
  alongside_ = true;
  passes_ = {PassKind::filter};
  return true;
}

// Takes the next kind off the list and resets the state of a pass. The pass before it should have
// gone through endPass(), as finishPass() is what carries its steps, warnings and report into the
// result.
bool Session::beginPass() {
  if (stopped_ || passes_.empty()) return false;
  kind_ = passes_.front();
  passes_.erase(passes_.begin());
  const std::size_t steps = static_cast<std::size_t>(total_);
  const std::size_t evaluations = options_.evaluationSteps.size();
  byStep_.clear();
  filter_.reset();
  // Stays null in a pass whose values at the observations are not recorded; reduceSegment() tests
  // it for that.
  predicted_ = nullptr;
  rows_ = allRows(n_);
  weights_ = uniform_;
  const std::size_t kinds = result_.kinds.size();
  const auto emptyBands = [&] { return std::vector<std::vector<Band>>(kinds, std::vector<Band>(steps)); };
  if (kind_ == PassKind::openLoop) {
    // Every member, uniform weights, with what the observations see.
    result_.openBands = emptyBands();
    result_.openEvaluation = emptySnapshot(kinds, evaluations, n_);
    result_.predicted.assign(observations_.size() * n_, notANumber);
    // These point at members of this same object, which is one reason why a Session must not be
    // copied.
    bands_ = &result_.openBands;
    snapshot_ = &result_.openEvaluation;
    predicted_ = &result_.predicted;
  } else {
    result_.bands = emptyBands();
    result_.evaluation = emptySnapshot(kinds, evaluations, n_);
    bands_ = &result_.bands;
    snapshot_ = &result_.evaluation;
    if (kind_ == PassKind::filter) {
      filter_.emplace(n_, options_);
      if (alongside_) {  // the open loop's members in the same pass, as its own pass has them
        result_.openBands = emptyBands();
        result_.openEvaluation = emptySnapshot(kinds, evaluations, n_);
        result_.predicted.assign(observations_.size() * n_, notANumber);
        predicted_ = &result_.predicted;
      }
    } else {  // the smoother's second pass: its members and weights, no observation
      // The slots are now places in keptIndex_, usually fewer than the members, so the snapshot
      // gets its own buffer of that width. finishPass() spreads it over the n_ members of the
      // result.
      rows_ = keptIndex_;
      weights_ = keptWeights_;
      keptSnapshot_ = emptySnapshot(kinds, evaluations, rows_.size());
      snapshot_ = &keptSnapshot_;
    }
  }
  // The smoother's weights already hold the observations. With the map left empty, its segments
  // end by length alone and no update takes place.
  if (kind_ != PassKind::smoother) {
    for (std::size_t k = 0; k < observations_.size(); ++k) byStep_[observations_[k].step].push_back(k);
  }
  time_ = 0;
  position_ = 0;
  committedPosition_ = 0;
  // A starting state to fall back on: an interruption before the first commit() then finds one
  // empty failure per slot, the starting perturbations and 0 steps.
  committed_ = PassState{std::vector<std::string>(rows_.size()), {}, 0, {}};
  for (const std::size_t row : rows_) committed_.perturbations.push_back(perturbations_[row]);
  committedOpen_ = PassState{std::vector<std::string>(n_), perturbations_, 0, {}};
  committedReport_ = Result{};
  // The untouched filter's report is stored as well, for an interruption before the first
  // commit().
  if (filter_) filter_->fill(committedReport_);
  return true;
}

// lower_bound includes an observation at position_ itself. With an observation at step 300 only
// and a long season, the segments from 0 end at 256, then at 301, then at 557. An observation can
// therefore fall only on a segment's last step, which reduceSegment() relies on.
long long Session::segmentEnd() const {
  long long end = std::min(total_, position_ + segmentSteps);
  const auto next = byStep_.lower_bound(position_);
  if (next != byStep_.end() && next->first < end) end = next->first + 1;
  return end;
}

std::optional<ResamplingPlan> Session::segment(const std::vector<float>& values, Workers& workers) {
  if (alongside_) throw InputError("segment: the open loop's values are expected with the filter's");
  return reduceSegment(values, nullptr, workers);
}

std::optional<ResamplingPlan> Session::segmentWithOpenLoop(const std::vector<float>& values,
                                                           const std::vector<float>& open, Workers& workers) {
  if (!alongside_) throw InputError("segment: no open loop runs beside the filter");
  // Only equality with `values` is needed here, because reduceSegment() checks the size of
  // `values` against the segment.
  if (open.size() != values.size()) {
    throw InputError("segment: expected the open loop's values in the layout of the filter's (" +
                     std::to_string(values.size()) + " values), found " + std::to_string(open.size()));
  }
  return reduceSegment(values, &open, workers);
}

// The order matters: store the open loop's values, update the filter, reduce the steps, and only
// then resample. The values belong to the slots as they were before resampling, so they must be
// reduced with the weights of those slots.
std::optional<ResamplingPlan> Session::reduceSegment(const std::vector<float>& values, const std::vector<float>* open,
                                                     Workers& workers) {
  const std::size_t n = rows_.size();
  const long long from = position_;
  const long long end = segmentEnd();
  if (!running() || from >= total_) throw InputError("segment: no pass is running");
  const auto steps = static_cast<std::size_t>(end - from);
  const std::size_t kinds = result_.kinds.size();
  if (values.size() != kinds * steps * n) {
    throw InputError("segment: expected the values of " + std::to_string(kinds) + " kinds of steps " +
                     std::to_string(from + 1) + " to " + std::to_string(end) + " of " + std::to_string(n) + " members");
  }
  const auto next = byStep_.lower_bound(from);
  // segmentEnd() cuts at the first observation step, so when this holds that step is end - 1 and
  // there is no other in the segment.
  const bool atObservation = next != byStep_.end() && next->first < end;
  // The members' values of each observation's kind at the last step.
  const auto lastIn = [&](const std::vector<float>& buffer, std::size_t k) {
    // The search always succeeds, as resultKinds() includes each observed kind.
    const auto place = static_cast<std::size_t>(
        std::find(result_.kinds.begin(), result_.kinds.end(), observations_[k].kind) - result_.kinds.begin());
    return rowOf(buffer, n, from, steps, place, end - 1);
  };
  const auto lastOf = [&](std::size_t k) { return lastIn(values, k); };
  if (atObservation && predicted_ != nullptr) {  // the open loop's
    for (const std::size_t k : next->second) {
      // In the open loop's own pass `open` is null and `values` are already its members'; beside
      // the filter they come from `open`, as the filter's members may have been resampled.
      const float* last = lastIn(open != nullptr ? *open : values, k);
      std::copy(last, last + n, predicted_->begin() + static_cast<std::ptrdiff_t>(k * n));
    }
  }
  // A copy, since the steps before the observation still need the old weights when the bands are
  // reduced.
  std::vector<double> updated = weights_;
  bool resample = false;
  if (atObservation && filter_) {
    std::vector<const Observation*> here;
    std::vector<const float*> modelled;
    for (const std::size_t k : next->second) {
      here.push_back(&observations_[k]);
      modelled.push_back(lastOf(k));
    }
    resample = filter_->update(modelled, here, next->first);
    updated = filter_->weights();
  }
  // An observation changes the weights from its own step on. In a segment of steps 100 to 140 with
  // an observation at 140, steps 100 to 139 use weights_ and step 140 uses `updated`.
  const long long lastStep = end - 1;
  reduce(
      values, kinds, n, from, end - from,
      [&](long long step) -> const std::vector<double>& { return step == lastStep ? updated : weights_; }, workers,
      Reduction{bands_, snapshot_, &options_.evaluationSteps});
  if (open != nullptr) {
    reduce(
        *open, kinds, n, from, end - from, [&](long long) -> const std::vector<double>& { return uniform_; }, workers,
        Reduction{&result_.openBands, &result_.openEvaluation, &options_.evaluationSteps});
  }
  weights_ = updated;
  std::optional<ResamplingPlan> plan;
  if (resample) {
    // time_ still has the number of earlier observation times, so the first one gives 0. It is
    // raised further down whether or not the filter resampled, which keeps the plan's time tied to
    // the observation.
    Filter::Resampling r = filter_->resample(time_);
    plan = ResamplingPlan{std::move(r.assignment), std::move(r.isCopy), time_};
    weights_ = filter_->weights();
  }
  if (atObservation) ++time_;
  // Moved last, so segmentEnd() and the layout refer to the same segment throughout the call.
  position_ = end;
  return plan;
}

// Call it after segment() and after the members have carried out its plan: it records position_
// and the filter's report together with their state. Until then an interruption falls back to the
// segment before.
void Session::commit(PassState state) {
  committed_ = std::move(state);
  committedPosition_ = position_;
  if (filter_) filter_->fill(committedReport_);
}

// Commits the state itself, so the last segment needs no commit() of its own. Both checks come
// first, and a refused call leaves the committed state as it was.
void Session::endPass(PassState state) {
  if (!running() || !passDone()) throw InputError("end of pass: the pass has not reached the end");
  if (alongside_) throw InputError("end of pass: the open loop's members are expected with the filter's");
  commit(std::move(state));
  finishPass(committed_, false);
}

void Session::commit(PassState state, PassState open) {
  // Stored before the shared commit(), so that both states and the position describe the same
  // segment.
  committedOpen_ = std::move(open);
  commit(std::move(state));
}

void Session::endPass(PassState state, PassState open) {
  if (!running() || !passDone()) throw InputError("end of pass: the pass has not reached the end");
  if (!alongside_) throw InputError("end of pass: no open loop runs beside the filter");
  commit(std::move(state), std::move(open));
  finishPass(committed_, false);
}

// A repeated call does nothing. Between two passes there is no pass to finish, so only the flag is
// set and the remaining passes are dropped.
void Session::interrupt(const std::vector<MemberWarning>& warnings, const std::vector<MemberWarning>& openWarnings) {
  if (stopped_) return;
  result_.interrupted = true;
  if (kind_ != PassKind::none) {
    // Replaces the warnings of the committed state, because states given during a pass carry none.
    committed_.warnings = warnings;
    committedOpen_.warnings = openWarnings;
    finishPass(committed_, true);
  }
  stopped_ = true;
  passes_.clear();
}

// Moves the committed state of the pass into the result, then marks that no pass runs. Steps and
// warnings add up over the passes; the other fields are set by the kind of pass.
void Session::finishPass(const PassState& state, bool interrupted) {
  result_.memberSteps += state.memberSteps;
  mergeWarnings(result_.warnings, state.warnings);
  if (kind_ == PassKind::openLoop) {
    result_.openLoopSteps = committedPosition_;
    result_.openFailures = state.failures;
    // With no observation used, the posterior is the open loop itself, so its bands and snapshot
    // are copied over.
    if (options_.method == Method::openLoop) {
      result_.bands = result_.openBands;
      result_.evaluation = result_.openEvaluation;
      result_.weights = uniform_;
      result_.failures = result_.openFailures;
      dropFailed(result_.weights, result_.failures);
      result_.perturbations = perturbations_;
      result_.posteriorSteps = result_.openLoopSteps;
    } else if (options_.method == Method::pbs && !interrupted) {
      // Skipped after an interruption: observations not reached still hold NaN in `predicted`, and
      // addBatchLikelihood() would rule out every member for them.
      smootherWeights();
    }
  } else if (kind_ == PassKind::filter) {
    // Taken from the committed report and not from filter_, which may already have been updated
    // for a segment that its members did not finish.
    result_.weights = committedReport_.weights;
    result_.origin = committedReport_.origin;
    result_.ess = committedReport_.ess;
    result_.observationSteps = committedReport_.observationSteps;
    result_.resampled = committedReport_.resampled;
    result_.collapsed = committedReport_.collapsed;
    result_.collapseMessage = committedReport_.collapseMessage;
    result_.perturbations = state.perturbations;
    result_.posteriorSteps = committedPosition_;
    result_.failures = state.failures;  // of the slots as resampled
    dropFailed(result_.weights, result_.failures);
    if (alongside_) {  // what the open loop's pass would have added after it
      result_.memberSteps += committedOpen_.memberSteps;
      mergeWarnings(result_.warnings, committedOpen_.warnings);
      result_.openLoopSteps = committedPosition_;
      result_.openFailures = committedOpen_.failures;
    }
  } else if (kind_ == PassKind::smoother) {
    result_.posteriorSteps = committedPosition_;
    const std::size_t evaluations = options_.evaluationSteps.size();
    const std::size_t kept = keptIndex_.size();
    for (std::size_t e = 0; e < evaluations; ++e) {
      for (std::size_t k = 0; k < kept; ++k) {
        // From slots back to members. With n_ = 5, two kept members {1, 4} and e = 2, slot 1 is
        // read at 2 * 2 + 1 = 5 and written at 2 * 5 + 4 = 14. Members left out keep NaN and
        // weight 0.
        const std::size_t i = keptIndex_[k];
        for (std::size_t q = 0; q < result_.kinds.size(); ++q) {
          result_.evaluation.values[q][e * n_ + i] = keptSnapshot_.values[q][e * kept + k];
        }
        // Added rather than set: when keep() holds one member twice, its two halves of 0.5 make a
        // weight of 1 again.
        result_.evaluation.weights[e * n_ + i] += keptSnapshot_.weights[e * kept + k];
      }
    }
  }
  kind_ = PassKind::none;
  filter_.reset();
  if (interrupted) {
    stopped_ = true;
    passes_.clear();
  }
}

// The batch smoother: one weight per whole trajectory, from every observation
// the open loop's members saw; then the members that carry weight.
void Session::smootherWeights() {
  const std::size_t n = n_;
  std::vector<double> logWeights(n, 0.0);
  result_.failures = result_.openFailures;
  // A member that failed weighs nothing, also when it failed after the last observation.
  for (std::size_t i = 0; i < n; ++i) {
    // Can be set before the likelihood, which only subtracts or sets -infinity and so cannot bring
    // the member back.
    if (!result_.failures[i].empty()) logWeights[i] = minusInfinity;
  }
  addBatchLikelihood(result_.predicted, observations_, logWeights);
  std::vector<double> w = normalised(logWeights);
  const double ess = effectiveSize(w);
  result_.ess.push_back(ess);
  // -1 stands for a smoother without observations.
  result_.observationSteps.push_back(observations_.empty() ? -1 : observations_.back().step);
  // No member explains the observations. Equal weights replace the zeros so that keep() still
  // finds members for the second pass.
  if (ess == 0.0) {
    result_.collapsed = true;
    result_.collapseMessage = "the smoother collapsed: every weight is 0";
    w = uniform_;
    dropFailed(w, result_.failures);
    if (!(effectiveSize(w) > 0.0)) w = uniform_;  // every member failed: the caller is told so
  } else if (ess < options_.collapseSize && observations_.size() > 1) {
    result_.collapsed = true;
    result_.collapseMessage = "the smoother collapsed: the effective sample size is 1 member";
  }
  result_.weights = w;
  result_.perturbations = perturbations_;
  keep(w);
}

// The posterior's bands: a second pass of the members that carry weight `w`.
void Session::keep(const std::vector<double>& w) {
  const std::size_t n = n_;
  // Needs `w` with one entry per member; the constructor's minimum of 2 members means there is a
  // largest one to read.
  const double top = *std::max_element(w.begin(), w.end());
  keptIndex_.clear();
  keptWeights_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    // The comparison is strict, so a weight of 0 is never kept. With a largest weight of 0.5 the
    // limit is 5e-13, and a member at 1e-13 is left out. The kept weights are not scaled up to
    // make good the difference.
    if (w[i] > negligibleWeight * top) {
      keptWeights_.push_back(w[i]);
      keptIndex_.push_back(i);
    }
  }
  if (keptIndex_.size() == 1) {  // a pool of one: the member twice, each with half its weight
    keptWeights_ = {0.5, 0.5};
    keptIndex_.push_back(keptIndex_[0]);
  }
}

void Session::tempered(const Result& stages) {
  // One pass left and none running means that the open loop has ended and the smoother has not
  // begun; before the open loop there would be two left.
  if (options_.method != Method::apbs || kind_ != PassKind::none || passes_.size() != 1 || stopped_) {
    throw InputError("tempered: expected an apbs session between its open loop and its posterior pass");
  }
  result_.memberSteps += stages.memberSteps;
  mergeWarnings(result_.warnings, stages.warnings);
  result_.ess = stages.ess;
  result_.observationSteps = stages.observationSteps;
  result_.resampled = stages.resampled;
  result_.exponents = stages.exponents;
  // What the finished stages reported is kept above, but the weights, failures and perturbations
  // of a half-done tempering are not taken over.
  if (stages.interrupted) {
    interrupt();
    return;
  }
  result_.collapsed = stages.collapsed;
  result_.collapseMessage = stages.collapseMessage;
  result_.weights = stages.weights;
  result_.failures = stages.failures;
  result_.origin = stages.origin;
  result_.perturbations = stages.perturbations;
  // Has to happen before beginPass(), which reads perturbations_ through rows_. From here on those
  // rows are slots of the last stage, and `origin` leads from them to the members of the start.
  perturbations_ = stages.perturbations;  // the posterior's pass runs the last stage's members
  keep(result_.weights);
}

}  // namespace pointsnow::assimilation
