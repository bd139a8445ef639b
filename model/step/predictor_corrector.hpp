// Predictor-corrector integration of Ub, SWE and SWEc over one step.
#pragma once

#include <algorithm>
#include <cmath>

#include "model/common/constants.hpp"
#include "model/common/records.hpp"
#include "model/rates/rates.hpp"

namespace pointsnow {

// Where a clamp makes the ground snow end the step: the mass Wt (m) it
// reaches from W0 (m) over dt (hr), the mass rate becoming
// (Wt - W0) / dt * factor - offset (m/hr): factor 1 and offset 0 for the
// predictor, 2 and the predictor's rate for the trapezoidal corrector.
struct MassTarget {
  float Wt;
  float W0;
  float dt;
  float offset;
  float factor;
};

// Replaces the ground-snow mass rate rates.dMdt by the value that makes the
// mass end the step at the target, and rebalances melt, sublimation and the
// energy rates (rates.Melt, E, Qm, Qe, Q) with the snowfall Psnow and the rain
// Prain that reaches the pack (m/hr).
void clampSnowMass(const MassTarget& target, float Psnow, float Prain, RateSet& rates);

// Advances (Ub, W, Wc) over in.dt. `rates` is the step's result set: on
// return it holds the step's reported rates and fluxes (means where they are
// averaged, the last evaluation otherwise). refDep is read and updated;
// Smelt receives the step's mean surface melt (m/hr). Returns the number of
// rate evaluations made (2 to 6).
int predictCorrect(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep, RateSet& rates, float& Smelt,
                   const ModelOptions& options);

namespace integration {

constexpr float massTolerance = 0.025f;     // largest change of W between passes of a converged step (m)
constexpr float energyTolerance = 2000.0f;  // largest change of Ub between passes of a converged step (kJ/m2)
constexpr int furtherPasses = 4;            // corrector passes after the first, at most

// Sets the canopy mass rate of `set` to F and rebalances unloading,
// sublimation and melt of the canopy (in this order) so that the canopy
// budget int = FMc + Ur + Ec + Mc still holds, then the ground-snow mass rate.
inline void rebalanceCanopy(RateSet& set, float F, float Prain, float Psnow) {
  set.Ur = std::max(0.0f, set.intercept - set.Ec - F - set.Mc);
  set.Ec = std::max(0.0f, set.intercept - F - set.Ur - set.Mc);
  set.Mc = set.intercept - F - set.Ur - set.Ec;
  set.FMc = F;
  set.dMdt = Prain + Psnow - set.E - set.Melt - set.intercept + set.Ur + set.Mc;
}

// Rain term of the water that can leave the ground snow. Classic: the rain
// above the canopy. Mass conserving: what actually reaches the ground, rain
// less interception plus unloading and canopy melt.
inline float groundRain(const ModelOptions& options, float Prain, float intercept, float Ur, float Mc) {
  if (!options.conserveMass) return Prain;
  return ((Prain - intercept) + Ur) + Mc;
}

}  // namespace integration

// The integration with the rate evaluation as a parameter:
// evaluate(Ub, W, Wc, refDep, rates) must evaluate all rates at the state
// (Ub, W, Wc) into `rates`, updating refDep (computeRates with the step's
// inputs). Used by predictCorrect; tests drive it with prescribed rates.
template <typename Evaluate>
int predictCorrectWith(float& Ub, float& W, float& Wc, const RateInputs& in, float& refDep, RateSet& rates,
                       float& Smelt, const ModelOptions& options, Evaluate&& evaluate) {
  using integration::groundRain;
  using integration::rebalanceCanopy;
  const float dt = in.dt;
  const float Prain = in.Prain;
  const float Psnow = in.Psnow;
  const float U0 = Ub;   // energy content at the start of the step (kJ/m2)
  const float W0 = W;    // ground snow at the start (m)
  const float Wc0 = Wc;  // canopy snow at the start (m)

  // Set 0: rates at the start state.
  evaluate(U0, W0, Wc0, refDep, rates);
  int evaluations = 1;

  // Canopy predictor; a canopy that would empty ends the step at exactly 0.
  float Wc1 = Wc0 + dt * rates.FMc;  // (m)
  if (Wc1 < 0.0f) {
    rebalanceCanopy(rates, -Wc0 / dt, Prain, Psnow);
    Wc1 = 0.0f;
  }
  // Canopy terms of set 0 (units as in RateSet).
  const float int0 = rates.intercept;
  const float Ur0 = rates.Ur;
  const float Mc0 = rates.Mc;
  const float Ec0 = rates.Ec;
  const float FMc0 = rates.FMc;
  const float Tc0 = rates.Tc;

  // Snow predictor; ground snow that would empty ends the step at exactly 0.
  float W1 = W0 + dt * rates.dMdt;  // (m)
  if (W1 < 0.0f) {
    W1 = 0.0f;
    clampSnowMass({0.0f, W0, dt, 0.0f, 1.0f}, Psnow, groundRain(options, Prain, int0, Ur0, Mc0), rates);
  }

  // Energy predictor.
  const float U1 = U0 + dt * rates.Q;  // (kJ/m2)
  // Ground terms of set 0 as the predictor left them (units as in RateSet).
  const float Q0 = rates.Q;
  const float dMdt0 = rates.dMdt;
  const float E0 = rates.E;
  const float Melt0 = rates.Melt;
  const float Qm0 = rates.Qm;
  const float Ts0 = rates.Ts;
  const float NetRads0 = rates.NetRads;
  const float surfaceMelt0 = rates.surfaceMeltEnergy;

  float Ueval = U1;  // state of the last evaluation (kJ/m2, m, m)
  float Weval = W1;
  float WcEval = Wc1;
  float Unew = U1;  // state of the last corrector pass (kJ/m2, m, m)
  float Wnew = W1;
  float WcNew = Wc1;

  // Corrector passes: the first, then at most furtherPasses more.
  bool atPassLimit = false;
  for (int pass = 0; pass <= integration::furtherPasses; ++pass) {
    // Set k: rates at the state of the last pass.
    evaluate(Ueval, Weval, WcEval, refDep, rates);
    ++evaluations;

    // Trapezoidal canopy corrector from the start of the step.
    WcNew = Wc0 + dt / 2.0f * (FMc0 + rates.FMc);
    if (WcNew < 0.0f) {
      rebalanceCanopy(rates, -2.0f * Wc0 / dt - FMc0, Prain, Psnow);
      WcNew = 0.0f;
    }
    const float Pr = groundRain(options, Prain, rates.intercept, rates.Ur, rates.Mc);
    // The canopy terms reported are the means over the step.
    rates.intercept = (rates.intercept + int0) / 2.0f;
    rates.Ur = (rates.Ur + Ur0) / 2.0f;
    rates.Mc = (rates.Mc + Mc0) / 2.0f;
    rates.Ec = (rates.Ec + Ec0) / 2.0f;
    rates.FMc = (rates.FMc + FMc0) / 2.0f;
    rates.Tc = (rates.Tc + Tc0) / 2.0f;

    // Trapezoidal snow and energy correctors.
    Wnew = W0 + dt / 2.0f * (dMdt0 + rates.dMdt);
    if (Wnew < 0.0f) {
      Wnew = 0.0f;
      clampSnowMass({0.0f, W0, dt, dMdt0, 2.0f}, Psnow, Pr, rates);
    }
    Unew = U0 + dt / 2.0f * (Q0 + rates.Q);

    // After the last further pass there is no test.
    if (pass == integration::furtherPasses) {
      atPassLimit = true;
      break;
    }
    // Converged unless a change exceeds its tolerance (a NaN counts as converged).
    const bool changing =
        std::fabs(Wnew - Weval) > integration::massTolerance || std::fabs(Unew - Ueval) > integration::energyTolerance;
    if (!changing) break;
    Ueval = Unew;
    Weval = Wnew;
    WcEval = WcNew;
  }

  bool meltRecomputed = false;
  float Melt = 0.0f;  // melt of the energy balance (m/hr)
  float Qm = 0.0f;    // its energy (kJ/m2/hr)
  float Q = 0.0f;     // rate of change of Ub that goes with it (kJ/m2/hr)
  if (atPassLimit) {
    // Iteration limit reached: on a melting pack take the melt from the
    // energy balance over the step.
    const float Ein = dt / 2.0f * (Q0 + Qm0 + rates.Q + rates.Qm);  // energy gained before melt (kJ/m2)
    if (U0 > 0.0f && W0 > 0.0f && Ein > 0.0f) {
      // Ground rain from the step means of the canopy terms.
      const float Pr = groundRain(options, Prain, rates.intercept, rates.Ur, rates.Mc);
      const float Eavg = (E0 + rates.E) / 2.0f;  // mean sublimation (m/hr)
      const float Pnet = Pr + Psnow - Eavg;      // net water input (m/hr)
      const float Ux = U0 + Ein;                 // energy content before melt (kJ/m2)
      if (Ux / (W0 * Hf * rhow) >= 1.0f) {
        // Enough energy to melt the whole pack.
        Melt = Pr + Psnow + W0 / dt - Eavg;
        if (Melt < 0.0f) Melt = 0.0f;
        Wnew = 0.0f;
      } else {
        // The ratio of mass to energy content stays that of the start of the step.
        const float ratio = W0 / U0;  // (m per kJ/m2)
        Wnew = std::max(0.0f, ratio * ((W0 + dt * Pnet) * Hf * rhow - U0 - Ein) / (Hf * rhow * ratio - 1.0f));
        Melt = Pr + ((W0 - Wnew) / dt - Eavg + Psnow);
        if (Melt < 0.0f) {
          Melt = 0.0f;
          Wnew = std::max(0.0f, W0 + dt * Pnet);
        }
      }
      Qm = Hf * rhow * Melt;
      Unew = Ux - dt * Qm;
      Q = Ein / dt - Qm;
      meltRecomputed = true;
    }
  }

  // The new state, and the step means of the start set and the last set.
  Ub = Unew;
  W = Wnew;
  Wc = WcNew;
  rates.E = (E0 + rates.E) / 2.0f;
  if (meltRecomputed) {
    rates.Melt = Melt;
    rates.Qm = Qm;
    rates.Q = Q;
  } else {
    rates.Melt = (Melt0 + rates.Melt) / 2.0f;
    rates.Qm = (Qm0 + rates.Qm) / 2.0f;
    rates.Q = (Q0 + rates.Q) / 2.0f;
  }
  rates.Ts = (Ts0 + rates.Ts) / 2.0f;
  rates.NetRads = (NetRads0 + rates.NetRads) / 2.0f;
  Smelt = (surfaceMelt0 + rates.surfaceMeltEnergy) / 2.0f / (Hf * rhow);
  return evaluations;
}

}  // namespace pointsnow
