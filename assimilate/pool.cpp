/*
 * Steps an ensemble of model runs together, weighs them against observations and replaces members
 * of little weight by copies of others. Pool holds one run per slot; the table its advance() fills
 * feeds the weighted bands and Filter::update(). When update() returns true, resample() names each
 * member's parent, copyFrom() carries the states over and jitter() then sets the copies apart, in
 * that order, since copying overwrites a slot's constants. filterSlot_ links each filter member to
 * its slot, the two numbers differing once a member is replaced beside a held open loop. A run
 * that ends early leaves a failure text and NaN values.
 */
#include "assimilate/pool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "model/common/number_format.hpp"
#include "model/run/forcing_file.hpp"
#include "pointsnow/ensemble.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow::assimilation {

namespace {

// The log-weight of a member that is ruled out: normalised() turns it into a weight of exactly 0.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
// Stream of the draws of the systematic resampling (the members use their own).
constexpr std::uint64_t resamplingStream = 0xffffffffffffffffULL;
// Added to a value's index in jitter(), so that each perturbed value has draws of its own: value 2
// draws with 102.
constexpr std::uint64_t jitterKind = 100;

}  // namespace

// Forcing, members and workers are held by reference and must outlive the pool. An unknown kind
// throws out of the constructor, while an InputError from building one member's run fails that
// slot alone.
Pool::Pool(const ForcingSeries& forcing, const std::vector<Member>& members, const std::vector<std::size_t>& rows,
           Workers& workers, PoolKinds kinds, bool openLoop)
    : forcing_(forcing), members_(members), workers_(workers), kinds_(std::move(kinds)), slots_(rows.size()) {
  for (const std::size_t k : kinds_.kinds) {
    if (k >= kindRows().size()) throw InputError("pool: no observation kind " + std::to_string(k));
    if (needsRecord(kindRows()[k])) keepRecords_ = true;
  }
  filterSlot_.resize(rows.size());
  std::iota(filterSlot_.begin(), filterSlot_.end(), std::size_t{0});
  if (openLoop) {
    // Each member's lineage breaks once at most: the slots never outgrow
    // twice the members, so a run's record sink (its slot's) never moves.
    slots_.reserve(2 * rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      lineages_.push_back(std::make_unique<LineageWarnings>(warnings_, openWarnings_));
    }
    breaks_.assign(rows.size(), -1);
    stepsAtBreak_.assign(rows.size(), 0);
  }
  // Typed as the base class so that the conditional expression below has a common pointer type:
  // LineageWarnings and MemberWarnings are unrelated to each other.
  WarningSink* const shared = &warnings_;
  workers_.forEach(rows.size(), [&](std::size_t i) {
    Slot& slot = slots_[i];
    const Member& member = members[rows[i]];
    slot.row = rows[i];
    slot.inputs = member.inputs;
    // The perturbation has to be in the inputs before the run is built from them, and before the
    // snow density is read from them below.
    applyInputPerturbations(member.perturbation, slot.inputs);
    slot.inputs.options.vectorLanes = true;  // the solvers' balances in vector lanes: the same bits
    slot.forcing = PerturbedForcing(member.perturbation, forcing.header.dt);
    slot.stream = member.perturbation.stream;
    slot.snowDensity = slot.inputs.params.snowDensity;
    try {
      slot.run.emplace(slot.inputs, RunSinks{keepRecords_ ? &slot.lastRecord : nullptr, &console_,
                                             openLoop ? lineages_[i].get() : shared});
    } catch (const InputError& error) {
      // The slot is left without a run; advance() skips it because of this text, and carried()
      // hands it on without a state.
      slot.failure = error.what();
    }
  });
}

