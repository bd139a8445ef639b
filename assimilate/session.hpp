// The reduction side of an assimilation, driven one segment at a time by
// whoever advances the members: the passes a method takes, where each
// segment ends, the filter's update and resampling plan at an observation
// time, the bands and snapshots of the segment's steps, the smoother's
// weights between its passes, and the result (whole, or up to the last
// segment every member finished). The local engine drives it with one pool
// of members on threads; a cluster's client drives it with the members in
// groups on the workers, handing it each segment's values as arrays. Both
// make the same calls in the same order, so both give the same bits.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assimilate/engine.hpp"
#include "assimilate/pool.hpp"
#include "assimilate/workers.hpp"

namespace pointsnow::assimilation {

// Steps a segment holds at most: the buffer of a segment is members x this
// many floats, whatever the length of the season.
inline constexpr long long segmentSteps = 256;
// pbs: members whose weight is below this fraction of the largest are left
// out of the posterior's second pass (their part of the bands is below what
// a 4-byte value resolves).
inline constexpr double negligibleWeight = 1e-12;

// What the members of a pass are at the end of a segment or of the pass:
// per slot, why its run ended ("" when it did not) and its perturbation (pf:
// after the jitter); the steps they ran so far; their warnings (at the end
// of a pass only, once per quantity).
struct PassState {
  std::vector<std::string> failures;
  std::vector<Perturbation> perturbations;
  long long memberSteps = 0;
  std::vector<MemberWarning> warnings;
};

// The members each slot of a segment becomes when the filter resamples: the
// slot's parent (itself to stay), whether the slot holds a further copy (to
// be jittered), and the observation time (from 0) of the jitter's draws.
struct ResamplingPlan {
  std::vector<std::size_t> assignment;
  std::vector<bool> isCopy;
  std::size_t time = 0;
};

// The Gaussian log-likelihood of every observation, from the members' values
// of its kind at its step (`predicted`, [observation][member], the kind's
// unit), added to each member's log-weight (-infinity for a member without a
// value); the members are those of `logWeights`.
void addBatchLikelihood(const std::vector<float>& predicted, const std::vector<Observation>& observations,
                        std::vector<double>& logWeights);

class Session {
 public:
  // `members` gives each member's perturbation at the start.
  // An InputError as assimilate() gives one for the observations, members and
  // options.
  Session(std::size_t steps, const std::vector<Member>& members, std::vector<Observation> observations,
          const Options& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A filter with its open loop: the open loop's members advance in the
  // filter's pass, beside its members (Pool with openLoop), instead of in a
  // pass of their own after it; segmentWithOpenLoop(), commit() and endPass() then take
  // the open loop's values and state with the filter's. Before the first
  // beginPass(); false (and nothing changes) for any other method.
  bool openLoopAlongside();
  bool alongside() const { return alongside_; }

  // Begins the next pass of the method; false when the method has no more
  // (the result is then whole, or interrupted).
  bool beginPass();
  // Whether a pass has begun and not ended.
  bool running() const { return kind_ != PassKind::none; }
  // The member (of the start) of each slot of the pass begun.
  const std::vector<std::size_t>& rows() const { return rows_; }
  // Whether the pass begun has reached the end of the season.
  bool passDone() const { return position_ >= total_; }
  long long position() const { return position_; }
  // The end of the next segment: a segment stops at the step of an
  // observation time, or after segmentSteps steps.
  long long segmentEnd() const;

  // Takes the segment's values of each kind of result().kinds
  // ([kind][step - position][slot], the kind's unit, NaN for a member whose
  // run ended; the layout of Pool::advance): the filter's update at an
  // observation time, the bands and snapshots of its steps. Returns the
  // resampling the members are to make, if any. `workers` share the bands'
  // steps among them.
  std::optional<ResamplingPlan> segment(const std::vector<float>& values, Workers& workers);
  // The same with the open loop alongside: `open` holds the open loop's
  // members' values in the same layout (uniform weights, no update).
  std::optional<ResamplingPlan> segmentWithOpenLoop(const std::vector<float>& values, const std::vector<float>& open,
                                                    Workers& workers);
  // The segment is whole (the members resampled as planned): what an
  // interruption keeps from here on.
  void commit(PassState state);
  // The pass has reached the end of the season with the members `state`.
  void endPass(PassState state);
  // With the open loop alongside: also the open loop's members' state.
  void commit(PassState state, PassState open);
  void endPass(PassState state, PassState open);
  // Stops where the last whole segment ended: the pass begun ends there with
  // what commit() was last given (and `warnings`, `openWarnings` of the open
  // loop alongside), no further pass runs, the result is interrupted.
  void interrupt(const std::vector<MemberWarning>& warnings = {}, const std::vector<MemberWarning>& openWarnings = {});

  // apbs: the tempering stages the local engine ran after the open loop (the
  // weights, origins, failures and constants of the last stage's members,
  // which the posterior's pass runs with rows() into them; the ESS, exponent
  // and resampling of each stage; its steps and warnings). Interrupted
  // stages end the session as interrupt() does.
  void tempered(const Result& stages);

  // Steps the passes of the method take together.
  std::size_t totalSteps() const { return passSteps(static_cast<std::size_t>(total_), options_); }
  const Result& result() const { return result_; }
  // The kinds a pool of the session gives at each step (those of result().kinds).
  PoolKinds poolKinds() const { return PoolKinds{result_.kinds, options_.kindSettings}; }
  std::size_t members() const { return n_; }

 private:
  enum class PassKind { none, openLoop, filter, smoother };

  void finishPass(const PassState& state, bool interrupted);
  std::optional<ResamplingPlan> reduceSegment(const std::vector<float>& values, const std::vector<float>* open,
                                              Workers& workers);
  void smootherWeights();
  void keep(const std::vector<double>& weights);

  long long total_;
  std::size_t n_;
  std::vector<Perturbation> perturbations_;  // of each member of the start
  std::vector<Observation> observations_;
  Options options_;
  std::vector<double> uniform_;
  std::vector<PassKind> passes_;  // still to begin
  bool stopped_ = false;
  Result result_;

  // The pass begun.
  PassKind kind_ = PassKind::none;
  std::vector<std::size_t> rows_;
  std::vector<double> weights_;
  std::optional<Filter> filter_;
  std::size_t time_ = 0;  // observation times passed
  long long position_ = 0;
  std::vector<std::vector<Band>>* bands_ = nullptr;  // [kind of result_.kinds][step]
  Snapshot* snapshot_ = nullptr;
  std::map<long long, std::vector<std::size_t>> byStep_;  // the pass's observation indices by step
  std::vector<std::size_t> keptIndex_;                    // smoother: the members of its pass
  std::vector<double> keptWeights_;                       // and their weights
  Snapshot keptSnapshot_;                                 // smoother: of the slots kept
  std::vector<float>* predicted_ = nullptr;
  // At the end of the last whole segment.
  long long committedPosition_ = 0;
  PassState committed_;
  Result committedReport_;  // the filter's report there
  // The open loop in the filter's pass, and its members' state at the last
  // whole segment.
  bool alongside_ = false;
  PassState committedOpen_;
};

}  // namespace pointsnow::assimilation
