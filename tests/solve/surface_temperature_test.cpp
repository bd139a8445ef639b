// Snow surface temperature solver: the coupled iteration, the pass loop with
// its canopy solves, the bisection fallbacks and the melt caps, driven by
// balances of known roots and slopes and by the real closures.
#include "model/solve/surface_temperature.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/solve/solve_inputs.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::ClosureSetup;
using testing::ConsoleCapture;
using testing::realText;
using testing::signedRoot;

// One evaluation of either balance, in the order the solver made them.
struct Call {
  bool surface;  // surface balance F(Ts, Tc); otherwise canopy balance G(Tc, Ts)
  float Ts;      // K
  float Tc;      // K
  float Qp;      // precipitation heat passed (kJ/m2/hr)
};

// Balances given as functions of (Ts, Tc), recording their evaluations.
class Balances {
 public:
  using Shape = std::function<float(float Ts, float Tc)>;
  Balances(Shape surface, Shape canopy) : surface_(std::move(surface)), canopy_(std::move(canopy)) {}

  auto surfaceClosure() const {
    return [this](float Ts, float Tc, float Qps) {
      calls_.push_back({true, Ts, Tc, Qps});
      return surface_(Ts, Tc) + Qps;
    };
  }
  auto canopyClosure() const {
    return [this](float Tc, float Ts, float Qpc) {
      calls_.push_back({false, Ts, Tc, Qpc});
      return canopy_(Ts, Tc) + Qpc;
    };
  }
  const std::vector<Call>& calls() const { return calls_; }
  std::size_t canopyCalls() const {
    std::size_t n = 0;
    for (const Call& c : calls_) n += c.surface ? 0 : 1;
    return n;
  }

 private:
  Shape surface_;
  Shape canopy_;
  mutable std::vector<Call> calls_;
};

class SurfaceSolver : public ::testing::Test {
 protected:
  ClosureSetup setup;
  EvalContext& ctx = setup.ctx;
  float TaK() const { return ctx.Ta + Tk; }

  void withoutCanopy() { setup.sv.leafAreaIndex = 0.0f; }

  SurfaceSolution solve(const Balances& b, float Qps = 0.0f, float Qpc = 0.0f) {
    return solveSurfaceTempWith(ctx, Qps, Qpc, b.surfaceClosure(), b.canopyClosure());
  }
};

// --- Without a canopy ---

TEST_F(SurfaceSolver, WithoutCanopyASinglePassSolvesTheSurfaceAlone) {
  withoutCanopy();
  ConsoleCapture console(ctx);
  const float root = TaK() - 4.2f;
  Balances b([&](float Ts, float) { return 25.0f * (root - Ts); }, [](float, float) { return 0.0f; });
  const SurfaceSolution sol = solve(b);
  EXPECT_EQ(1, sol.passes);
  EXPECT_EQ(0u, b.canopyCalls());
  for (const Call& c : b.calls()) EXPECT_SAME_FLOAT(TaK(), c.Tc) << "the air temperature stands in for the canopy";
  EXPECT_NEAR(root - Tk, sol.Ts, 0.005f);
  EXPECT_SAME_FLOAT(ctx.Ta, sol.Tc);
  EXPECT_SAME_FLOAT(0.0f, sol.surfaceMeltEnergy);
  EXPECT_SAME_FLOAT(0.0f, sol.canopyMeltEnergy);
  EXPECT_EQ("", console.text());
}

TEST_F(SurfaceSolver, SnowCapsTheSurfaceAtZeroCelsiusAndReportsTheSurplus) {
  withoutCanopy();
  ctx.Ta = 4.0f;
  ctx.SWE = 0.2f;
  const float root = Tk + 2.5f;
  Balances b([&](float Ts, float) { return 25.0f * (root - Ts); }, [](float, float) { return 0.0f; });
  const SurfaceSolution sol = solve(b);
  EXPECT_SAME_FLOAT(0.0f, sol.Ts);
  EXPECT_SAME_FLOAT(25.0f * (root - Tk), sol.surfaceMeltEnergy);
  const Call& last = b.calls().back();
  EXPECT_SAME_FLOAT(Tk, last.Ts);
  EXPECT_SAME_FLOAT(TaK(), last.Tc);
}