namespace {

// A record the run refuses, named by its line of the forcing file where the
// series has one ("forcing.dat:6: record 4, item 5 (diurnalRange): ...").
std::string refusedRecordText(const ForcingSeries& series, std::size_t index, const RecordRefused& refused) {
  // Line numbers can be used only when there is exactly one for each record; otherwise the
  // refusal's own text has to do.
  if (series.lines.size() != series.records.size()) return refused.what();
  // Records are counted from 1 and include those skipped ahead of the series: index 0 after 3
  // skipped records is record 4.
  return recordItemMessage(shownFileName(series.fileName), series.lines[index],
                           series.skipped + static_cast<long long>(index) + 1, refused.item, refused.problem);
}

// What the member's perturbation made of the refused value, when it changes
// that value: "; QliObs is perturbed in this member: 250.3 from the forcing,
// longwaveOffset -1783.07 kJ/m2/hr".
std::string perturbedValueText(const PerturbedForcing& forcing, const ForcingRecord& record, int item) {
  // Items count from 1, so item 1 is forcingFields[0]; anything outside the table adds nothing to
  // the message.
  if (item < 1 || item > forcingRecordCount) return {};
  const ForcingField& field = forcingFields[static_cast<std::size_t>(item - 1)];
  for (std::size_t v = 0; v < perturbedValueCount; ++v) {
    const PerturbedValueInfo& info = perturbedValues[v];
    if (info.forcing != field.member) continue;
    const float applied = forcing.current(static_cast<int>(v));
    // A factor of 1 or an offset of 0 leaves the forcing's value as it was, so the perturbation is
    // not mentioned.
    if (applied == (info.factor ? 1.0f : 0.0f)) return {};
    return "; " + std::string(field.name) + " is perturbed in this member: " + realText(record.*field.member) +
           " from the forcing, " + std::string(info.name) + " " + realText(applied) +
           (info.factor ? std::string() : " " + std::string(info.unit));
  }
  return {};
}

// The quantity a warning is about: its text up to "(item N)", without the
// member's "changed by" place, so that the members' warnings of one value
// are one.
std::string withoutMemberPlace(std::string_view text) {
  std::string out(text);
  const std::size_t changed = out.find(", changed by ");
  if (changed != std::string::npos) {
    // The search starts past the 13 characters of ", changed by ". The colon and the digits after
    // it go too: "x (item 4), changed by a:12 is low" becomes "x (item 4) is low". Without a
    // colon, the rest of the text is dropped.
    const std::size_t colon = out.find(':', changed + 13);
    std::size_t end = colon == std::string::npos ? out.size() : colon + 1;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    out.erase(changed, end - changed);
  }
  return out;
}

// Gives the key under which warnings are merged: "depth (item 3) is 900" and "depth (item 3) is
// 950" both give "depth (item 3)". A text without an item is its own key.
std::string quantityOf(const std::string& text) {
  const std::size_t item = text.find("(item ");
  if (item == std::string::npos) return text;
  const std::size_t close = text.find(')', item);
  return close == std::string::npos ? text : text.substr(0, close + 1);
}

}  // namespace

void MemberWarnings::warning(std::string_view text) {
  const std::string shown = withoutMemberPlace(text);
  // Runs on several workers share this sink, so the index and the list have to change together
  // under the lock.
  const std::lock_guard<std::mutex> lock(mutex_);
  // A new quantity is given the place that the push_back below then fills; a known one keeps its
  // place and its first text, and only its count grows.
  const auto [at, first] = index_.try_emplace(quantityOf(shown), warnings_.size());
  if (first) warnings_.push_back({shown, 0});
  ++warnings_[at->second].members;
}

std::vector<MemberWarning> MemberWarnings::list() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return warnings_;
}

void mergeWarnings(std::vector<MemberWarning>& into, const std::vector<MemberWarning>& more) {
  for (const MemberWarning& w : more) {
    const std::string quantity = quantityOf(w.text);
    const auto same = std::find_if(into.begin(), into.end(),
                                   [&](const MemberWarning& known) { return quantityOf(known.text) == quantity; });
    if (same == into.end()) {
      into.push_back(w);
    } else {
      same->members = std::max(same->members, w.members);  // passes of one ensemble: its members once
    }
  }
}

// Differs from mergeWarnings() in the count alone: 3 members and 5 members of one quantity make 8
// here, where merging passes of one ensemble keeps 5.
void addGroupWarnings(std::vector<MemberWarning>& into, const std::vector<MemberWarning>& more) {
  for (const MemberWarning& w : more) {
    const std::string quantity = quantityOf(w.text);
    const auto same = std::find_if(into.begin(), into.end(),
                                   [&](const MemberWarning& known) { return quantityOf(known.text) == quantity; });
    if (same == into.end()) {
      into.push_back(w);
    } else {
      same->members += w.members;
    }
  }
}

