#include "model/solve/surface_temperature.hpp"

namespace pointsnow {

SurfaceSolution solveSurfaceTemp(const EvalContext& ctx, float Qps, float Qpc) {
  return solveSurfaceTempWith(
      ctx, Qps, Qpc, [&ctx](float s, float c, float q) { return evalSurfaceClosure(ctx, s, c, q); },
      [&ctx](float c, float s, float q) { return evalCanopyClosure(ctx, c, s, q); });
}

}  // namespace pointsnow