TEST_F(SurfaceSolver, BareGroundMayBeAboveZeroCelsius) {
  withoutCanopy();
  ctx.Ta = 4.0f;
  ctx.SWE = 0.0f;
  const float root = Tk + 2.5f;
  Balances b([&](float Ts, float) { return 25.0f * (root - Ts); }, [](float, float) { return 0.0f; });
  const SurfaceSolution sol = solve(b);
  EXPECT_NEAR(2.5f, sol.Ts, 0.005f);
  EXPECT_SAME_FLOAT(0.0f, sol.surfaceMeltEnergy);
}

TEST_F(SurfaceSolver, PrecipitationHeatReachesBareGroundOnlyAsALoss) {
  struct Case {
    float SWE;
    float Qps;
    float seen;
  };
  const Case cases[] = {{0.0f, 9.0f, 0.0f}, {0.0f, -9.0f, -9.0f}, {0.1f, 9.0f, 9.0f}, {0.1f, -9.0f, -9.0f}};
  for (const Case& c : cases) {
    ctx.SWE = c.SWE;
    Balances b([&](float Ts, float Tc) { return 25.0f * (TaK() - 3.0f - Ts) + 0.5f * (Tc - TaK()); },
               [&](float Ts, float Tc) { return 8.0f * (TaK() + 1.0f - Tc) + 0.3f * (Ts - TaK()); });
    solve(b, c.Qps, 0.0f);
    for (const Call& call : b.calls()) {
      if (call.surface) {
        EXPECT_SAME_FLOAT(c.seen, call.Qp) << "SWE " << c.SWE << " Qps " << c.Qps;
      }
    }
  }
}

TEST_F(SurfaceSolver, WideBracketWritesItsNoticeAndReport) {
  withoutCanopy();
  ctx.SWE = 0.0f;
  ConsoleCapture console(ctx);
  const float root = TaK() + 40.0f;  // outside the narrow bracket; Newton oscillates about it
  Balances b([&](float Ts, float) { return 5.0f * signedRoot(root - Ts); }, [](float, float) { return 0.0f; });
  const SurfaceSolution sol = solve(b);
  const float T = sol.Ts + Tk;
  EXPECT_NEAR(root, T, 250.0f / 32768.0f + 1e-4f);
  // Evaluations: the iteration's 40, two brackets, 15 halvings, the report.
  EXPECT_EQ(40u + 4u + 15u + 1u, b.calls().size());
  const float reported = b.calls().back().Ts;
  const std::string expected =
      " Bisection surface temperature solution with large range\n"
      " Date:  2005 12 7\n"
      " Time:  13\n"
      " Model element:  1\n"
      " This is not a critical problem unless it happens frequently\n"
      " and solution below appears incorrect\n"
      " Surface temperature:  " +
      realText(reported) + "  K\n Energy closure:  " + realText(5.0f * signedRoot(root - reported)) +
      "\n Iterations:  15\n";
  EXPECT_EQ(expected, console.text());
}

TEST_F(SurfaceSolver, IterateBelowTheGuardIsAbandonedEvenWhenItIsTheRoot) {
  // Newton lands on a root 60 K below the air in one step, under the 50 K guard.
  withoutCanopy();
  ConsoleCapture console(ctx);
  const float root = TaK() - 60.0f;
  Balances b([&](float Ts, float) { return 25.0f * (root - Ts); }, [](float, float) { return 0.0f; });
  const SurfaceSolution sol = solve(b);
  EXPECT_EQ(2u + 4u + 15u + 1u, b.calls().size());
  EXPECT_NEAR(root - Tk, sol.Ts, 250.0f / 32768.0f);
  EXPECT_NE(std::string::npos, console.text().find("Bisection surface temperature solution with large range"));
}