void dropFailed(std::vector<double>& weights, const std::vector<std::string>& failures) {
  double total = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // A failure list shorter than the weights counts as no failure for the rest. Weights 0.5, 0.3,
    // 0.2 with the first member failed become 0, 0.6, 0.4.
    if (i < failures.size() && !failures[i].empty()) weights[i] = 0.0;
    total += weights[i];
  }
  // Written as a negation so that a NaN total also ends in all zeros instead of being divided by.
  if (!(total > 0.0)) {
    std::fill(weights.begin(), weights.end(), 0.0);
    return;
  }
  for (double& w : weights) w /= total;
}

std::size_t Pool::placeOf(std::size_t kind) const {
  const auto at = std::find(kinds_.kinds.begin(), kinds_.kinds.end(), kind);
  return static_cast<std::size_t>(at - kinds_.kinds.begin());
}

// `end` must not lie before position_, as the difference is cast to an unsigned count, nor beyond
// the forcing's records. n counts all slots, those of a held open loop included, so split() is
// needed to tell the two groups apart.
void Pool::advance(long long end, std::vector<float>& values) {
  const std::size_t n = slots_.size();
  const auto steps = static_cast<std::size_t>(end - position_);
  const std::size_t kindCount = kinds_.kinds.size();
  // Filling with NaN first means that a run which ends early leaves its remaining steps marked as
  // without a value.
  values.assign(kindCount * steps * n, notANumber);
  const long long from = position_;
  workers_.forEach(n, [&](std::size_t i) {
    Slot& slot = slots_[i];
    long long ran = 0;
    // A failure outlasts this call: the slot stays idle in later advances until becomes() gives it
    // another member's state.
    for (long long s = from; s < end && slot.failure.empty(); ++s) {
      try {
        slot.run->step(slot.forcing.next(forcing_.records[static_cast<std::size_t>(s)]));
        // Reached only when the step did not throw, so a refused or stopped step is not counted.
        ++ran;
        const float swe = slot.run->state().SWE;
        for (std::size_t k = 0; k < kindCount; ++k) {
          // Each worker writes only its own slot's column, so no lock is needed. With 10 steps and
          // 4 slots, kind 1 at step 3 of slot 2 is at (10 + 3) * 4 + 2 = 54.
          values[(k * steps + static_cast<std::size_t>(s - from)) * n + i] =
              modelledValue(kindRows()[kinds_.kinds[k]], slot.lastRecord.last, swe, slot.snowDensity, kinds_.settings);
        }
      } catch (const RecordRefused& refused) {
        const ForcingRecord& record = forcing_.records[static_cast<std::size_t>(s)];
        slot.failure = refusedRecordText(forcing_, static_cast<std::size_t>(s), refused) +
                       perturbedValueText(slot.forcing, record, refused.item);
      } catch (const RunStopped& stop) {
        slot.failure = std::string("the model stopped the run in step ") + std::to_string(s + 1) + ": " + stop.what();
      }
    }
    // Added once per slot rather than per step; relaxed order is enough because no other data is
    // published through the counter.
    memberSteps_.fetch_add(ran, std::memory_order_relaxed);
  });
  position_ = end;
}

Carried Pool::carried(std::size_t i) const {
  const Slot& from = slots_[i];
  Carried c;
  // A failed slot may have no run at all, so its state is taken only when there is no failure.
  if (from.failure.empty()) c.state = from.run->save();
  c.forcing = from.forcing;
  c.failure = from.failure;
  c.row = from.row;
  return c;
}

void Pool::becomes(std::size_t i, const Carried& c) {
  Slot& slot = slots_[i];
  slot.row = c.row;
  slot.inputs = members_[c.row].inputs;
  // The inputs are rebuilt from the starting member's and perturbed afresh, since `Carried` holds
  // only the row and the perturbation, not the inputs.
  applyInputPerturbations(c.forcing.perturbation(), slot.inputs);
  slot.inputs.options.vectorLanes = true;
  slot.snowDensity = slot.inputs.params.snowDensity;
  slot.forcing = c.forcing;
  // The copied forcing comes with the parent's stream. Putting the slot's own back keeps two
  // copies of one parent from drawing the same jitter.
  slot.forcing.setStream(slot.stream);
  slot.failure = c.failure;
  // Emptied even when no state follows, so that a copy of a failed parent does not go on with the
  // slot's old run.
  slot.run.reset();
  if (c.state) {
    slot.run.emplace(slot.inputs, *c.state, RunSinks{keepRecords_ ? &slot.lastRecord : nullptr, &console_, &warnings_});
  }
}

