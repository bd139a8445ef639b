// Predictor-corrector integration of Ub, SWE and SWEc over one step.
#pragma once

#include "model/common/records.hpp"
#include "model/physics/rates.hpp"

namespace pointsnow {

// Replaces the ground-snow mass rate dMdt by the value that makes the mass end
// the step at Wt, and rebalances melt, sublimation and the energy rates.
void clampSnowMass(float Wt, float W0, float dt, float& dMdt, float offset, float factor, float Psnow, float Prain,
                   float& E, float rhow, float Hf, float& Q, float& Qm, float& Melt, float& Qe, float lambdaS);

// Advances (Ub, W, Wc) over in.dt. `rates` is the step's result set: on
// return it holds the step's reported rates and fluxes (means where they are
// averaged, the last evaluation otherwise). refDep is read and updated;
// Smelt receives the step's mean surface melt (m/hr). Returns the number of
// rate evaluations made (2 to 6).
int predictCorrect(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep, RateSet& rates, float& Smelt,
                   const ModelOptions& options);

}  // namespace pointsnow