TEST_F(SurfaceSolver, NoSignChangeAssumes273KInEveryPass) {
  // A surface balance that never changes sign; a canopy balance independent of
  // the surface: the coupled iteration gives up and three passes run.
  ctx.SWE = 0.2f;
  ConsoleCapture console(ctx);
  Balances b([](float, float) { return 1.0f; }, [&](float, float Tc) { return 8.0f * (TaK() + 1.0f - Tc); });
  const SurfaceSolution sol = solve(b);
  EXPECT_EQ(3, sol.passes);
  EXPECT_SAME_FLOAT(0.0f, sol.Ts);
  EXPECT_SAME_FLOAT(0.0f, sol.surfaceMeltEnergy);
  const std::string notice =
      " Bisection surface temperature solution failed with large range\n"
      " Date:  2005 12 7\n"
      " Time:  13\n"
      " Model element:  1\n"
      " A surface temperature of 273 K assumed\n";
  EXPECT_EQ(notice + notice + notice, console.text());
}

// --- Coupled iteration ---

// Linear balances with a common root (sRoot, cRoot) in K.
Balances linearPair(float sRoot, float cRoot) {
  return Balances([=](float Ts, float Tc) { return 20.0f * (sRoot - Ts) + 2.0f * (Tc - cRoot); },
                  [=](float Ts, float Tc) { return 6.0f * (cRoot - Tc) + 1.5f * (Ts - sRoot); });
}

TEST_F(SurfaceSolver, ConvergedCoupledIterationBelowFreezingEndsTheSolve) {
  ctx.SWE = 0.2f;
  ctx.SWEc = 0.001f;
  ConsoleCapture console(ctx);
  const float sRoot = TaK() - 3.0f, cRoot = TaK() + 1.5f;
  const Balances b = linearPair(sRoot, cRoot);
  const SurfaceSolution sol = solve(b, 0.0f, 0.0f);
  EXPECT_EQ(0, sol.passes);
  EXPECT_NEAR(sRoot - Tk, sol.Ts, 0.001f);
  EXPECT_NEAR(cRoot - Tk, sol.Tc, 0.001f);
  EXPECT_SAME_FLOAT(0.0f, sol.surfaceMeltEnergy);
  EXPECT_SAME_FLOAT(0.0f, sol.canopyMeltEnergy);
  // Six evaluations per iteration in the written order, nothing else.
  const std::vector<Call>& calls = b.calls();
  ASSERT_EQ(0u, calls.size() % 6u);
  for (std::size_t i = 0; i < calls.size(); i += 6) {
    const float s = calls[i].Ts, c = calls[i].Tc;
    EXPECT_TRUE(calls[i].surface && !calls[i + 1].surface && calls[i + 2].surface && calls[i + 3].surface &&
                !calls[i + 4].surface && !calls[i + 5].surface);
    EXPECT_SAME_FLOAT(s, calls[i + 1].Ts);
    EXPECT_SAME_FLOAT(s + 0.01f, calls[i + 2].Ts);
    EXPECT_SAME_FLOAT(c + 0.01f, calls[i + 3].Tc);
    EXPECT_SAME_FLOAT(s + 0.01f, calls[i + 4].Ts);
    EXPECT_SAME_FLOAT(c + 0.01f, calls[i + 5].Tc);
  }
  EXPECT_SAME_FLOAT(TaK(), calls[0].Ts);
  EXPECT_SAME_FLOAT(TaK(), calls[0].Tc);
  EXPECT_EQ("", console.text());
}

TEST_F(SurfaceSolver, CoupledIterationPassesTheCanopyHeatUnlimited) {
  ctx.SWEc = 0.0f;  // the canopy solver would limit a gain to 0
  const Balances b = linearPair(TaK() - 3.0f, TaK() - 1.0f);
  const SurfaceSolution sol = solve(b, 0.0f, 6.0f);
  EXPECT_EQ(0, sol.passes);
  for (const Call& c : b.calls()) {
    if (!c.surface) {
      EXPECT_SAME_FLOAT(6.0f, c.Qp);
    }
  }
}

TEST_F(SurfaceSolver, CoupledStepsAreLimitedToFiveKelvin) {
  ctx.SWE = 0.0f;
  const Balances b = linearPair(TaK() - 13.0f, TaK() + 1.0f);
  solve(b);
  const std::vector<Call>& calls = b.calls();
  ASSERT_GE(calls.size(), 12u);
  EXPECT_NEAR(TaK() - 5.0f, calls[6].Ts, 1e-4f);  // the first step was cut to -5 K
}

