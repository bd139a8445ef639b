#include "model/solve/surface_temperature.hpp"

#include "model/solve/balance_lanes.hpp"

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

namespace {

// The closures of the lane path: one value through the scalar evaluator, two
// or three that an iteration needs together through the lanes.
class LaneBalances {
 public:
  LaneBalances(const EvalContext& ctx, const ClosureTerms& terms) : ctx_(ctx), terms_(terms), evaluator_(ctx, terms) {}

  struct Surface {
    LaneBalances& b;
    float operator()(float s, float c, float q) const { return b.evaluator_.surface(s, c, q); }
    NewtonSample twoAt(float s1, float s2, float c, float q) const {
      const BalanceLanes v = balancesInLanes(b.ctx_, b.terms_, {s1, s2, s1, s1}, {c, c, c, c}, q, 0.0f, 2);
      return {v.surface[0], v.surface[1]};
    }
  };
  struct Canopy {
    LaneBalances& b;
    float operator()(float c, float s, float q) const { return b.evaluator_.canopy(c, s, q); }
    NewtonSample twoAt(float c1, float c2, float s, float q) const {
      const BalanceLanes v = balancesInLanes(b.ctx_, b.terms_, {s, s, s, s}, {c1, c2, c1, c1}, 0.0f, q, 2);
      return {v.canopy[0], v.canopy[1]};
    }
  };

  // The six values of a coupled iteration, as pairedSampler takes them from
  // pairs at (s, c), (s + h, c) and (s, c + h).
  CoupledSample coupled(float s, float c, float QpsUsed, float Qpc) const {
    constexpr float h = coupledDifference;
    const float sh = s + h;
    const float ch = c + h;
    const BalanceLanes v = balancesInLanes(ctx_, terms_, {s, sh, s, s}, {c, c, ch, c}, QpsUsed, Qpc, 3);
    return CoupledSample{v.surface[0], v.canopy[0], v.surface[1], v.surface[2], v.canopy[1], v.canopy[2]};
  }

 private:
  const EvalContext& ctx_;
  const ClosureTerms& terms_;
  BalanceEvaluator evaluator_;
};

}  // namespace

SurfaceSolution solveSurfaceTempInLanes(const EvalContext& ctx, const ClosureTerms& terms, float Qps, float Qpc) {
  LaneBalances balances(ctx, terms);
  const LaneBalances::Surface surface{balances};
  const LaneBalances::Canopy canopy{balances};
  return solveSurfaceTempWith(ctx, Qps, Qpc, surface, canopy, [&](float QpsUsed, float QpcGiven) {
    return [&balances, QpsUsed, QpcGiven](float s, float c) { return balances.coupled(s, c, QpsUsed, QpcGiven); };
  });
}

}  // namespace pointsnow