void Pool::copyFrom(const std::vector<std::size_t>& parents) {
  const std::size_t n = filterSlot_.size();
  std::map<std::size_t, std::size_t> index;  // parent -> place in `saved`
  for (std::size_t i = 0; i < n; ++i) {
    // Members that are their own parent are left untouched, and the map holds a parent once
    // however many copies it has, so each state is saved once.
    if (parents[i] != i) index.emplace(parents[i], 0);
  }
  std::vector<std::size_t> order;
  for (auto& [parent, place] : index) {
    place = order.size();
    order.push_back(parent);
  }
  // Every parent's state first: a parent's own slot may be overwritten.
  std::vector<Carried> saved(order.size());
  workers_.forEach(order.size(), [&](std::size_t k) { saved[k] = carried(filterSlot_[order[k]]); });
  if (holdsOpenLoop()) {
    // A member replaced for the first time: its run, as it stands, goes on as
    // the open loop's member in its slot; the filter's copy takes a new one.
    for (std::size_t i = 0; i < n; ++i) {
      // Only the first replacement splits a lineage; later ones overwrite the filter's own slot.
      // With 3 members and parents 0, 0, 2, slot 1 stays with the open loop, and the filter's
      // member 1 moves to slot 3, which receives member 0's state.
      if (parents[i] == i || filterSlot_[i] != i) continue;
      breaks_[i] = position_;
      stepsAtBreak_[i] = slots_[i].run ? slots_[i].run->stepCount() : 0;
      lineages_[i]->leaveFilter();
      filterSlot_[i] = slots_.size();
      slots_.emplace_back();
      slots_.back().stream = slots_[i].stream;
    }
  }
  // All slots exist by now and every filter member has a different one, so the copies can be
  // written in parallel.
  workers_.forEach(n, [&](std::size_t i) {
    if (parents[i] != i) becomes(filterSlot_[i], saved[index.at(parents[i])]);
  });
}

void LineageWarnings::warning(std::string_view text) {
  if (inFilter_) filter_.warning(text);
  open_.warning(text);
}

long long Pool::filterSteps() const {
  long long steps = memberSteps();
  // memberSteps() counts every slot, so what the original runs did after leaving the filter is
  // taken off: a break at step 100 and a run now at 150 takes off 50.
  for (std::size_t i = 0; i < breaks_.size(); ++i) {
    // The open loop's own steps after the break.
    if (breaks_[i] >= 0 && slots_[i].run) steps -= slots_[i].run->stepCount() - stepsAtBreak_[i];
  }
  return steps;
}

long long Pool::openLoopSteps() const {
  long long steps = 0;
  for (std::size_t i = 0; i < breaks_.size(); ++i) {
    if (slots_[i].run) steps += slots_[i].run->stepCount();
  }
  return steps;
}

void Pool::split(const std::vector<float>& values, std::vector<float>& filter, std::vector<float>& open) const {
  // The slot count must still be that of the advance() which filled `values`: split before a
  // copyFrom() that may add slots.
  const std::size_t slots = slots_.size();
  const std::size_t n = filterSlot_.size();
  const std::size_t rows = slots == 0 ? 0 : values.size() / slots;  // kinds x steps
  filter.resize(rows * n);
  open.resize(rows * n);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = &values[r * slots];
    for (std::size_t i = 0; i < n; ++i) {
      // With member 1 moved to slot 3, the filter's row takes slots 0, 3, 2 and the open loop's
      // takes 0, 1, 2.
      filter[r * n + i] = row[filterSlot_[i]];
      open[r * n + i] = row[i];
    }
  }
}