TEST_F(SurfaceSolver, CoupledSolutionAboveFreezingWithSnowRestartsFromZeroCelsius) {
  ctx.Ta = 2.0f;
  ctx.SWE = 0.2f;
  ctx.SWEc = 0.0f;
  const float sRoot = Tk + 1.5f, cRoot = Tk + 2.5f;
  const Balances b = linearPair(sRoot, cRoot);
  const SurfaceSolution sol = solve(b, 0.0f, 3.0f);
  EXPECT_GE(sol.passes, 2);
  EXPECT_SAME_FLOAT(0.0f, sol.Ts);
  EXPECT_GT(sol.surfaceMeltEnergy, 0.0f);
  // The first canopy solve (its limited heat is 0) sees the surface at 0 C.
  const std::vector<Call>& calls = b.calls();
  std::size_t first = 0;
  while (first < calls.size() && (calls[first].surface || calls[first].Qp != 0.0f)) ++first;
  ASSERT_LT(first, calls.size());
  EXPECT_SAME_FLOAT(Tk, calls[first].Ts);
  // The melt energy is the surface balance at 0 C against the final canopy iterate.
  EXPECT_SAME_FLOAT(Tk, calls.back().Ts);
  EXPECT_SAME_FLOAT(calls.back().Qp + 20.0f * (sRoot - Tk) + 2.0f * (calls.back().Tc - cRoot), sol.surfaceMeltEnergy);
}

TEST_F(SurfaceSolver, CoupledSolutionAboveFreezingInASnowyCanopyRestartsTheCanopyFromZeroCelsius) {
  ctx.Ta = 1.0f;
  ctx.SWE = 0.0f;
  ctx.SWEc = 0.002f;
  ctx.fsc = 0.4f;
  const float sRoot = Tk + 0.5f, cRoot = Tk + 3.0f;
  const Balances b = linearPair(sRoot, cRoot);
  const SurfaceSolution sol = solve(b);
  EXPECT_GE(sol.passes, 2);
  bool restartedAtZero = false;
  for (const Call& c : b.calls()) restartedAtZero = restartedAtZero || (!c.surface && c.Tc == Tk);
  EXPECT_TRUE(restartedAtZero);
  EXPECT_GT(sol.canopyMeltEnergy, 0.0f);
  // Reported canopy temperature: blended toward 0 C on the snow-covered fraction.
  EXPECT_NEAR((1.0f - 0.4f) * (cRoot - Tk), sol.Tc, 0.06f);
  EXPECT_NEAR(sRoot - Tk, sol.Ts, 0.05f);
}

TEST_F(SurfaceSolver, SurfaceMeltingTakesPrecedenceOverCanopyMelting) {
  ctx.Ta = 2.0f;
  ctx.SWE = 0.2f;
  ctx.SWEc = 0.002f;
  const Balances b = linearPair(Tk + 1.5f, Tk + 2.5f);
  solve(b);
  // The pass loop starts with the surface at 0 C and the canopy at the coupled solution.
  const std::vector<Call>& calls = b.calls();
  std::size_t coupled = 0;
  while (coupled + 6 <= calls.size() && calls[coupled].surface && !calls[coupled + 1].surface &&
         calls[coupled + 2].surface)
    coupled += 6;
  ASSERT_LT(coupled, calls.size());
  EXPECT_FALSE(calls[coupled].surface);
  EXPECT_SAME_FLOAT(Tk, calls[coupled].Ts);
  EXPECT_NE(Tk, calls[coupled].Tc);
}

TEST_F(SurfaceSolver, DegenerateCoupledIterationGivesUpAtTheAirTemperature) {
  // A flat canopy balance: both products of the coupled iteration are 0.
  ctx.SWE = 0.2f;
  const float sRoot = TaK() - 2.0f;
  Balances b([=](float Ts, float Tc) { return 20.0f * (sRoot - Ts) + 0.5f * (Tc - Tk); },
             [](float, float) { return 0.0f; });
  const SurfaceSolution sol = solve(b);
  // One coupled iteration, then the pass loop from (TaK, TaK).
  const std::vector<Call>& calls = b.calls();
  ASSERT_GT(calls.size(), 7u);
  EXPECT_FALSE(calls[6].surface);
  EXPECT_SAME_FLOAT(TaK(), calls[6].Tc);
  EXPECT_SAME_FLOAT(TaK(), calls[6].Ts);
  // The canopy solver lands on the same temperature every pass: three passes.
  EXPECT_EQ(3, sol.passes);
  const float TcK = TaK() - 20.0f + 30.0f / 512.0f;
  EXPECT_NEAR(TcK - Tk, sol.Tc, 1e-4f);
  EXPECT_NEAR(sRoot + 0.5f * (TcK - Tk) / 20.0f - Tk, sol.Ts, 0.005f);
}

