// A run of the model, built from inputs in memory: it takes forcing records
// one at a time or as a span, and hands each step's output record and each
// console line to sinks its caller chooses. Everything that carries from one
// step to the next lives in the run object, so runs on many threads give the
// bits each gives alone.
//
//   pointsnow::RunInputs inputs = ...;            // parameters, site, header, ...
//   RecordCollector records;                      // a RecordSink of the caller's
//   pointsnow::Run run(inputs, {&records, &console});
//   run.steps(forcing);                           // std::span<const ForcingRecord>
//   float error = run.finish();                   // " TOTAL MASS BALANCE ERROR = ..."
#pragma once

#include <memory>
#include <span>
#include <string>

#include "pointsnow/errors.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/sinks.hpp"
#include "pointsnow/state.hpp"

namespace pointsnow {

// What the run's messages call its inputs (the file names, when they come
// from files).
struct InputNames {
  std::string paramFile = "parameters";
  std::string siteFile = "site";
  std::string forcingFile = "forcing";
  std::string transmissionFile = "transmission factors";
};

// Everything a run is built from.
struct RunInputs {
  ModelParams params{};                     // the 32 values of the parameter file
  SiteVars site{};                          // the 9 values of the site file
  SiteGeometry geometry{};                  // slope, aspect, latitude (degrees)
  TransmissionCoefficients transmission{};  // tfA, tfC, monthly diurnal ranges
  int radiationOption = 0;                  // 0, 1, 2, or 3 and above
  ForcingHeader header{};                   // start time, dt, initial state, options (skipCount is the reader's)
  ModelOptions options{};                   // --conserve-mass
  InputNames names{};
};

struct RunSinks {
  RecordSink* records = nullptr;    // nullptr: the records are not kept
  ConsoleSink* console = nullptr;   // nullptr: standard output
  WarningSink* warnings = nullptr;  // nullptr: standard error, "pointsnow: warning: ..."
};

// Where a record came from, for the run's messages: the line it begins on and
// its number in the forcing file, skipped records counted. 0: not known (the
// number is then the run's own count of records).
struct RecordPlace {
  int line = 0;
  long long number = 0;
};

class Run {
 public:
  // A run from the header's start time and initial state. Refuses, with an
  // InputError naming the value, what the model cannot work with: a header
  // value outside its range, a slope of 90 degrees or more, a canopy it does
  // not support, parameters that contradict each other.
  explicit Run(const RunInputs& inputs, RunSinks sinks = {});

  // A run that continues from a saved state: the state replaces the header's
  // start time and initial state, and the first record is the step after the
  // saved one. A state for another dt or option is an InputError naming the
  // value.
  Run(const RunInputs& inputs, const SavedState& from, RunSinks sinks = {});

  ~Run();
  Run(Run&&) noexcept;
  Run& operator=(Run&&) noexcept;

  // One step per record. A record the run cannot use (a value its domain
  // does not allow, in a column its options use) is a RecordRefused error,
  // before any of its step is done; a negative melt outflow prints
  // " FMELT is NEGATIVE!" and throws RunStopped, after which the run takes no
  // further step (the records of the steps before it have been handed out).
  // A step that leaves a carried value (Ub, SWE, tausn, SWEc, the refreezing
  // depths, the totals, the ground heat flux, the temperatures of the
  // histories) that is not a finite number prints a line naming it and the
  // step and throws RunStopped, without handing out the step's record.
  // Values that are possible but seldom are counted and reported once per
  // quantity to the warning sink when the run finishes or stops, naming the
  // record by `place` when the caller knows it.
  void step(const ForcingRecord& record, RecordPlace place = {});
  void steps(std::span<const ForcingRecord> records);

  // Prints " TOTAL MASS BALANCE ERROR =" with the error of the last step
  // (the saved one, or 0, when no step ran) and returns it (m).
  float finish();

  // Everything needed to continue this run where it stands.
  SavedState save() const;

  long long stepCount() const;     // steps run, those of the parts before included
  float massBalanceError() const;  // running mass-balance error of the last step (m)
  const ClockTime& clock() const;  // end of the last step
  const StateVars& state() const;
  const RunTotals& totals() const;
  bool stopped() const;  // the model stopped the run

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Refuses, with an InputError naming the value, a saved state that `inputs`
// cannot continue: another dt, conduction method, ground heat option,
// radiation option or mass option, or histories of another length.
// `stateName` names the state in the message, with the line of the value
// when it is a file.
void checkStateFits(const SavedState& state, const RunInputs& inputs, const std::string& stateName,
                    bool nameLines = true);

// Refuses, with an InputError naming both times, a forcing whose header does
// not start at the saved clock (to a hundredth of a step): a continued run's
// first record is the step after the saved one. The run session checks it for
// every continued run; a run object built from a state alone takes the
// state's clock whatever the header says.
void checkStateStart(const SavedState& state, const RunInputs& inputs, const std::string& stateName);

// The clock after a step of dt hours from `time`.
ClockTime clockAfter(const ClockTime& time, float dt);

// The start of the first record run: the header's start advanced by dt over
// each of its skipped records (a RunSession does this; a caller of the run
// object with the records after the skipped ones needs it too).
ClockTime firstRecordStart(const ForcingHeader& header);

}  // namespace pointsnow
