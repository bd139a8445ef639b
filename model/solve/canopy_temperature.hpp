// Canopy temperature that closes the canopy energy balance for a given snow
// surface temperature.
#pragma once

#include <algorithm>

#include "model/common/constants.hpp"
#include "model/solve/balance_temperature.hpp"
#include "model/solve/energy_closure.hpp"

namespace pointsnow {

// Tc (K): starting value on entry, final (unblended) iterate on return.
// Ts (K): the surface temperature held fixed. Qpc: precipitation heat to the
// canopy (kJ/m2/hr). Returns the canopy temperature (C), blended toward 0 C on
// the snow-covered fraction when the canopy holds snow above 0 C, and writes
// canopyMeltEnergy (kJ/m2/hr).
float solveCanopyTemp(float& Tc, float Ts, const EvalContext& ctx, float Qpc, float& canopyMeltEnergy);

// The canopy's scheme: coarser than the surface's.
inline constexpr BalanceScheme canopyScheme{
    .perturbation = 0.9998169f,
    .stepFactor = 0.00018310547f,
    .tolerance = 0.05f,
    .iterationLimit = 20,
    .guardBelowAir = 20.0f,
    .resolution = 0.05f,
    .largeRange = "Bisection canopy temperature solution with large range",
    .failed = "Bisection canopy temperature solution failed with large range",
    .assumed = "A canopy temperature of 273 K assumed",
};

// solveCanopyTemp with the canopy balance given as closure(Tc, Ts, QpcUsed)
// (K, K, kJ/m2/hr -> kJ/m2/hr); ctx supplies Ta, SWEc, fsc and the step time.
template <typename CanopyClosure>
float solveCanopyTempWith(float& Tc, float Ts, const EvalContext& ctx, float Qpc, float& canopyMeltEnergy,
                          const CanopyClosure& closure) {
  const float TaK = ctx.Ta + Tk;  // air temperature (K)
  // A canopy without snow receives only a heat loss from precipitation.
  const float QpcUsed = ctx.SWEc > 0.0f ? Qpc : std::min(0.0f, Qpc);
  const HeldBalance<CanopyClosure> balance{closure, Ts, QpcUsed};

  const float solution = solveBalance(canopyScheme, Tc, TaK, ctx.notices, balance);  // (K)
  Tc = solution;
  const float t = solution - Tk;  // (C)
  if (ctx.SWEc > 0.0f && t > 0.0f) {
    // The snow-covered fraction is held at 0 C; the surplus there melts canopy snow.
    canopyMeltEnergy = balance(Tk);
    return (1.0f - ctx.fsc) * solution - Tk + Tk * ctx.fsc;
  }
  canopyMeltEnergy = 0.0f;
  return t;
}

}  // namespace pointsnow
