// Assimilating observed snow into an ensemble held in memory. Every member is
// a run object of the model with perturbed forcing; members advance together
// to each observation time on worker threads, the observed values of any kind
// of the table of kinds (assimilate/kinds.hpp) reweight them, and a particle filter resamples them, each chosen member
// continuing from an exact copy of its carried state. What the result keeps
// is reduced as the steps go: a band of quantiles per step, the members'
// values at the observation and evaluation steps, never whole trajectories.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assimilate/kinds.hpp"
#include "pointsnow/deck.hpp"
#include "pointsnow/perturbation.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow::assimilation {

// A kind of observation: its index in the table of kinds (kindRows(),
// assimilate/kinds.hpp), kindIndex("swe") for the snow water equivalent.
using ObservedKind = std::size_t;

struct Observation {
  long long step = 0;  // the record (from 0) at whose end the value is observed
  ObservedKind kind = 0;
  double value = 0.0;  // in the kind's unit
  double sd = 0.0;     // error standard deviation (the kind's unit), above 0
};

struct Member {
  RunInputs inputs;           // before the perturbation's rows of the inputs (the pool applies them)
  Perturbation perturbation;  // its stream and seed as the caller sets them
};

enum class Method { pf, pbs, apbs, openLoop };

struct Options {
  Method method = Method::pf;
  double threshold = 0.5;  // pf: resample when the effective sample size falls below threshold x members
  unsigned threads = 0;    // 0: every core the process may use
  std::uint64_t seed = 0;  // of the resampling and the jitter
  // pf: the standard deviation of the jitter given to each copy of a resampled
  // member (the log of a factor, the unit of an offset); 0: none.
  std::array<float, perturbedValueCount> jitter{};
  bool openLoop = true;                    // also the bands of the ensemble without assimilation
  std::vector<long long> evaluationSteps;  // steps whose members' values and weights the result keeps
  // Effective sample sizes below this many members for `collapseRun` observation
  // times in a row count as a collapse.
  double collapseSize = 1.05;
  int collapseRun = 5;
  // The kinds whose bands (and evaluation values) the result keeps; the
  // observed kinds are added to them. The derivations' settings (the depletion
  // curve's scale depth).
  std::vector<ObservedKind> bandKinds{0, 1};  // swe, depth
  KindSettings kindSettings;
  // When it becomes true the members stop at the next segment's end and the
  // result is `interrupted`; `stepsDone` counts the steps of the passes run.
  const std::atomic<bool>* stop = nullptr;
  std::atomic<std::size_t>* stepsDone = nullptr;
  // apbs: the most tempering stages (the last takes whatever exponent is left),
  // and the steps of all passes, raised as each stage adds a pass (may be null).
  int temperingStages = 20;
  std::atomic<std::size_t>* stepsTotal = nullptr;
};

// A warning of the members' runs (a value possible but seldom), once per
// quantity: the first member's text and how many members gave one like it.
struct MemberWarning {
  std::string text;
  std::size_t members = 0;
};

// Weighted mean and quantiles of the members at one step (the kind's unit).
struct Band {
  double mean = 0.0, p05 = 0.0, p25 = 0.0, p50 = 0.0, p75 = 0.0, p95 = 0.0;
};

// Members' values and weights at the evaluation steps: [step][member].
struct Snapshot {
  std::vector<std::vector<float>> values;  // [kind of Result::kinds][step * members + member]
  std::vector<double> weights;             // sum 1 per step
};