void Pool::jitter(std::size_t i, const Options& options, std::size_t time) {
  Slot& slot = slots_[filterSlot_[i]];
  for (int v = 0; v < perturbedValueCount; ++v) {
    const float sd = options.jitter[static_cast<std::size_t>(v)];
    // A value of the inputs stays: the member's run holds it from its start.
    if (!(sd > 0.0f) || perturbedValues[static_cast<std::size_t>(v)].input != nullptr) continue;
    // The draw depends on seed, stream, value and time alone, not on the order in which members
    // are jittered.
    const double z = standardNormal(options.seed, slot.stream, jitterKind + static_cast<std::uint64_t>(v), time);
    const float value = slot.forcing.perturbation().value[static_cast<std::size_t>(v)];
    // A factor is scaled, so it keeps its sign, and an offset is shifted: with sd 0.1 and z = 1, a
    // factor of 1.2 becomes about 1.326 and an offset of 0.5 becomes 0.6.
    const float jittered = perturbedValues[static_cast<std::size_t>(v)].factor
                               ? value * static_cast<float>(std::exp(static_cast<double>(sd) * z))
                               : value + static_cast<float>(static_cast<double>(sd) * z);
    slot.forcing.setValue(v, jittered);
  }
}

// The weighted mean and quantiles of values, members of weight 0 or without
// a value left out. A quantile q is the smallest value whose cumulative weight
// reaches q.
Band bandOf(const float* values, const double* weights, std::size_t n, std::vector<std::size_t>& order) {
  // `order` is the caller's scratch space, cleared here so that its storage can serve many bands.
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
  // Equal values are ordered by member, which makes the order, and so the rounding of the sums,
  // reproducible.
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
    // The 1e-12 lets a sum that rounding leaves just short of a level still reach it. Four equal
    // weights on 1, 2, 3, 4 give p05 and p25 = 1, p50 = 2, p75 = 3 and p95 = 4.
    cumulative += weights[i] / total;
    while (k < 5 && cumulative >= levels[k] - 1e-12) *out[k++] = static_cast<double>(values[i]);
  }
  while (k < 5) *out[k++] = static_cast<double>(values[order.back()]);
  return band;
}

// Expects weights that sum to 1: four equal ones give 4, a single 1 gives 1. All zeros give 0,
// which Filter::update() takes as the sign that no member fits.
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
  // Subtracting the largest first avoids underflow: exp(-1000) and exp(-1001) are both 0 in a
  // double, but shifted they are 1 and 0.368, giving weights 0.731 and 0.269.
  for (std::size_t i = 0; i < w.size(); ++i) total += w[i] = std::exp(logWeights[i] - top);
  for (double& v : w) v /= total;
  return w;
}

void addLikelihood(const std::vector<const float*>& modelledValues, std::size_t n,
                   const std::vector<const Observation*>& here, std::vector<double>& logWeights) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < here.size(); ++j) {
      const Observation* o = here[j];
      const float modelled = modelledValues[j][i];
      if (!std::isfinite(modelled)) {
        // Later observations subtract finite amounts, so the member stays ruled out whatever else
        // it fits.
        logWeights[i] = minusInfinity;
        continue;
      }
      const double z = (o->value - static_cast<double>(modelled)) / o->sd;
      // An observed 120 against a modelled 100 with sd 10 gives z = 2 and lowers the log-weight by
      // 2. The Gaussian's constant factor is left out, being the same for every member and
      // cancelling in normalised().
      logWeights[i] -= 0.5 * z * z;
    }
  }
}

// The options are kept by reference and must outlive the filter.
Filter::Filter(std::size_t members, const Options& options)
    : n_(members), options_(options), weights_(members, 1.0 / static_cast<double>(members)), logWeights_(members) {
  for (std::size_t i = 0; i < n_; ++i) logWeights_[i] = std::log(weights_[i]);
  report_.origin.resize(n_);
  std::iota(report_.origin.begin(), report_.origin.end(), std::size_t{0});
}

