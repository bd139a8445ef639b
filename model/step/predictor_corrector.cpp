// Predictor-corrector integration of the energy content, the ground snow and
// the canopy snow over one step (the algorithm is predictCorrectWith in the
// header), and the clamp that lets the ground snow end a step at a given mass.
#include "model/step/predictor_corrector.hpp"

#include <algorithm>

namespace pointsnow {

void clampSnowMass(float Wt, float W0, float dt, float& dMdt, float offset, float factor, float Psnow, float Prain,
                   float& E, float waterDensity, float fusionHeat, float& Q, float& Qm, float& Melt, float& Qe,
                   float sublimationHeat) {
  dMdt = (Wt - W0) / dt * factor - offset;
  // Water that can leave the pack per hour: what falls on it plus what it loses to reach Wt.
  const float A = Psnow - dMdt + Prain;  // (m/hr)
  // Sublimation is served first; if it alone exceeds the available water it is cut to it.
  Melt = std::max(0.0f, A - E);
  E = A - Melt;
  // Replace the melt and latent heat terms of the energy rate by the new ones.
  const float QmNew = Melt * waterDensity * fusionHeat;     // (kJ/m2/hr)
  const float QeNew = -E * waterDensity * sublimationHeat;  // (kJ/m2/hr)
  Q = Q + Qm - Qe - QmNew + QeNew;
  Qm = QmNew;
  Qe = QeNew;
}

int predictCorrect(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep, RateSet& rates, float& Smelt,
                   const ModelOptions& options) {
  return predictCorrectWith(
      Ub, W, Wc, in, refDep, rates, Smelt, options,
      [&in](float U, float Wg, float Wcan, float& depth, RateSet& set) { computeRates(U, Wg, Wcan, in, depth, set); });
}

}  // namespace pointsnow