struct Result {
  std::vector<double> weights;              // of the members at the end (sum 1)
  std::vector<Perturbation> perturbations;  // the members' perturbations at the end (pf: after jitter)
  std::vector<std::size_t> origin;          // pf: the member of the start each member at the end descends from
  std::vector<double> ess;                  // effective sample size after each observation time's update
  std::vector<long long> observationSteps;  // those times
  std::vector<bool> resampled;              // pf: whether the members were resampled there; apbs: after each stage
  std::vector<double> exponents;            // apbs: the likelihood's exponent reached at each tempering stage
  // The kinds of the bands and snapshots, in the table's order: those of
  // Options::bandKinds and the observed ones.
  std::vector<ObservedKind> kinds;
  std::vector<std::vector<Band>> bands;      // posterior, [kind][step]
  std::vector<std::vector<Band>> openBands;  // open loop, [kind][step] (with openLoop)
  Snapshot evaluation, openEvaluation;
  std::vector<float> predicted;  // open loop: [observation][member] the model's value of the observed kind
  // Per member of the posterior (pf: the slot after resampling): why its run
  // ended early (empty: it did not). A failed member weighs nothing at the end.
  std::vector<std::string> failures;
  std::vector<std::string> openFailures;  // the same of the open loop's members
  std::vector<MemberWarning> warnings;    // of every pass, once per quantity
  bool collapsed = false;
  std::string collapseMessage;
  long long memberSteps = 0;  // steps run by all the members together
  bool interrupted = false;   // the stop came before the end: the result is not whole
  // Steps from the start whose bands hold values: the whole season unless
  // interrupted (pf: the posterior pass runs before the open loop, or with it
  // in the local engine; pbs: the posterior's pass after it, so 0 when
  // interrupted in the open loop).
  long long posteriorSteps = 0, openLoopSteps = 0;
  // pf with its open loop, run locally: the open loop's members advance in
  // the filter's pass, and one that is still the filter's member (its lineage
  // unbroken: never replaced) is stepped once for both. The step (from 0) from
  // which each open-loop member ran on its own (-1: it was the filter's to
  // the end), and the member-steps computed (memberSteps counts those shared
  // steps twice, as two passes ran them).
  std::vector<long long> lineageBreaks;
  long long steppedMemberSteps = 0;

  // The place of a kind among `kinds`; kinds.size() for none.
  std::size_t placeOf(ObservedKind kind) const;
};

// Steps the passes of a method take: the season once per pass (pf with its
// open loop: 2; pbs: 2; the open loop: 1; apbs: 3 at the least, one more per
// further tempering stage, which the engine adds to `stepsTotal` as it goes).
std::size_t passSteps(std::size_t steps, const Options& options);

// Runs the method. An InputError for observations outside the run (a step
// beyond the forcing), an unknown kind, a value its kind cannot take, an error
// standard deviation that is not above 0, two observations of one kind at
// one step, fewer than 2 members or a threshold outside (0, 1].
Result assimilate(const ForcingSeries& forcing, const std::vector<Member>& members,
                  const std::vector<Observation>& observations, const Options& options);

// apbs: a member of a tempering stage's population: the member (of the
// start) whose inputs it runs, with its own constants and stream.
struct PopulationMember {
  std::size_t row = 0;
  Perturbation perturbation;
};
// The members of a population, as runs take them.
std::vector<Member> populationMembers(const std::vector<Member>& members,
                                      const std::vector<PopulationMember>& population);

// apbs: what a stage's copies gave when they ran the season: each
// observation's value of its kind at its step ([observation][copy], NaN for a
// copy whose run ended before), why each run ended ("" when it did not), the
// steps they ran, their warnings; `interrupted` when a stop ended the runs.
struct CopyRuns {
  std::vector<float> predicted;
  std::vector<std::string> failures;
  long long memberSteps = 0;
  std::vector<MemberWarning> warnings;
  bool interrupted = false;
};
// Runs a stage's copies wherever the members live (the local pool, a cluster's groups).
using RunCopies = std::function<CopyRuns(const std::vector<PopulationMember>& copies)>;

// apbs: the adaptive tempered batch smoother between the open loop (`open`,
// its values at the observation steps) and the posterior's pass, over a
// season of `steps` steps; the stages' copies run through `runCopies`.
// Fills `result` (which Session::tempered() takes) and returns the last
// stage's population, whom the posterior's pass runs.
std::vector<PopulationMember> temperedSmoother(std::size_t steps, const std::vector<Member>& members,
                                               const std::vector<Observation>& observations, const Options& options,
                                               const RunCopies& runCopies, const Result& open, Result& result);

// The snow density (kg/m3) of a member's runs: its inputs' with its perturbation's.
float memberSnowDensity(const Member& member);

}  // namespace pointsnow::assimilation