bool Filter::update(const std::vector<const float*>& modelled, const std::vector<const Observation*>& here,
                    long long step) {
  // The log-weights still hold the previous times' weights, so evidence builds up until a
  // resampling makes them uniform.
  addLikelihood(modelled, n_, here, logWeights_);
  const std::vector<double> w = normalised(logWeights_);
  const double ess = effectiveSize(w);
  report_.observationSteps.push_back(step);
  report_.ess.push_back(ess);
  bool resample = false;
  if (ess == 0.0) {
    // No member can explain the observation: the weights stay as they were.
    if (!report_.collapsed) {
      report_.collapsed = true;
      report_.collapseMessage =
          "the filter collapsed: every weight is 0 at the observation time of step " + std::to_string(step + 1);
    }
    // Rebuilt from the kept weights, which undoes what addLikelihood() has just added for this
    // time.
    for (std::size_t i = 0; i < n_; ++i) logWeights_[i] = weights_[i] > 0.0 ? std::log(weights_[i]) : minusInfinity;
  } else {
    weights_ = w;
    for (std::size_t i = 0; i < n_; ++i) logWeights_[i] = w[i] > 0.0 ? std::log(w[i]) : minusInfinity;
    // Consecutive times with a small effective size are counted and one larger size starts again
    // from 0; a time at which every weight was 0 does not touch the count.
    lowRun_ = ess < options_.collapseSize ? lowRun_ + 1 : 0;
    if (lowRun_ >= options_.collapseRun && !report_.collapsed) {
      report_.collapsed = true;
      report_.collapseMessage = "the filter collapsed: the effective sample size was 1 member for " +
                                std::to_string(lowRun_) + " observation times in a row, up to step " +
                                std::to_string(step + 1);
    }
    // With a threshold of 0.5 and 100 members, an effective size of 49.9 resamples and one of
    // exactly 50 does not.
    resample = ess < options_.threshold * static_cast<double>(n_);
  }
  report_.resampled.push_back(resample);
  return resample;
}

Filter::Resampling Filter::resample(std::size_t time) {
  const std::size_t n = n_;
  // Systematic resampling: one uniform draw, n evenly spaced points.
  const double z = standardNormal(options_.seed, resamplingStream, 1, time);
  // The normal distribution function maps the draw into 0 to 1: z = 0 gives 0.5.
  const double start = 0.5 * std::erfc(-z / std::sqrt(2.0));  // a uniform draw from a normal one
  std::vector<std::size_t> parents(n);
  double cumulative = weights_[0];
  std::size_t j = 0;
  // Weights 0.6, 0.1, 0.3, 0 with start 0.5 have points 0.125, 0.375, 0.625, 0.875 and so parents
  // 0, 0, 1, 2. The bound on j keeps the last point inside the table when rounding leaves the sum
  // below 1.
  for (std::size_t i = 0; i < n; ++i) {
    const double point = (start + static_cast<double>(i)) / static_cast<double>(n);
    while (point > cumulative && j + 1 < n) cumulative += weights_[++j];
    parents[i] = j;
  }
  // Each chosen member keeps one copy in its own place, so that a member not
  // resampled away goes on unchanged.
  std::vector<std::size_t> copies(n, 0);
  for (const std::size_t p : parents) ++copies[p];
  std::vector<bool> keeps(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    if (copies[p] > 0) {
      keeps[p] = true;
      --copies[p];
    }
  }
  // Holds the copies beyond each parent's own place. There are as many as places not kept, so the
  // loop below uses up exactly this list.
  std::vector<std::size_t> pending;
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t c = 0; c < copies[p]; ++c) pending.push_back(p);
  }
  Resampling r;
  r.assignment.resize(n);
  r.isCopy.assign(n, false);
  std::size_t k = 0;
  // Parents 0, 0, 1, 2 give the assignment 0, 1, 2, 0, with only place 3 marked as a copy.
  for (std::size_t i = 0; i < n; ++i) {
    if (keeps[i]) {
      r.assignment[i] = i;
    } else {
      r.assignment[i] = pending[k++];
      r.isCopy[i] = true;
    }
  }
  // Taken as a copy because the loop overwrites origins that later places may still need to read.
  const std::vector<std::size_t> origin = report_.origin;
  for (std::size_t i = 0; i < n; ++i) report_.origin[i] = origin[r.assignment[i]];
  // The number of copies now stands for the weight, so keeping the old weights would count the
  // observations twice.
  weights_.assign(n, 1.0 / static_cast<double>(n));
  for (std::size_t i = 0; i < n; ++i) logWeights_[i] = -std::log(static_cast<double>(n));
  return r;
}

void Filter::fill(Result& result) const {
  result.weights = weights_;
  result.origin = report_.origin;
  result.ess = report_.ess;
  result.observationSteps = report_.observationSteps;
  result.resampled = report_.resampled;
  result.collapsed = report_.collapsed;
  result.collapseMessage = report_.collapseMessage;
}

}  // namespace pointsnow::assimilation
