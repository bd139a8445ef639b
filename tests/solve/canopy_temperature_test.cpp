// Canopy temperature solver, driven by balances of known roots and slopes and
// by the real canopy closure.
#include "model/solve/canopy_temperature.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// A canopy balance of given shape, recording every evaluation.
struct Call {
  float Tc;
  float Ts;
  float Qpc;
};

class RecordingBalance {
 public:
  explicit RecordingBalance(float (*shape)(float x), float root, float slope = 10.0f)
      : shape_(shape), root_(root), slope_(slope) {}
  float operator()(float Tc, float Ts, float Qpc) const {
    calls_.push_back({Tc, Ts, Qpc});
    return slope_ * shape_(root_ - Tc) + Qpc;
  }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  float (*shape_)(float);
  float root_;
  float slope_;
  mutable std::vector<Call> calls_;
};

float linear(float x) { return x; }
// Newton's method overshoots ever further on an arctangent started away from its root.
float arctangent(float x) { return std::atan(x); }
float zero(float) { return 0.0f; }
float surplus(float) { return 1.0f; }

class CanopySolver : public ::testing::Test {
 protected:
  ClosureSetup setup;
  EvalContext& ctx = setup.ctx;
  float TaK() const { return ctx.Ta + Tk; }

  // Solves from the start Tc (K) with the surface at 265 K.
  float solve(const RecordingBalance& balance, float& Tc, float Qpc = 0.0f) {
    return solveCanopyTempWith(Tc, 265.0f, ctx, Qpc, meltEnergy, balance);
  }
  float meltEnergy = -12345.0f;
};

TEST_F(CanopySolver, NewtonIterationFindsTheRoot) {
  ConsoleCapture console(ctx);
  const float root = TaK() + 3.7f;
  RecordingBalance balance(linear, root);
  float Tc = TaK();
  const float t = solve(balance, Tc);
  EXPECT_NEAR(root, Tc, 0.05f);
  EXPECT_SAME_FLOAT(Tc - Tk, t);
  EXPECT_SAME_FLOAT(0.0f, meltEnergy);
  EXPECT_LE(balance.calls().size(), 6u);  // a linear balance needs two or three steps, no bisection
  for (const Call& call : balance.calls()) EXPECT_SAME_FLOAT(265.0f, call.Ts);
  EXPECT_EQ("", console.text());
}

TEST_F(CanopySolver, PrecipitationHeatReachesABareCanopyOnlyAsALoss) {
  struct Case {
    float SWEc;
    float Qpc;
    float seen;
  };
  const Case cases[] = {{0.0f, 7.0f, 0.0f}, {0.0f, -7.0f, -7.0f}, {0.001f, 7.0f, 7.0f}, {0.001f, -7.0f, -7.0f}};
  for (const Case& c : cases) {
    ctx.SWEc = c.SWEc;
    RecordingBalance balance(linear, TaK() + 1.0f);
    float Tc = TaK();
    solve(balance, Tc, c.Qpc);
    for (const Call& call : balance.calls()) EXPECT_SAME_FLOAT(c.seen, call.Qpc) << "SWEc " << c.SWEc;
  }
}

TEST_F(CanopySolver, SnowCoveredFractionIsHeldAtZeroCelsiusAboveFreezing) {
  ctx.Ta = 3.0f;
  ctx.SWEc = 0.002f;
  const float root = Tk + 4.0f;
  for (float fsc : {0.0f, 0.35f, 1.0f}) {
    ctx.fsc = fsc;
    RecordingBalance balance(linear, root);
    float Tc = TaK();
    const float t = solve(balance, Tc);
    // The in/out temperature keeps the unblended solution.
    EXPECT_NEAR(root, Tc, 0.05f);
    EXPECT_SAME_FLOAT((1.0f - fsc) * Tc - Tk + Tk * fsc, t) << "fsc " << fsc;
    EXPECT_NEAR((1.0f - fsc) * (Tc - Tk), t, 1e-4f);
    // The surplus at 0 C melts the canopy snow.
    EXPECT_SAME_FLOAT(balance(Tk, 265.0f, 0.0f), meltEnergy);
  }
  EXPECT_SAME_FLOAT(0.0f, [&] {
    ctx.fsc = 1.0f;
    RecordingBalance balance(linear, root);
    float Tc = TaK();
    return solve(balance, Tc);
  }());
}

TEST_F(CanopySolver, NoBlendingWithoutCanopySnow) {
  ctx.Ta = 3.0f;
  ctx.SWEc = 0.0f;
  ctx.fsc = 0.5f;
  RecordingBalance balance(linear, Tk + 4.0f);
  float Tc = TaK();
  const float t = solve(balance, Tc);
  EXPECT_SAME_FLOAT(Tc - Tk, t);
  EXPECT_SAME_FLOAT(0.0f, meltEnergy);
}

TEST_F(CanopySolver, IterateBelowTheGuardFallsBackToTheNarrowBracket) {
  ConsoleCapture console(ctx);
  const float root = TaK() + 1.0f;
  RecordingBalance balance(arctangent, root, 1.0f);
  float Tc = root + 3.0f;  // far enough from the root for Newton to diverge
  solve(balance, Tc);
  // Iterations until one falls below TaK - 20, two bracket ends, 9 halvings.
  const std::size_t calls = balance.calls().size();
  EXPECT_LT(calls, 40u + 2u + 9u);
  EXPECT_EQ(0u, (calls - 11u) % 2u);
  EXPECT_NEAR(root, Tc, 30.0f / 512.0f);
  EXPECT_EQ("", console.text());
}

