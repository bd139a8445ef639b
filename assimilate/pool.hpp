// The pieces of an assimilation that a local run and a run on a cluster
// share: a pool of member runs that advance together, the weighted bands of
// a step, and the filter's bookkeeping (weights, effective sample size,
// collapse, systematic resampling, the jitter of a copy's constants). A
// cluster's client drives the same pieces, so that both give the same bits.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assimilate/engine.hpp"
#include "assimilate/kinds.hpp"
#include "assimilate/workers.hpp"
#include "ensemble/member_runs.hpp"
#include "pointsnow/deck.hpp"
#include "pointsnow/sinks.hpp"

namespace pointsnow::assimilation {

// The output record of a member's last step, for the kinds an output column gives.
struct LastRecord : RecordSink {
  void record(const OutputRecord& r) override { last = r; }
  OutputRecord last;
};

struct Slot {
  LastRecord lastRecord;  // kept only when a kind of the pool needs it
  RunInputs inputs;
  std::optional<Run> run;
  PerturbedForcing forcing;
  std::uint64_t stream = 0;  // the slot's own stream of draws, kept through copies
  std::string failure;       // why its run ended early (empty: it did not)
  float snowDensity = 0.0f;  // (kg/m3)
  std::size_t row = 0;       // the member (of the start) whose inputs it has
};

// What a member carries, to become another slot's: its saved state, where its
// perturbation series stands, the member whose inputs it has.
struct Carried {
  std::optional<SavedState> state;  // none: its run ended early
  PerturbedForcing forcing;
  std::string failure;
  std::size_t row = 0;
};

// The warnings of the members' runs, once per quantity: the members of an
// ensemble share the deck, so a value seldom in one is seldom in many, and a
// line per member would bury the one that matters.
class MemberWarnings : public WarningSink {
 public:
  void warning(std::string_view text) override;
  // In the order they first came.
  std::vector<MemberWarning> list() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> index_;  // quantity -> place in warnings_
  std::vector<MemberWarning> warnings_;
};

// Adds `more` to `into`, merging the warnings of one quantity.
void mergeWarnings(std::vector<MemberWarning>& into, const std::vector<MemberWarning>& more);
// Adds the warnings of another group of members of the same pass to `into`:
// a quantity's members of both groups counted together.
void addGroupWarnings(std::vector<MemberWarning>& into, const std::vector<MemberWarning>& more);

// The kinds (indices of kindRows()) whose values a pool gives at each step,
// and the settings of their derivations.
struct PoolKinds {
  std::vector<std::size_t> kinds{0};  // swe
  KindSettings settings;
};

// The warnings of an original member's run while the pool holds the open
// loop beside the filter: the filter's as well as the open loop's until the
// filter first replaces the member, the open loop's alone after.
class LineageWarnings : public WarningSink {
 public:
  LineageWarnings(MemberWarnings& filter, MemberWarnings& open) : filter_(filter), open_(open) {}
  void warning(std::string_view text) override;
  void leaveFilter() { inFilter_ = false; }

 private:
  MemberWarnings& filter_;
  MemberWarnings& open_;
  bool inFilter_ = true;  // changed between advances only
};

class Pool {
 public:
  // `rows`: the member of `members` in each slot. With `openLoop` (a filter
  // with its open loop, rows the members in order) the pool holds the open
  // loop's members too: slot i of the start stays the open loop's member i
  // through the season, and is also the filter's member i as long as its
  // lineage is unbroken (never replaced: it holds exactly that member's run).
  // When the filter first replaces member i (copyFrom), the filter's member i
  // moves to a new slot at the end of the pool and the open loop's goes on in
  // slot i on its own; every slot steps in the same advance().
  Pool(const ForcingSeries& forcing, const std::vector<Member>& members, const std::vector<std::size_t>& rows,
       Workers& workers, PoolKinds kinds = {}, bool openLoop = false);

  std::size_t size() const { return slots_.size(); }
  long long position() const { return position_; }
  const Slot& slot(std::size_t i) const { return slots_[i]; }
  long long memberSteps() const { return memberSteps_.load(); }

  // Runs every member to the end of step `end - 1`, keeping each step's value
  // of each of the pool's kinds in `values` ([kind][step - position][member],
  // the kinds in the order of kinds(); NaN for a member whose run ended).
  void advance(long long end, std::vector<float>& values);
  const std::vector<std::size_t>& kinds() const { return kinds_.kinds; }
  // The place of a kind (an index of kindRows()) among kinds(); kinds().size() for none.
  std::size_t placeOf(std::size_t kind) const;

  // Member i (of the filter) becomes an exact copy of member parents[i],
  // keeping its own stream of draws.
  void copyFrom(const std::vector<std::size_t>& parents);

  // Of slot i (the filter's member i unless the pool holds the open loop).
  Carried carried(std::size_t i) const;
  void becomes(std::size_t i, const Carried& carried);

