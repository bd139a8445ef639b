// The run object: the start-up checks and the 24-hour histories, and one step
// per record in the driver's order: the radiation of the interval that starts
// at the clock time, the clock's advance, the step, the running mass-balance
// error, the ground heat flux for the next step, and the output record.
#include "pointsnow/run.hpp"

#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/common/number_format.hpp"
#include "model/common/records.hpp"
#include "model/common/value_domains.hpp"
#include "model/physics/average_temperature.hpp"
#include "model/physics/site_constants.hpp"
#include "model/run/clock.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/forcing_units.hpp"
#include "model/run/input_files.hpp"
#include "model/run/radiation_forcing.hpp"
#include "model/run/run_setup.hpp"
#include "model/run/state_file.hpp"
#include "model/step/step_snowpack.hpp"
#include "support/date_text.hpp"

namespace pointsnow {

namespace {

// Ground heat flux options of the forcing file header.
constexpr int groundHeatFromRecords = 2;
constexpr int groundHeatFromDeepSoil = 3;

// The flags that stay the same for the whole run.
constexpr int writeStepOutput = 1;
constexpr int albedoFollowsAge = 1;

// The radiation options that estimate the atmospheric transmission from the diurnal range.
constexpr int lastRangeOption = 2;
constexpr int diurnalRangeItem = 5;

// Steps a saved run may have run: far more than any forcing file holds, far
// from the limit of the count.
constexpr long long maxSavedSteps = 1000000000000000LL;

// Warnings without a sink of the caller's go to standard error, each in one
// write so that those of runs on several threads stay whole.
void warn(WarningSink* sink, const std::string& text) {
  if (sink != nullptr) {
    sink->warning(text);
    return;
  }
  const std::string line = "pointsnow: warning: " + text + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// One warning for each value of the inputs that is possible but seldom.
template <typename Record, std::size_t N>
void warnSeldom(const std::array<FieldInfo<Record>, N>& table, const Record& record, const std::string& fileName,
                WarningSink* sink) {
  for (std::size_t n = 0; n < N; ++n) {
    const FieldInfo<Record>& field = table[n];
    const float value = record.*field.member;
    if (field.domain.plausible(value)) continue;
    std::string text = fileName + ": " + std::string(field.name) + " (item " + std::to_string(n + 1) +
                       ") = " + realText(value) +
                       " is possible but seldom (plausible: " + plausibleRangeText(field.domain, field.unit) + ")";
    if (const std::string hint = unitHintText(field.domain, value); !hint.empty()) text += "; " + hint;
    warn(sink, text);
  }
}

// How far, as a share of the time step, a continued run's forcing may start
// from the saved clock.
constexpr double startTolerance = 0.01;

// "2006-01-15 hour 13"
std::string timeText(const ClockTime& time) {
  return dateText(time.year, time.month, time.day) + " hour " + realText(time.hour);
}

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

struct Run::Impl {
  Impl(const RunInputs& in, RunSinks out)
      : inputs(in),
        sinks(out),
        mp(in.params),
        sv(in.site),
        radiationSetting{in.radiationOption, in.geometry, in.transmission},
        site(checkedSiteConstants(in)),
        sun(in.geometry) {
    setting.dt = in.header.dt;
    setting.mp = &mp;
    setting.sv = &sv;
    setting.site = &site;
    setting.flags.conductionMethod = in.header.conductionMethod;
    setting.flags.writeOutput = writeStepOutput;
    setting.flags.albedoFromAge = albedoFollowsAge;
    setting.options = in.options;
    used = usedForcingColumns(in);
    warnSeldom(modelParamTable, in.params, in.names.paramFile, sinks.warnings);
    warnSeldom(siteVarTable, in.site, in.names.siteFile, sinks.warnings);
    warnSeldom(geometryTable, in.geometry, in.names.siteFile, sinks.warnings);
    warnSeldom(transmissionTable, in.transmission, in.names.transmissionFile, sinks.warnings);
    for (const HeaderField& field : headerFields) {
      const float value = in.header.*field.member;
      if (field.domain.plausible(value)) continue;
      std::string text = in.names.forcingFile + ": the initial " + std::string(field.name) + " = " + realText(value) +
                         " is possible but seldom (plausible: " + plausibleRangeText(field.domain, field.unit) + ")";
      if (const std::string hint = unitHintText(field.domain, value); !hint.empty()) text += "; " + hint;
      warn(sinks.warnings, text);
    }
  }

  // The run's start-up checks come before anything is built from the values.
  static SiteConstants checkedSiteConstants(const RunInputs& in) {
    checkHeaderValues(in.header, in.names.forcingFile);
    checkSupportedInputs(in.params, in.names.paramFile, in.site, in.geometry, in.names.siteFile);
    checkTransmissionValues(in.transmission, in.names.transmissionFile);
    checkMethodValues(in.params, in.names.paramFile, in.header.conductionMethod, in.header.groundHeatOption);
    return siteConstants(in.params, in.site);
  }

  void step(const ForcingRecord& record, RecordPlace place);
  void checkRecord(const ForcingRecord& record, RecordPlace place);
  void reportSeldomValues();
  std::string_view nonFiniteCarriedValue() const;
  [[noreturn]] void stopOnNonFinite(std::string_view name);

  RunInputs inputs;
  RunSinks sinks;
  ModelParams mp;
  SiteVars sv;  // the ground heat flux is replaced every step in ground heat options 2 and 3
  RadiationSetting radiationSetting;
  SiteConstants site;  // what the radiation and turbulence take from parameters and site values alone
  SunGeometry sun;     // the site's terms of the sun geometry, and the day's
  StepSetting setting;

  ClockTime clock;
  CarriedState carried;
  float SWE0 = 0.0f;       // ground snow at the start of the first part (m)
  float SWEc0 = 0.0f;      // canopy snow at the start of the first part (m)
  float MassError = 0.0f;  // running mass-balance error (m)
  long long stepCount = 0;
  long long recordsSeen = 0;  // records of this run object
  bool stopped = false;
  std::array<bool, forcingRecordCount> used{};            // the record columns the options use
  std::array<SeldomValues, forcingRecordCount> seldom{};  // possible but seldom values, by column
  bool seldomReported = false;

  // Records that live across steps; Qsi and Qli keep their values in the
  // options that do not set them.
  StepInput input;
  StepOutcome outcome;
  StepRadiation radiation;
  OutputRecord output;
};

// A value carried into the next step that is not a finite number would make
// every later step, and the result, not a number: the run stops there, before
// the step's record is handed out, as the model stops a run. The refreezing
// depth is infinite or not a number by design when the liquid holding
// capacity is 0 (the rule is off and the depth is never used), so it counts
// only when the rule is on. The name of the first such value, or "".
std::string_view Run::Impl::nonFiniteCarriedValue() const {
  const StateVars& state = carried.state;
  const RunTotals& totals = carried.totals;
  const bool refreezing = mp.liquidHoldingCapacity > 0.0f;
  const float nextGroundHeatFlux =
      inputs.header.groundHeatOption == groundHeatFromDeepSoil
          ? (mp.deepSoilTemperature - outcome.results.Tave) * mp.soilConductivity / mp.soilLayerDepth
          : sv.groundHeatFlux;
  const std::pair<std::string_view, float> values[] = {
      {"Ub", state.Ub},
      {"SWE", state.SWE},
      {"tausn", state.tausn},
      {"SWEc", state.SWEc},
      {"refDep", refreezing ? state.refDep : 0.0f},
      {"totRefDep", state.totRefDep},
      {"cumP", totals.cumP},
      {"cumE", totals.cumE},
      {"cumEc", totals.cumEc},
      {"cumMelt", totals.cumMelt},
      {"groundHeatFlux", nextGroundHeatFlux},
      {"Tave", outcome.results.Tave},
      {"Ts", outcome.results.Ts},
  };
  for (const auto& [name, value] : values) {
    if (!std::isfinite(value)) return name;
  }
  return {};
}

// " SWE is not a finite number after step 12 ending 2006 1 15 at hour 12: the run stops"
void Run::Impl::stopOnNonFinite(std::string_view name) {
  stopped = true;
  reportSeldomValues();
  const std::string reason = std::string(name) + " is not a finite number";
  ConsoleLine(sinks.console) << reason + " after step" << std::to_string(stepCount + 1) << "ending" << clock.year
                             << clock.month << clock.day << "at hour " + realText(clock.hour) + ": the run stops";
  throw RunStopped(reason);
}

// A value of a column the options use that its domain does not allow is
// refused before any of the step is done; one that is possible but seldom is
// counted for the run's warning.
void Run::Impl::checkRecord(const ForcingRecord& record, RecordPlace place) {
  for (std::size_t n = 0; n < forcingFields.size(); ++n) {
    if (!used[n]) continue;
    const ForcingField& field = forcingFields[n];
    const float value = record.*field.member;
    if (field.domain.plausible(value)) continue;
    if (auto problem = impossibleValueProblem(field.domain, value, field.unit)) {
      const int item = static_cast<int>(n) + 1;
      throw RecordRefused(inputs.names.forcingFile + ": " + recordItemText(recordsSeen, item, *problem), recordsSeen,
                          item, *problem);
    }
    seldom[n].note(place.number > 0 ? place.number : recordsSeen, place.line, value, field.domain);
  }
}

// One warning per column with possible but seldom values, once per run.
void Run::Impl::reportSeldomValues() {
  if (seldomReported) return;
  seldomReported = true;
  for (std::size_t n = 0; n < forcingFields.size(); ++n) {
    if (seldom[n].count() == 0) continue;
    const ForcingField& field = forcingFields[n];
    warn(sinks.warnings, inputs.names.forcingFile + ": " + std::string(field.name) + " (item " + std::to_string(n + 1) +
                             "): " + seldom[n].summary(field.domain, field.unit));
  }
}

void Run::Impl::step(const ForcingRecord& record, RecordPlace place) {
  if (stopped) throw std::logic_error("the model has stopped this run: it takes no further step");
  ++recordsSeen;
  const float dt = setting.dt;
  // A negative diurnal range has no real power in the transmission factor:
  // refused in the options that estimate radiation from it.
  if (inputs.radiationOption <= lastRangeOption && record.diurnalRange < 0.0f) {
    const std::string problem = "a negative diurnal temperature range (" + realText(record.diurnalRange) +
                                " C) gives no atmospheric transmission factor";
    throw RecordRefused(inputs.names.forcingFile + ": " + recordItemText(recordsSeen, diurnalRangeItem, problem),
                        recordsSeen, diurnalRangeItem, problem);
  }
  checkRecord(record, place);
  const int groundHeatOption = inputs.header.groundHeatOption;
  if (groundHeatOption == groundHeatFromRecords) sv.groundHeatFlux = record.QgObs;
  StepForcing& forcing = input.forcing;
  forcing.Ta = record.Ta;
  forcing.P = record.P;
  forcing.V = record.V;
  forcing.RH = record.RH;
  forcing.QnetOb = record.QnetOb;

  // Radiation of the interval that starts at the clock time; then the clock
  // moves to the end of the step, the time the record is reported at.
  deriveStepRadiation(radiationSetting, sun, record, clock, dt, mp, forcing, setting.flags, radiation, sinks.console);
  advanceClock(clock, dt);

  input.ATF = radiation.ATF;
  input.Cf = radiation.Cf;
  input.notices.time = {static_cast<float>(clock.year), static_cast<float>(clock.month), static_cast<float>(clock.day),
                        clock.hour};
  input.notices.console = sinks.console;
  const StateVars stateBefore = carried.state;
  const RunTotals totalsBefore = carried.totals;
  try {
    stepSnowpack(setting, input, carried, outcome);
  } catch (const RunStopped&) {
    stopped = true;
    reportSeldomValues();
    throw;
  }
  if (const std::string_view name = nonFiniteCarriedValue(); !name.empty()) {
    // What is reported of the run stays what the last whole step left.
    carried.state = stateBefore;
    carried.totals = totalsBefore;
    stopOnNonFinite(name);
  }
  ++stepCount;

  // Water that entered minus water that left minus the change in storage,
  // on the ground and in the canopy (m).
  const StateVars& state = carried.state;
  const RunTotals& totals = carried.totals;
  MassError =
      ((((((SWE0 - state.SWE) - state.SWEc) + totals.cumP) - totals.cumMelt) - totals.cumE) - totals.cumEc) + SWEc0;

  if (groundHeatOption == groundHeatFromDeepSoil) {
    // Conduction from the deep soil through the soil layer, for the next step (kJ/m2/hr).
    sv.groundHeatFlux = (mp.deepSoilTemperature - outcome.results.Tave) * mp.soilConductivity / mp.soilLayerDepth;
  }

  if (sinks.records != nullptr) {
    output.year = clock.year;
    output.month = clock.month;
    output.day = clock.day;
    float* at = output.reals.data();
    *at++ = clock.hour;
    *at++ = radiation.ATF;
    *at++ = radiation.HRI;
    *at++ = radiation.Eacl;
    *at++ = radiation.Ema;
    *at++ = forcing.Ta;
    *at++ = forcing.P;
    *at++ = forcing.V;
    *at++ = forcing.RH;
    *at++ = forcing.Qsi;
    *at++ = forcing.Qli;
    *at++ = forcing.QnetOb;
    *at++ = forcing.cosZen;
    // Columns 17 to 66: the step routine's items, in column order.
    std::memcpy(at, &outcome.output, sizeof outcome.output);
    at += StepOutputItems::count;
    *at = MassError;
    sinks.records->record(output);
  }
}

Run::Run(const RunInputs& inputs, RunSinks sinks) : impl_(std::make_unique<Impl>(inputs, sinks)) {
  Impl& run = *impl_;
  const ForcingHeader& header = inputs.header;
  run.clock = header.start;
  run.carried.history = startHistories(header, inputs.params, inputs.names.forcingFile);
  run.carried.state = {header.Ub, header.SWE, header.tausn, header.SWEc, 0.0f, 0.0f};
  run.SWEc0 = run.carried.state.SWEc;
  run.SWE0 = run.carried.state.SWE;
}

Run::Run(const RunInputs& inputs, const SavedState& from, RunSinks sinks)
    : impl_(std::make_unique<Impl>(inputs, sinks)) {
  checkStateFits(from, inputs, "the saved state", false);
  Impl& run = *impl_;
  run.clock = from.clock;
  run.carried.state = from.state;
  run.carried.history.Ts = from.TsHistory;
  run.carried.history.Tave = from.TaveHistory;
  run.carried.totals = from.totals;
  run.SWE0 = from.SWE0;
  run.SWEc0 = from.SWEc0;
  run.MassError = from.MassError;
  run.stepCount = from.steps;
  const int groundHeatOption = inputs.header.groundHeatOption;
  if (groundHeatOption == groundHeatFromRecords || groundHeatOption == groundHeatFromDeepSoil) {
    run.sv.groundHeatFlux = from.groundHeatFlux;
  }
  run.input.forcing.Qsi = from.Qsi;
  run.input.forcing.Qli = from.Qli;
}

Run::~Run() = default;
Run::Run(Run&&) noexcept = default;
Run& Run::operator=(Run&&) noexcept = default;

void Run::step(const ForcingRecord& record, RecordPlace place) { impl_->step(record, place); }

void Run::steps(std::span<const ForcingRecord> records) {
  Impl& run = *impl_;
  for (const ForcingRecord& record : records) run.step(record, {});
}

float Run::finish() {
  impl_->reportSeldomValues();
  ConsoleLine(impl_->sinks.console) << "TOTAL MASS BALANCE ERROR =" << impl_->MassError;
  return impl_->MassError;
}

SavedState Run::save() const {
  const Impl& run = *impl_;
  SavedState saved;
  saved.dt = run.setting.dt;
  saved.conductionMethod = run.inputs.header.conductionMethod;
  saved.groundHeatOption = run.inputs.header.groundHeatOption;
  saved.radiationOption = run.inputs.radiationOption;
  saved.conserveMass = run.inputs.options.conserveMass;
  saved.clock = run.clock;
  saved.steps = run.stepCount;
  saved.state = run.carried.state;
  saved.TsHistory = run.carried.history.Ts;
  saved.TaveHistory = run.carried.history.Tave;
  saved.totals = run.carried.totals;
  saved.SWE0 = run.SWE0;
  saved.SWEc0 = run.SWEc0;
  saved.MassError = run.MassError;
  saved.groundHeatFlux = run.sv.groundHeatFlux;
  saved.Qsi = run.input.forcing.Qsi;
  saved.Qli = run.input.forcing.Qli;
  return saved;
}

long long Run::stepCount() const { return impl_->stepCount; }
float Run::massBalanceError() const { return impl_->MassError; }
const ClockTime& Run::clock() const { return impl_->clock; }
const StateVars& Run::state() const { return impl_->carried.state; }
const RunTotals& Run::totals() const { return impl_->carried.totals; }
bool Run::stopped() const { return impl_->stopped; }

void checkStateFits(const SavedState& state, const RunInputs& inputs, const std::string& stateName, bool nameLines) {
  const auto where = [&](std::string_view name) {
    return nameLines ? stateName + ":" + std::to_string(stateLine(name)) : stateName;
  };
  const std::string forcing = inputs.names.forcingFile;
  if (!sameBits(state.dt, inputs.header.dt)) {
    throw InputError(where("dt") + ": dt = " + realText(state.dt) + " hr of the saved state differs from dt = " +
                     realText(inputs.header.dt) + " hr of " + forcing + ": a run continues with its own time step");
  }
  const auto sameOption = [&](std::string_view name, int saved, int given, const std::string& source) {
    if (saved == given) return;
    throw InputError(where(name) + ": " + std::string(name) + " = " + std::to_string(saved) +
                     " of the saved state differs from " + std::string(name) + " = " + std::to_string(given) + " of " +
                     source + ": a run continues with its own options");
  };
  sameOption("conductionMethod", state.conductionMethod, inputs.header.conductionMethod, forcing);
  sameOption("groundHeatOption", state.groundHeatOption, inputs.header.groundHeatOption, forcing);
  sameOption("radiationOption", state.radiationOption, inputs.radiationOption, "the control file");
  if (state.conserveMass != inputs.options.conserveMass) {
    throw InputError(where("conserveMass") + ": the saved state is of a run " +
                     (state.conserveMass ? "with" : "without") + " --conserve-mass, this run is " +
                     (inputs.options.conserveMass ? "with" : "without") + " it: a run continues with its own options");
  }
  // The clock carries on from the saved time: it must be one it can count from,
  // as the forcing file's start time; and the count of steps must go on.
  if (const auto problem = startTimeProblem(state.clock)) {
    throw InputError(where(problem->value) + ": " + problem->problem);
  }
  if (state.steps > maxSavedSteps) {
    throw InputError(where("steps") + ": " + std::to_string(state.steps) +
                     " steps is not supported: a saved run holds at most " + std::to_string(maxSavedSteps));
  }
  const std::size_t entries = historyLength(inputs.header.dt, forcing);
  if (state.TsHistory.size() != entries || state.TaveHistory.size() != entries) {
    throw InputError(where("stepsPerDay") + ": the saved histories hold " + std::to_string(state.TsHistory.size()) +
                     " entries, a day of dt = " + realText(inputs.header.dt) + " hr holds " + std::to_string(entries));
  }
  // The refreezing depth is used, and must be a number, when the rule is on.
  if (inputs.params.liquidHoldingCapacity > 0.0f && !std::isfinite(state.state.refDep)) {
    throw InputError(where("refDep") + ": refDep = " + realText(state.state.refDep) +
                     " m is not a finite number, and the liquid holding capacity of this run uses it");
  }
}

void checkStateStart(const SavedState& state, const RunInputs& inputs, const std::string& stateName) {
  // The forcing goes on from the saved clock: its first record is the step
  // that starts there. The hour is a float carried over many steps, so the
  // two agree to a small fraction of a step.
  const double gap = hoursBetween(state.clock, inputs.header.start);
  if (!(std::fabs(gap) <= static_cast<double>(inputs.header.dt) * startTolerance)) {
    throw InputError(inputs.names.forcingFile + ": the forcing starts at " + timeText(inputs.header.start) + ", " +
                     stateName + " ends at " + timeText(state.clock) +
                     ": a continued run's forcing must start where the saved run ended (its header giving that date "
                     "and hour)");
  }
}

ClockTime clockAfter(const ClockTime& time, float dt) {
  ClockTime next = time;
  advanceClock(next, dt);
  return next;
}

ClockTime firstRecordStart(const ForcingHeader& header) {
  ClockTime start = header.start;
  for (int n = 0; n < header.skipCount; ++n) advanceClock(start, header.dt);
  return start;
}

}  // namespace pointsnow
