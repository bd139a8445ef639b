// Predictor-corrector integration of the energy content, the ground snow and
// the canopy snow over one step (the algorithm is predictCorrectWith in the
// header), and the clamp that lets the ground snow end a step at a given mass.
#include "model/step/predictor_corrector.hpp"

#include <algorithm>

namespace pointsnow {

void clampSnowMass(const MassTarget& target, float Psnow, float Prain, RateSet& rates) {
  rates.dMdt = (target.Wt - target.W0) / target.dt * target.factor - target.offset;
  // Water that can leave the pack per hour: what falls on it plus what it loses to reach Wt.
  const float A = Psnow - rates.dMdt + Prain;  // (m/hr)
  // Sublimation is served first; if it alone exceeds the available water it is cut to it.
  rates.Melt = std::max(0.0f, A - rates.E);
  rates.E = A - rates.Melt;
  // Replace the melt and latent heat terms of the energy rate by the new ones.
  const float QmNew = rates.Melt * rhow * Hf;     // (kJ/m2/hr)
  const float QeNew = -rates.E * rhow * lambdaS;  // (kJ/m2/hr)
  rates.Q = rates.Q + rates.Qm - rates.Qe - QmNew + QeNew;
  rates.Qm = QmNew;
  rates.Qe = QeNew;
}

int predictCorrect(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep, RateSet& rates, float& Smelt,
                   const ModelOptions& options) {
  return predictCorrectWith(
      Ub, W, Wc, in, refDep, rates, Smelt, options,
      [&in](float U, float Wg, float Wcan, float& depth, RateSet& set) { computeRates(U, Wg, Wcan, in, depth, set); });
}

}  // namespace pointsnow
