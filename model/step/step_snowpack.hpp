// The work of one forcing step for the modelled point.
#pragma once

#include <functional>
#include <span>

#include "model/common/records.hpp"
#include "model/physics/site_constants.hpp"
#include "model/rates/rates.hpp"

namespace pointsnow {

// Snowfall part of P (m/hr) for air temperature Ta between the rain and snow thresholds (C).
float partitionPrecip(float P, float Ta, float rainThreshold, float snowThreshold);

// Pore space of the snow per unit of water, rhow/rhos - rhow/rhoi (-), from
// the snow density ModelParams(7); the melt outflow is scaled by it.
float poreRatio(const ModelParams& mp);

// Mean of the values strictly above threshold, 0 when there is none.
float meanAboveThreshold(std::span<const float> values, float threshold);

// What a step works with that stays the same from step to step (the driver
// may replace the ground heat flux of the site values between steps).
struct StepSetting {
  float dt = 1.0f;                      // time step (hr)
  const ModelParams* mp = nullptr;      // model parameters
  const SiteVars* sv = nullptr;         // site values
  const SiteConstants* site = nullptr;  // siteConstants(*mp, *sv) of the run; nullptr: computed at every evaluation
  RunFlags flags;                       // set by the driver before every step
  ModelOptions options;                 // choices that change the arithmetic
};

// What carries from one step to the next: the state, the 24-hour histories
// and the running totals.
struct CarriedState {
  StateVars state{};
  TemperatureHistory history;
  RunTotals totals;
};

// The forcing of one step as the driver derived it from the record.
struct StepInput {
  StepForcing forcing{};
  float ATF = 0.0f;     // atmospheric transmission factor of the step (-)
  float Cf = 0.0f;      // cloudiness of the step (-)
  StepNotices notices;  // the end of the step, for console notices, and where they go
};

// What a step gives back.
struct StepOutcome {
  StepResults results{};
  StepOutputItems output{};  // columns 17 to 66 of the output record, when flags.writeOutput is 1
};

// One step: the carried temperatures of the last day, the split of the
// precipitation, albedo and canopy capacity, the integration, the
// corrections for a pack that melted away or grew too warm, surface age,
// totals, refreezing depth and the histories. Updates `carried`, fills
// `outcome`.
void stepSnowpack(const StepSetting& setting, const StepInput& input, CarriedState& carried, StepOutcome& outcome);

// The integration of one step, with the arguments and result of predictCorrect.
using StepIntegrator = std::function<int(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep,
                                         RateSet& rates, float& Smelt, const ModelOptions& options)>;

// stepSnowpack with the integration as a parameter: stepSnowpack passes
// predictCorrect; tests pass prescribed integration results.
void stepSnowpackWith(const StepSetting& setting, const StepInput& input, CarriedState& carried, StepOutcome& outcome,
                      const StepIntegrator& integrate);

}  // namespace pointsnow