TEST_F(SurfaceSolver, TwentyCoupledIterationsWithoutConvergenceGiveUp) {
  // Newton oscillates on a square-root surface balance.
  ctx.SWE = 0.2f;
  const float sRoot = TaK() - 2.0f, cRoot = TaK() + 1.0f;
  Balances b([=](float Ts, float Tc) { return 20.0f * signedRoot(sRoot - Ts) + 0.5f * (Tc - cRoot); },
             [=](float Ts, float Tc) { return 6.0f * (cRoot - Tc) + 0.2f * (Ts - sRoot); });
  const SurfaceSolution sol = solve(b);
  const std::vector<Call>& calls = b.calls();
  ASSERT_GT(calls.size(), 121u);
  EXPECT_FALSE(calls[120].surface);
  EXPECT_SAME_FLOAT(TaK(), calls[120].Tc);
  EXPECT_SAME_FLOAT(TaK(), calls[120].Ts);
  EXPECT_GE(sol.passes, 2);
}

TEST_F(SurfaceSolver, SingularCoupledSystemGivesUp) {
  // Products nonzero, determinant exactly zero: the pass loop starts from the air temperature.
  ctx.SWE = 0.0f;
  ctx.SWEc = 0.0f;
  Balances b([](float Ts, float Tc) { return (Tc - Ts) + 0.5f; }, [](float Ts, float Tc) { return (Ts - Tc) + 1.0f; });
  const SurfaceSolution sol = solve(b);
  const std::vector<Call>& calls = b.calls();
  ASSERT_GT(calls.size(), 7u);
  EXPECT_FALSE(calls[6].surface);
  EXPECT_SAME_FLOAT(TaK(), calls[6].Ts);
  EXPECT_SAME_FLOAT(TaK(), calls[6].Tc);
  // Alternating solves drift by 1.5 K a pass: the pass limit ends the loop.
  EXPECT_EQ(11, sol.passes);
  EXPECT_NEAR(TaK() + 11 * 1.5f - Tk, sol.Ts, 0.1f);
  for (const Call& c : calls) EXPECT_TRUE(std::isfinite(c.Ts) && std::isfinite(c.Tc));
}

// --- Pass loop ---

// Balances whose coupled solution melts the surface, so that the pass loop
// restarts at 0 C from the coupled canopy temperature; cRootShift is how far
// the canopy root moves per kelvin of surface temperature.
Balances meltingSurface(float cRootShift) {
  const float sRoot = Tk + 1.5f, cRoot = Tk + 2.5f;
  return Balances([=](float Ts, float Tc) { return 20.0f * (sRoot - Ts) + 2.0f * (Tc - cRoot); },
                  [=](float Ts, float Tc) { return 6.0f * (cRoot - Tc) + 6.0f * cRootShift * (Ts - sRoot); });
}

TEST_F(SurfaceSolver, CanopyThatDoesNotMoveInTheFirstPassEndsAfterTwoPasses) {
  ctx.Ta = 2.0f;
  ctx.SWE = 0.2f;
  const SurfaceSolution sol = solve(meltingSurface(0.0f));
  EXPECT_EQ(2, sol.passes);
  EXPECT_SAME_FLOAT(0.0f, sol.Ts);
}

TEST_F(SurfaceSolver, PassLoopStopsOnePassAfterTheCanopySettles) {
  // The surface held at 0 C moves the canopy root by 0.375 K, in the first pass only.
  ctx.Ta = 2.0f;
  ctx.SWE = 0.2f;
  const SurfaceSolution sol = solve(meltingSurface(0.25f));
  EXPECT_EQ(3, sol.passes);
  EXPECT_NEAR(2.5f - 0.375f, sol.Tc, 0.05f);
}