  // Jitters the constants of member i (of the filter): the copy made at observation time `time`.
  void jitter(std::size_t i, const Options& options, std::size_t time);

  std::vector<MemberWarning> warnings() const { return warnings_.list(); }

  // The filter's members: size() and slot(i) unless the pool holds the open loop.
  std::size_t members() const { return filterSlot_.size(); }
  const Slot& member(std::size_t i) const { return slots_[filterSlot_[i]]; }
  // The steps the filter's members ran (memberSteps() unless the pool holds
  // the open loop: then the steps of each original member up to its lineage's
  // break count for the filter and for the open loop, as two passes ran them).
  long long filterSteps() const;

  // With the open loop held: its member i (slot i), the steps its members
  // ran, their warnings; and the segment's values of advance() ([kind][step]
  // [slot]) as those of the filter's members and of the open loop's
  // ([kind][step][member] each).
  bool holdsOpenLoop() const { return !lineages_.empty(); }
  const Slot& openLoopMember(std::size_t i) const { return slots_[i]; }
  long long openLoopSteps() const;
  std::vector<MemberWarning> openLoopWarnings() const { return openWarnings_.list(); }
  void split(const std::vector<float>& values, std::vector<float>& filter, std::vector<float>& open) const;
  // The position (a step from 0) from which each open-loop member ran on its
  // own, its lineage in the filter broken there; -1 for one that stayed the
  // filter's member to the end.
  const std::vector<long long>& lineageBreaks() const { return breaks_; }

 private:
  const ForcingSeries& forcing_;
  const std::vector<Member>& members_;
  Workers& workers_;
  ensemble::DiscardedConsole console_;
  MemberWarnings warnings_;
  PoolKinds kinds_;
  bool keepRecords_ = false;  // a kind needs the output record of each step
  std::vector<Slot> slots_;
  long long position_ = 0;
  std::atomic<long long> memberSteps_{0};
  // The slot of each of the filter's members (the identity until a lineage
  // breaks). With the open loop held: the original runs' warnings, where each
  // lineage broke and the steps its run had then.
  std::vector<std::size_t> filterSlot_;
  MemberWarnings openWarnings_;
  std::vector<std::unique_ptr<LineageWarnings>> lineages_;
  std::vector<long long> breaks_;
  std::vector<long long> stepsAtBreak_;
};

// apbs: the kinds of the observations, the values a rerun's pool gives.
PoolKinds observedKinds(const std::vector<Observation>& observations, const Options& options);
// apbs: runs the pool's members through the season of `steps` steps, keeping
// each observation's value of its kind at its step in `predicted`
// ([observation][slot], NaN for a member whose run ended before); the pool
// gives the observed kinds (observedKinds()). False when a stop ended the run.
bool predictedAt(Pool& pool, const std::vector<Observation>& observations, long long steps, const Options& options,
                 std::vector<float>& predicted);

// The weighted mean and quantiles of values, members of weight 0 or without
// a value left out. A quantile q is the smallest value whose cumulative
// weight reaches q.
Band bandOf(const float* values, const double* weights, std::size_t n, std::vector<std::size_t>& order);

// A failed member weighs nothing: the weights of the members with a failure
// become 0 and the others are normalised again (all 0 when every member failed).
void dropFailed(std::vector<double>& weights, const std::vector<std::string>& failures);

// Weights from log-weights: exp(l - max), normalised; all 0 when no member
// has a finite log-weight.
std::vector<double> normalised(const std::vector<double>& logWeights);
double effectiveSize(const std::vector<double>& weights);

// The Gaussian log-likelihood of the observations at one step, added to each
// member's log-weight (-infinity for a member without a value): modelled[j]
// holds the members' values of observation here[j] (in its kind's unit).
void addLikelihood(const std::vector<const float*>& modelled, std::size_t n,
                   const std::vector<const Observation*>& here, std::vector<double>& logWeights);

// The particle filter's weights from one observation time to the next.
class Filter {
 public:
  Filter(std::size_t members, const Options& options);

  // The update at an observation time of `step`: true when the members are to
  // be resampled. weights() is the weights after it.
  // modelled[j]: the members' values of observation here[j].
  bool update(const std::vector<const float*>& modelled, const std::vector<const Observation*>& here, long long step);

  // Systematic resampling at observation time `time`: the member each slot
  // becomes (a chosen member keeps its own slot when it can) and whether the
  // slot holds a further copy, to be jittered. The weights become uniform.
  struct Resampling {
    std::vector<std::size_t> assignment;
    std::vector<bool> isCopy;
  };
  Resampling resample(std::size_t time);

  const std::vector<double>& weights() const { return weights_; }
  // What the result reports: ESS, steps and resampling of each observation
  // time, the origin of each slot, collapse.
  void fill(Result& result) const;

 private:
  std::size_t n_;
  const Options& options_;
  std::vector<double> weights_;
  std::vector<double> logWeights_;
  int lowRun_ = 0;
  Result report_;
};

}  // namespace pointsnow::assimilation
