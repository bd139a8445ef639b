/*
 * Closes the canopy balance by trial temperatures, computing the terms they share once.
 */
#include "model/solve/canopy_temperature.hpp"

namespace pointsnow {

float solveCanopyTemp(float& Tc, float Ts, const EvalContext& ctx, float Qpc, float& canopyMeltEnergy) {
  // Divides by ctx.z1 and ctx.z2, so prepareClosures must run first.
  const ClosureTerms terms = closureTerms(ctx);
  return solveCanopyTempWith(Tc, Ts, ctx, Qpc, canopyMeltEnergy,
                             [&](float c, float s, float q) { return canopyClosureAt(ctx, terms, c, s, q); });
}

}  // namespace pointsnow