// --- Real closures ---

TEST_F(SurfaceSolver, ObservedNetRadiationWithACanopy) {
  // Calm air: the surface balance is precipitation heat, observed radiation and
  // conduction; the canopy balance is 0 everywhere.
  ctx.V = 0.0f;
  ctx.netRadFlag = 1;
  ctx.QnetOb = -40.0f;
  ctx.conductionMethod = 2;
  ctx.SWE = 0.3f;
  prepareClosures(ctx);
  ConsoleCapture console(ctx);
  const SurfaceSolution sol = solveSurfaceTemp(ctx, 6.0f, 2.0f);
  EXPECT_EQ(3, sol.passes);
  EXPECT_NEAR(TaK() - 20.0f + 30.0f / 512.0f - Tk, sol.Tc, 1e-4f);
  EXPECT_SAME_FLOAT(0.0f, sol.canopyMeltEnergy);
  // Closed where conduction carries off the heat: Ts = Tbar + (QnetOb + Qps) / G1.
  EXPECT_NEAR(ctx.Tave + (-40.0f + 6.0f) / ctx.G1, sol.Ts, 0.01f);
  EXPECT_EQ("", console.text());
}

TEST_F(SurfaceSolver, RealClosuresCloseBothBalancesUnderACanopy) {
  ConsoleCapture console(ctx);
  const SurfaceSolution sol = solveSurfaceTemp(ctx, 0.0f, 0.0f);
  const float Ts = sol.Ts + Tk, Tc = sol.Tc + Tk;
  const float surfaceSlope =
      evalSurfaceClosure(ctx, Ts - 0.5f, Tc, 0.0f) - evalSurfaceClosure(ctx, Ts + 0.5f, Tc, 0.0f);
  const float canopySlope = evalCanopyClosure(ctx, Tc - 0.5f, Ts, 0.0f) - evalCanopyClosure(ctx, Tc + 0.5f, Ts, 0.0f);
  ASSERT_GT(surfaceSlope, 0.0f);
  ASSERT_GT(canopySlope, 0.0f);
  EXPECT_LT(std::fabs(evalSurfaceClosure(ctx, Ts, Tc, 0.0f)), 0.05f * surfaceSlope);
  EXPECT_LT(std::fabs(evalCanopyClosure(ctx, Tc, Ts, 0.0f)), 0.1f * canopySlope);
  EXPECT_LT(sol.Ts, 0.0f);
  EXPECT_EQ("", console.text());
}

TEST_F(SurfaceSolver, RealClosuresWithoutCanopyRunOnePass) {
  setup.sv.leafAreaIndex = 0.0f;
  prepareClosures(ctx);
  const SurfaceSolution sol = solveSurfaceTemp(ctx, 0.0f, 0.0f);
  EXPECT_EQ(1, sol.passes);
  EXPECT_SAME_FLOAT(ctx.Ta, sol.Tc);
  EXPECT_SAME_FLOAT(0.0f, sol.canopyMeltEnergy);
  const float Ts = sol.Ts + Tk;
  const float slope = evalSurfaceClosure(ctx, Ts - 0.5f, TaK(), 0.0f) - evalSurfaceClosure(ctx, Ts + 0.5f, TaK(), 0.0f);
  ASSERT_GT(slope, 0.0f);
  EXPECT_LT(std::fabs(evalSurfaceClosure(ctx, Ts, TaK(), 0.0f)), 0.05f * slope);
}

TEST_F(SurfaceSolver, RealClosuresCapAMeltingSurface) {
  ctx.Ta = 8.0f;
  ctx.TaK = Tk + ctx.Ta;
  ctx.Qsi = 2500.0f;
  ctx.Ub = 300.0f;
  ctx.Tave = 0.0f;
  ctx.recent = RecentTemps{273.15f, 273.15f, 273.0f, 273.0f};
  prepareClosures(ctx);
  const SurfaceSolution sol = solveSurfaceTemp(ctx, 0.0f, 0.0f);
  EXPECT_SAME_FLOAT(0.0f, sol.Ts);
  EXPECT_GT(sol.surfaceMeltEnergy, 0.0f);
}

}  // namespace
}  // namespace pointsnow
