// The work of one forcing step for the modelled point.
#pragma once

#include <functional>
#include <span>

#include "model/common/records.hpp"
#include "model/physics/rates.hpp"

namespace pointsnow {

// Snowfall part of P (m/hr) for air temperature Ta between the rain and snow thresholds (C).
float partitionPrecip(float P, float Ta, float rainThreshold, float snowThreshold);

// Pore space of the snow per unit of water, rhow/rhos - rhow/rhoi (-), from
// the snow density ModelParams(7); the melt outflow is scaled by it.
float poreRatio(const ModelParams& mp);

// Mean of the values strictly above threshold, 0 when there is none.
float meanAboveThreshold(std::span<const float> values, float threshold);

// One step of length dt (hr) for each forcing vector in turn (the driver
// passes one). Updates state, histories and totals, sets the program-wide
// recentTemps, fills results, and, when flags.writeOutput is 1, the 50
// output items of columns 17 to 66.
void stepSnowpack(float dt, std::span<const StepForcing> forcing, const SiteVars& sv, StateVars& state,
                  TemperatureHistory& history, const ModelParams& mp, const RunFlags& flags, RunTotals& totals,
                  StepResults& results, const StepTime& time, float ATF, float Cf, StepOutputItems& output,
                  const ModelOptions& options);

// The same with the run's site constants, siteConstants(mp, sv), computed
// once at start-up instead of at every step.
void stepSnowpack(float dt, std::span<const StepForcing> forcing, const SiteVars& sv, StateVars& state,
                  TemperatureHistory& history, const ModelParams& mp, const RunFlags& flags, RunTotals& totals,
                  StepResults& results, const StepTime& time, float ATF, float Cf, StepOutputItems& output,
                  const ModelOptions& options, const SiteConstants& site);

// The integration of one step, with the arguments and result of predictCorrect.
using StepIntegrator = std::function<int(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep,
                                         RateSet& rates, float& Smelt, const ModelOptions& options)>;

// stepSnowpack with the integration as a parameter: stepSnowpack passes
// predictCorrect; tests pass prescribed integration results. `site` is handed
// to the integration in its RateInputs.
void stepSnowpackWith(float dt, std::span<const StepForcing> forcing, const SiteVars& sv, StateVars& state,
                      TemperatureHistory& history, const ModelParams& mp, const RunFlags& flags, RunTotals& totals,
                      StepResults& results, const StepTime& time, float ATF, float Cf, StepOutputItems& output,
                      const ModelOptions& options, const StepIntegrator& integrate,
                      const SiteConstants* site = nullptr);

}  // namespace pointsnow
