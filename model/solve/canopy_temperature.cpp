#include "model/solve/canopy_temperature.hpp"

namespace pointsnow {

float solveCanopyTemp(float& Tc, float Ts, const EvalContext& ctx, float Qpc, float& canopyMeltEnergy) {
  return solveCanopyTempWith(Tc, Ts, ctx, Qpc, canopyMeltEnergy,
                             [&ctx](float c, float s, float q) { return evalCanopyClosure(ctx, c, s, q); });
}

}  // namespace pointsnow