TEST_F(CanopySolver, IterateBelowTheGuardIsAbandonedEvenWhenItIsTheRoot) {
  // Newton lands on a root 25 K below the air in one step; the guard sends the
  // solve to bisection, whose narrow bracket misses the root.
  ConsoleCapture console(ctx);
  const float root = TaK() - 25.0f;
  RecordingBalance balance(linear, root);
  float Tc = TaK();
  solve(balance, Tc);
  EXPECT_EQ(2u + 2u + 2u + 12u + 1u, balance.calls().size());
  EXPECT_NEAR(root, Tc, 250.0f / 4096.0f);
  EXPECT_NE(std::string::npos, console.text().find("Bisection canopy temperature solution with large range"));
}

TEST_F(CanopySolver, TwentyIterationsWithoutConvergenceFallBackToTheNarrowBracket) {
  ConsoleCapture console(ctx);
  const float root = TaK() + 2.0f;
  RecordingBalance balance(signedRoot, root);
  float Tc = root + 5.0f;
  solve(balance, Tc);
  EXPECT_EQ(40u + 2u + 9u, balance.calls().size());
  EXPECT_NEAR(root, Tc, 30.0f / 512.0f);
  EXPECT_EQ("", console.text());
}

TEST_F(CanopySolver, WideBracketWritesItsNoticeAndReport) {
  ConsoleCapture console(ctx);
  const float root = TaK() + 60.0f;  // outside the narrow bracket
  RecordingBalance balance(signedRoot, root);
  float Tc = root + 5.0f;
  solve(balance, Tc);
  EXPECT_EQ(40u + 2u + 2u + 12u + 1u, balance.calls().size());
  EXPECT_NEAR(root, Tc, 250.0f / 4096.0f);
  const std::string expected =
      " Bisection canopy temperature solution with large range\n"
      " Date:  2005 12 7\n"
      " Time:  13\n"
      " Model element:  1\n"
      " This is not a critical problem unless it happens frequently\n"
      " and solution below appears incorrect\n"
      " Surface temperature:  " +
      realText(Tc) + "  K\n Energy closure:  " + realText(balance(Tc, 265.0f, 0.0f)) + "\n Iterations:  12\n";
  EXPECT_EQ(expected, console.text());
}

TEST_F(CanopySolver, NoSignChangeAssumes273K) {
  ctx.SWEc = 0.003f;  // no blending and no melt at exactly 0 C
  ctx.fsc = 0.5f;
  ConsoleCapture console(ctx);
  RecordingBalance balance(surplus, 0.0f);
  float Tc = TaK();
  const float t = solve(balance, Tc);
  EXPECT_SAME_FLOAT(273.15f, Tc);
  EXPECT_SAME_FLOAT(0.0f, t);
  EXPECT_SAME_FLOAT(0.0f, meltEnergy);
  EXPECT_EQ(
      " Bisection canopy temperature solution failed with large range\n"
      " Date:  2005 12 7\n"
      " Time:  13\n"
      " Model element:  1\n"
      " A canopy temperature of 273 K assumed\n",
      console.text());
}

TEST_F(CanopySolver, FlatBalanceEndsAtTheLowerEndOfTheNarrowBracket) {
  // The 0/0 Newton step is not a number: no convergence, no guard; every halving moves the upper end.
  for (float start : {TaK(), 240.0f, 300.0f}) {
    ConsoleCapture console(ctx);
    RecordingBalance balance(zero, 0.0f);
    float Tc = start;
    const float t = solve(balance, Tc);
    EXPECT_EQ(2u + 2u + 9u, balance.calls().size());
    EXPECT_NEAR(TaK() - 20.0f + 30.0f / 512.0f, Tc, 1e-4f);
    EXPECT_SAME_FLOAT(Tc - Tk, t);
    EXPECT_EQ("", console.text());
  }
}

TEST_F(CanopySolver, RealClosureUnderObservedNetRadiation) {
  ctx.netRadFlag = 1;
  ctx.QnetOb = 150.0f;
  prepareClosures(ctx);
  ConsoleCapture console(ctx);
  float Tc = 280.0f;
  const float t = solveCanopyTemp(Tc, 265.0f, ctx, 4.0f, meltEnergy);
  EXPECT_NEAR(TaK() - 20.0f + 30.0f / 512.0f, Tc, 1e-4f);
  EXPECT_SAME_FLOAT(Tc - Tk, t);
  EXPECT_SAME_FLOAT(0.0f, meltEnergy);
  EXPECT_EQ("", console.text());
}

TEST_F(CanopySolver, RealClosureClosesTheCanopyBalance) {
  ctx.SWEc = 0.001f;
  ctx.fsc = 0.3f;
  prepareClosures(ctx);
  ConsoleCapture console(ctx);
  float Tc = TaK();
  const float t = solveCanopyTemp(Tc, 266.0f, ctx, 0.0f, meltEnergy);
  // Converged within 0.05 K: the residual is small next to its change over 1 K.
  const float residual = evalCanopyClosure(ctx, Tc, 266.0f, 0.0f);
  const float slope = evalCanopyClosure(ctx, Tc - 0.5f, 266.0f, 0.0f) - evalCanopyClosure(ctx, Tc + 0.5f, 266.0f, 0.0f);
  EXPECT_GT(slope, 0.0f) << "the canopy balance falls as the canopy warms";
  EXPECT_LT(std::fabs(residual), 0.1f * slope);
  EXPECT_SAME_FLOAT(Tc - Tk, t);  // a cold canopy is not blended
  EXPECT_EQ("", console.text());
}

}  // namespace
}  // namespace pointsnow
