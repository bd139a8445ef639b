#include "model/run/run_driver.hpp"

#include <new>
#include <span>
#include <vector>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/common/errors.hpp"
#include "model/common/number_format.hpp"
#include "model/physics/average_temperature.hpp"
#include "model/physics/site_constants.hpp"
#include "model/run/clock.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/input_files.hpp"
#include "model/run/output_file.hpp"
#include "model/run/radiation_forcing.hpp"
#include "model/step/step_snowpack.hpp"

namespace pointsnow {

namespace {

constexpr float hoursPerDay = 24.0f;              // span of the temperature histories (hr)
constexpr float emptyHistoryEntry = -9999.0f;     // marks a history entry without a value (C)
constexpr float noInitialSurfaceTemp = -9999.0f;  // tsInitial at or below: no initial surface temperature (C)
// Longest histories the run sets up: a time step so short that a day holds
// more steps is refused (entries).
constexpr float maxStepsPerDay = 1.0e8f;

// Ground heat flux options of the forcing file header.
constexpr int groundHeatFromRecords = 2;
constexpr int groundHeatFromDeepSoil = 3;

// Values the driver sets in RunFlags before every step.
constexpr int writeStepOutput = 1;
constexpr int outputFileChannel = 9;
constexpr int albedoFollowsAge = 1;

}  // namespace

TemperatureHistory startHistories(const ForcingHeader& header, const ModelParams& mp, const std::string& forcingFile) {
  const float perDay = hoursPerDay / header.dt;
  if (!(perDay < maxStepsPerDay)) {
    throw InputError(forcingFile + ": the time step is too short: a day would hold more steps than the run can keep");
  }
  const int stepsPerDay = static_cast<int>(perDay);  // truncated toward zero, at least 1 for dt <= 24
  TemperatureHistory history;
  try {
    history.Ts.assign(static_cast<std::size_t>(stepsPerDay), emptyHistoryEntry);
    history.Tave.assign(static_cast<std::size_t>(stepsPerDay), emptyHistoryEntry);
  } catch (const std::bad_alloc&) {
    throw InputError(forcingFile + ": the time step is too short: no memory for the 24-hour histories of " +
                     std::to_string(stepsPerDay) + " steps");
  }
  history.Ts.back() = header.tsInitial > noInitialSurfaceTemp ? header.tsInitial : 0.0f;
  history.Tave.back() =
      computeTave(header.Ub, header.SWE, rhow, Ci, T0, mp.soilDensity, mp.soilLayerDepth, mp.soilSpecificHeat, Hf);
  return history;
}

std::string askControlFileName(std::istream& in) {
  ConsoleLine() << "give filename of input files";
  console().flush();
  std::string name;
  if (!std::getline(in, name))
    throw InputError("no control file name: the standard input ended before a name was typed");
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name;
}

float runModel(const std::string& controlFileName, const ModelOptions& options) {
  // Start-up.
  const ControlFile control = readControlFile(controlFileName);
  ModelParams mp{};
  readParamFile(mp, control.paramFile, ModelParams::count);
  SiteVars sv{};
  RadiationSetting radiationSetting;
  radiationSetting.option = control.radiationOption;
  readSiteFile(sv, control.siteFile, SiteVars::count, radiationSetting.geometry);
  readTransmissionFile(radiationSetting.transmission, control.transmissionFile);
  checkSupportedInputs(mp, control.paramFile, sv, radiationSetting.geometry, control.siteFile);
  // What the radiation and turbulence routines take from the parameters and
  // site values alone; the ground heat flux, which may change every step, is
  // not among them.
  const SiteConstants site = siteConstants(mp, sv);
  SunGeometry sun(radiationSetting.geometry);  // the site's terms of the sun geometry, and the day's

  ForcingFile forcingFile(control.forcingFile);
  const ForcingHeader header = forcingFile.readHeader();
  const float dt = header.dt;  // time step (hr)
  ClockTime clock = header.start;
  for (int n = 0; n < header.skipCount; ++n) {
    forcingFile.skipRecord(header.groundHeatOption);
    advanceClock(clock, dt);
  }

  TemperatureHistory history = startHistories(header, mp, control.forcingFile);
  OutputFile output(control.outputFile);

  StateVars state{header.Ub, header.SWE, header.tausn, header.SWEc, 0.0f, 0.0f};
  RunTotals totals;
  float MassError = 0.0f;          // running mass-balance error (m)
  const float SWEc0 = state.SWEc;  // canopy snow at the start (m)
  const float SWE0 = state.SWE;    // ground snow at the start (m)

  // Records that live across steps; Qsi and Qli keep their values in the
  // options that do not set them.
  StepForcing forcing{};
  RunFlags flags;
  flags.conductionMethod = header.conductionMethod;
  StepResults results{};
  StepOutputItems stepOutput{};
  StepRadiation radiation;
  DriverColumns columns;
  ForcingRecord record;

  while (forcingFile.readRecord(record)) {
    // A negative diurnal range has no real power in the transmission factor:
    // refused in the options that estimate radiation from it.
    if (control.radiationOption <= 2 && record.diurnalRange < 0.0f) {
      forcingFile.refuseRecordItem(5, "a negative diurnal temperature range (" + realText(record.diurnalRange) +
                                          " C) gives no atmospheric transmission factor");
    }
    if (header.groundHeatOption == groundHeatFromRecords) sv.groundHeatFlux = record.QgObs;
    forcing.Ta = record.Ta;
    forcing.P = record.P;
    forcing.V = record.V;
    forcing.RH = record.RH;
    forcing.QnetOb = record.QnetOb;

    // Radiation of the interval that starts at the clock time; then the
    // clock moves to the end of the step, the time the record is reported at.
    deriveStepRadiation(radiationSetting, sun, record, clock, dt, mp, forcing, flags, radiation);
    advanceClock(clock, dt);

    columns.year = clock.year;
    columns.month = clock.month;
    columns.day = clock.day;
    columns.hour = clock.hour;
    columns.ATF = radiation.ATF;
    columns.HRI = radiation.HRI;
    columns.Eacl = radiation.Eacl;
    columns.Ema = radiation.Ema;
    columns.forcing = forcing;

    const StepTime time{static_cast<float>(clock.year), static_cast<float>(clock.month), static_cast<float>(clock.day),
                        clock.hour};
    flags.writeOutput = writeStepOutput;
    flags.outputChannel = outputFileChannel;
    flags.albedoFromAge = albedoFollowsAge;
    stepSnowpack(dt, std::span(&forcing, 1), sv, state, history, mp, flags, totals, results, time, radiation.ATF,
                 radiation.Cf, stepOutput, options, site);

    // Water that entered minus water that left minus the change in storage,
    // on the ground and in the canopy (m).
    MassError =
        ((((((SWE0 - state.SWE) - state.SWEc) + totals.cumP) - totals.cumMelt) - totals.cumE) - totals.cumEc) + SWEc0;
    output.writeRecord(columns, stepOutput, MassError);

    if (header.groundHeatOption == groundHeatFromDeepSoil) {
      // Conduction from the deep soil through the soil layer, for the next step (kJ/m2/hr).
      sv.groundHeatFlux = (mp.deepSoilTemperature - results.Tave) * mp.soilConductivity / mp.soilLayerDepth;
    }
  }

  ConsoleLine() << "TOTAL MASS BALANCE ERROR =" << MassError;
  forcingFile.close();
  output.close();
  return MassError;
}

}  // namespace pointsnow
