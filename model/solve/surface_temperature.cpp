#include "model/solve/surface_temperature.hpp"

namespace pointsnow {

SurfaceSolution solveSurfaceTemp(const EvalContext& ctx, float Qps, float Qpc) {
  return solveSurfaceTemp(ctx, closureTerms(ctx), Qps, Qpc);
}

SurfaceSolution solveSurfaceTemp(const EvalContext& ctx, const ClosureTerms& terms, float Qps, float Qpc) {
  // The passes hold one temperature fixed while they move the other: the
  // evaluator takes the fixed one's terms again.
  BalanceEvaluator evaluator(ctx, terms);
  const auto surface = [&](float s, float c, float q) { return evaluator.surface(s, c, q); };
  const auto canopy = [&](float c, float s, float q) { return evaluator.canopy(c, s, q); };
  // The coupled iteration evaluates both balances at the same pairs of
  // temperatures: the fluxes they share are computed once per pair.
  const auto pair = [&](float s, float c, float QpsUsed, float QpcUsed) {
    return evaluator.pair(s, c, QpsUsed, QpcUsed);
  };
  return solveSurfaceTempWith(ctx, Qps, Qpc, surface, canopy,
                              [&](float QpsUsed, float QpcGiven) { return pairedSampler(QpsUsed, QpcGiven, pair); });
}

}  // namespace pointsnow
