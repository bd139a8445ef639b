// The predictor-corrector integration, driven with prescribed rates so that
// every path (convergence, the pass limit, the melt recomputation, emptied
// canopy and ground snow) can be forced.
#include "model/step/predictor_corrector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/common/constants.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

struct State {
  float Ub;
  float W;
  float Wc;
};

// Rate evaluations that hand out prescribed sets in turn (the last one
// repeating), recording where they were evaluated and the set as the
// integration left it before each evaluation.
class ScriptedRates {
 public:
  explicit ScriptedRates(std::vector<RateSet> sets) : sets_(std::move(sets)) {}

  void operator()(float Ub, float W, float Wc, float& /*refDep*/, RateSet& set) {
    states.push_back({Ub, W, Wc});
    incoming.push_back(set);
    const std::size_t n = states.size() - 1;
    set = sets_[n < sets_.size() ? n : sets_.size() - 1];
  }

  std::vector<State> states;      // state of each evaluation
  std::vector<RateSet> incoming;  // the set as it stood before each evaluation

 private:
  std::vector<RateSet> sets_;
};

RateInputs inputs(float dt, float Prain, float Psnow) {
  RateInputs in{};
  in.dt = dt;
  in.P = Prain + Psnow;
  in.Prain = Prain;
  in.Psnow = Psnow;
  return in;
}

struct Outcome {
  State end;
  RateSet rates;
  float Smelt = 0.0f;
  int evaluations = 0;
};

Outcome integrate(State start, const RateInputs& in, ScriptedRates& script, bool conserveMass = false) {
  Outcome out{start, RateSet{}, 0.0f, 0};
  float refDep = 0.0f;
  ModelOptions options;
  options.conserveMass = conserveMass;
  out.evaluations = predictCorrectWith(
      out.end.Ub, out.end.W, out.end.Wc, in, refDep, out.rates, out.Smelt, options,
      [&script](float U, float W, float Wc, float& depth, RateSet& set) { script(U, W, Wc, depth, set); });
  return out;
}

// A steady, modest set: the state changes little over a step.
RateSet steadySet() {
  RateSet s;
  s.Ts = -2.0f;
  s.Tc = -1.0f;
  s.NetRads = 50.0f;
  s.Qe = -10.0f;
  s.E = 0.00001f;
  s.Melt = 0.001f;
  s.Qm = 333.5f;
  s.Q = 100.0f;
  s.dMdt = -0.001f;
  s.Ec = 0.00002f;
  s.Mc = 0.0f;
  s.intercept = 0.0002f;
  s.Ur = 0.0001f;
  s.FMc = 0.00008f;
  s.surfaceMeltEnergy = 66.7f;
  return s;
}

TEST(PredictCorrect, SteadyRatesConvergeAtTheFirstCorrector) {
  ScriptedRates script({steadySet()});
  const Outcome out = integrate({1000.0f, 0.5f, 0.01f}, inputs(2.0f, 0.0f, 0.0f), script);

  EXPECT_EQ(2, out.evaluations);
  ASSERT_EQ(2u, script.states.size());
  // Set 1 is evaluated at the predicted state.
  EXPECT_SAME_FLOAT(1000.0f + 2.0f * 100.0f, script.states[1].Ub);
  EXPECT_SAME_FLOAT(0.5f + 2.0f * -0.001f, script.states[1].W);
  EXPECT_SAME_FLOAT(0.01f + 2.0f * 0.00008f, script.states[1].Wc);
  // With equal rates the trapezoidal corrector lands on the predictor.
  EXPECT_SAME_FLOAT(1200.0f, out.end.Ub);
  EXPECT_FLOAT_EQ(0.498f, out.end.W);
  EXPECT_FLOAT_EQ(0.01016f, out.end.Wc);
  // Means of equal values are the values.
  EXPECT_SAME_FLOAT(100.0f, out.rates.Q);
  EXPECT_SAME_FLOAT(0.001f, out.rates.Melt);
  EXPECT_SAME_FLOAT(-2.0f, out.rates.Ts);
  EXPECT_SAME_FLOAT(-1.0f, out.rates.Tc);
  EXPECT_SAME_FLOAT(0.00008f, out.rates.FMc);
  EXPECT_SAME_FLOAT(66.7f / (Hf * rhow), out.Smelt);
}

// The energy tolerance is inclusive: a change of exactly 2000 kJ/m2 converges.
TEST(PredictCorrect, EnergyToleranceIsInclusive) {
  struct Case {
    float Qk;
    int evaluations;
  };
  for (const Case c : {Case{2000.0f, 2}, Case{2000.5f, 3}, Case{-2000.0f, 2}, Case{-2001.0f, 3}}) {
    SCOPED_TRACE(c.Qk);
    RateSet first = steadySet();
    first.Q = 0.0f;
    RateSet later = first;
    later.Q = c.Qk;
    RateSet settled = later;  // from the second corrector on nothing changes
    ScriptedRates script({first, later, settled});
    const Outcome out = integrate({1000.0f, 0.5f, 0.0f}, inputs(2.0f, 0.0f, 0.0f), script);
    EXPECT_EQ(c.evaluations, out.evaluations);
  }
}

// Rates that swing between passes: six evaluations, then, on a melting pack,
// melt from the energy balance over the step.
std::vector<RateSet> swingingSets(float W0scale) {
  RateSet first = steadySet();
  first.Q = 0.0f;
  first.Qm = 500.0f;
  first.E = 0.0001f;
  std::vector<RateSet> sets{first};
  for (int k = 1; k <= 5; ++k) {
    RateSet s = first;
    s.Q = (k % 2 == 1 ? 5000.0f : -5000.0f) * W0scale;
    s.Qm = 700.0f;
    s.E = 0.0003f;
    s.Melt = 0.002f;
    s.Ts = -0.5f * static_cast<float>(k);
    sets.push_back(s);
  }
  return sets;
}

TEST(PredictCorrect, NeverConvergingStepRecomputesTheMeltOfAMeltingPack) {
  ScriptedRates script(swingingSets(1.0f));
  const float dt = 1.0f;
  const float Prain = 0.001f;
  const float Psnow = 0.0005f;
  const State start{1000.0f, 0.5f, 0.0f};
  const Outcome out = integrate(start, inputs(dt, Prain, Psnow), script);

  EXPECT_EQ(6, out.evaluations);
  ASSERT_EQ(6u, script.states.size());
  // Each further pass is evaluated at the state of the pass before.
  for (std::size_t n = 2; n < 6; ++n) {
    const float Qk = n % 2 == 0 ? 5000.0f : -5000.0f;  // rate of the set that produced this state
    EXPECT_SAME_FLOAT(start.Ub + dt / 2.0f * (0.0f + Qk), script.states[n].Ub);
  }

  // The melt, its energy and Q come from the energy balance, not from means.
  const float Ein = dt / 2.0f * (0.0f + 500.0f + 5000.0f + 700.0f);
  const float Eavg = (0.0001f + 0.0003f) / 2.0f;
  EXPECT_SAME_FLOAT(Hf * rhow * out.rates.Melt, out.rates.Qm);
  EXPECT_SAME_FLOAT(Ein / dt - out.rates.Qm, out.rates.Q);
  EXPECT_SAME_FLOAT(start.Ub + Ein - dt * out.rates.Qm, out.end.Ub);
  EXPECT_GT(out.rates.Melt, 0.0f);
  // Water balance of the pack, and the ratio of mass to energy content kept from the start.
  EXPECT_NEAR(start.W + dt * ((Prain + Psnow) - Eavg) - dt * out.rates.Melt, out.end.W, 1e-6f);
  EXPECT_NEAR(start.W / start.Ub, out.end.W / out.end.Ub, 1e-8f);
  // Sublimation and temperatures are still means of the first and last sets.
  EXPECT_SAME_FLOAT(Eavg, out.rates.E);
  EXPECT_SAME_FLOAT((-2.0f + -2.5f) / 2.0f, out.rates.Ts);
}

TEST(PredictCorrect, PassLimitWithEnergyForTheWholePackMeltsItAll) {
  ScriptedRates script(swingingSets(100.0f));  // Ein far above the latent heat of 0.001 m
  const float dt = 1.0f;
  const float Prain = 0.001f;
  const float Psnow = 0.0005f;
  const State start{1000.0f, 0.002f, 0.0f};
  const Outcome out = integrate(start, inputs(dt, Prain, Psnow), script);

  EXPECT_EQ(6, out.evaluations);
  const float Eavg = (0.0001f + 0.0003f) / 2.0f;
  EXPECT_SAME_FLOAT(0.0f, out.end.W);
  EXPECT_SAME_FLOAT(Prain + Psnow + start.W / dt - Eavg, out.rates.Melt);
  EXPECT_SAME_FLOAT(Hf * rhow * out.rates.Melt, out.rates.Qm);
}

TEST(PredictCorrect, PassLimitOnAColdPackKeepsTheMeans) {
  ScriptedRates script(swingingSets(1.0f));
  const Outcome out = integrate({-5000.0f, 0.5f, 0.0f}, inputs(1.0f, 0.0f, 0.0f), script);

  EXPECT_EQ(6, out.evaluations);
  EXPECT_SAME_FLOAT((0.002f + 0.001f) / 2.0f, out.rates.Melt);
  EXPECT_SAME_FLOAT((700.0f + 500.0f) / 2.0f, out.rates.Qm);
  EXPECT_SAME_FLOAT((5000.0f + 0.0f) / 2.0f, out.rates.Q);
  EXPECT_SAME_FLOAT(-5000.0f + 1.0f / 2.0f * (0.0f + 5000.0f), out.end.Ub);
}

TEST(PredictCorrect, CanopyThatWouldEmptyEndsAtExactlyZero) {
  struct Case {
    const char* what;
    float intercept, Ec, Ur, Mc;  // (m/hr)
  };
  const Case cases[] = {
      {"unloading too large", 0.001f, 0.0005f, 0.0155f, 0.005f},
      {"sublimation too large", 0.0f, 0.05f, 0.0f, 0.0f},
      {"melt too large", 0.0005f, 0.001f, 0.002f, 0.03f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RateSet s = steadySet();
    s.intercept = c.intercept;
    s.Ec = c.Ec;
    s.Ur = c.Ur;
    s.Mc = c.Mc;
    s.FMc = ((c.intercept - c.Ec) - c.Ur) - c.Mc;
    ScriptedRates script({s});
    const float dt = 1.0f;
    const float Wc0 = 0.01f;
    const Outcome out = integrate({1000.0f, 0.5f, Wc0}, inputs(dt, 0.0f, 0.0f), script);

    EXPECT_SAME_FLOAT(0.0f, script.states[1].Wc);  // predicted canopy snow
    EXPECT_SAME_FLOAT(0.0f, out.end.Wc);
    // The canopy loses exactly its load over the step, and its budget still closes.
    EXPECT_SAME_FLOAT(-Wc0 / dt, out.rates.FMc);
    EXPECT_NEAR(out.rates.intercept, out.rates.FMc + out.rates.Ur + out.rates.Ec + out.rates.Mc, 1e-9f);
    EXPECT_GE(out.rates.Ur, 0.0f);
    EXPECT_GE(out.rates.Ec, 0.0f);
    // The ground-snow rate follows the rebalanced canopy terms.
    const RateSet& s0 = script.incoming[1];  // set 0 as the predictor left it
    EXPECT_SAME_FLOAT(0.0f + 0.0f - s0.E - s0.Melt - s0.intercept + s0.Ur + s0.Mc, s0.dMdt);
  }
}

TEST(PredictCorrect, GroundSnowThatWouldEmptyEndsAtExactlyZero) {
  RateSet s = steadySet();
  s.dMdt = -0.05f;
  s.E = 0.0001f;
  s.Melt = 0.05f;
  ScriptedRates script({s});
  const float dt = 1.0f;
  const float W0 = 0.01f;
  const Outcome out = integrate({1000.0f, W0, 0.0f}, inputs(dt, 0.0f, 0.0f), script);

  EXPECT_EQ(2, out.evaluations);
  EXPECT_SAME_FLOAT(0.0f, script.states[1].W);
  EXPECT_SAME_FLOAT(0.0f, out.end.W);
  // The predictor's rate empties the pack over the step; the corrector's mean rate does too.
  EXPECT_SAME_FLOAT(-W0 / dt, script.incoming[1].dMdt);
  EXPECT_FLOAT_EQ(-W0 / dt, (script.incoming[1].dMdt + out.rates.dMdt) / 2.0f);
  // What leaves is melt and sublimation, with the energy rate rebalanced.
  EXPECT_FLOAT_EQ(W0 / dt, out.rates.Melt + out.rates.E);
  EXPECT_SAME_FLOAT(-script.incoming[1].E * rhow * lambdaS, script.incoming[1].Qe);
}

TEST(PredictCorrect, SublimationBeyondTheAvailableWaterIsCut) {
  RateSet s = steadySet();
  s.dMdt = -0.06f;
  s.E = 0.05f;
  s.Melt = 0.01f;
  ScriptedRates script({s});
  const float W0 = 0.01f;
  const Outcome out = integrate({1000.0f, W0, 0.0f}, inputs(1.0f, 0.0f, 0.0f), script);

  EXPECT_SAME_FLOAT(0.0f, out.end.W);
  EXPECT_SAME_FLOAT(0.0f, out.rates.Melt);
  EXPECT_SAME_FLOAT(0.0f, out.rates.Qm);
  EXPECT_SAME_FLOAT(W0, script.incoming[1].E);  // all the pack sublimates
  EXPECT_FLOAT_EQ(W0, out.rates.E);
}

TEST(PredictCorrect, NotANumberCountsAsConvergedAndIsNotClamped) {
  RateSet first = steadySet();
  RateSet broken = first;
  broken.Q = std::numeric_limits<float>::quiet_NaN();
  broken.dMdt = std::numeric_limits<float>::quiet_NaN();
  ScriptedRates script({first, broken});
  const Outcome out = integrate({1000.0f, 0.5f, 0.0f}, inputs(1.0f, 0.0f, 0.0f), script);

  EXPECT_EQ(2, out.evaluations);
  EXPECT_TRUE(std::isnan(out.end.W));
  EXPECT_TRUE(std::isnan(out.end.Ub));
}

// Rates of a pack that empties in a step, with or without a canopy above it.
std::vector<RateSet> emptyingSets(bool canopy) {
  RateSet first = steadySet();
  first.dMdt = -0.05f;
  first.E = 0.0004f;
  first.Melt = 0.05f;
  first.Q = 0.0f;
  first.intercept = canopy ? 0.002f : 0.0f;
  first.Ur = canopy ? 0.001f : 0.0f;
  first.Mc = canopy ? 0.0005f : 0.0f;
  first.Ec = 0.0f;
  first.FMc = ((first.intercept - first.Ec) - first.Ur) - first.Mc;
  RateSet second = first;
  second.Q = 8000.0f;  // forces a second corrector pass
  second.intercept = canopy ? 0.003f : 0.0f;
  second.Ur = canopy ? 0.0004f : 0.0f;
  second.Mc = canopy ? 0.0002f : 0.0f;
  second.FMc = ((second.intercept - second.Ec) - second.Ur) - second.Mc;
  return {first, second, second};
}

TEST(PredictCorrect, ConservedMassWithoutCanopyIsTheClassicStep) {
  ScriptedRates classic(emptyingSets(false));
  ScriptedRates conserving(emptyingSets(false));
  const RateInputs in = inputs(1.0f, 0.002f, 0.001f);
  const Outcome a = integrate({1000.0f, 0.01f, 0.0f}, in, classic, false);
  const Outcome b = integrate({1000.0f, 0.01f, 0.0f}, in, conserving, true);

  EXPECT_EQ(a.evaluations, b.evaluations);
  EXPECT_SAME_FLOAT(a.end.Ub, b.end.Ub);
  EXPECT_SAME_FLOAT(a.end.W, b.end.W);
  EXPECT_SAME_FLOAT(a.rates.E, b.rates.E);
  EXPECT_SAME_FLOAT(a.rates.Melt, b.rates.Melt);
  EXPECT_SAME_FLOAT(a.rates.Qm, b.rates.Qm);
  EXPECT_SAME_FLOAT(a.rates.Q, b.rates.Q);
  EXPECT_SAME_FLOAT(a.rates.Qe, b.rates.Qe);
  EXPECT_SAME_FLOAT(a.rates.dMdt, b.rates.dMdt);
}

// The clamp of a set as the integration must apply it with the rain term Pr.
RateSet clamped(RateSet s, float W0, float dt, float offset, float factor, float Psnow, float Pr) {
  clampSnowMass({0.0f, W0, dt, offset, factor}, Psnow, Pr, s);
  return s;
}

TEST(PredictCorrect, ConservedMassClampUsesTheRainReachingTheGround) {
  const std::vector<RateSet> sets = emptyingSets(true);
  const float dt = 1.0f;
  const float W0 = 0.01f;
  const float Prain = 0.002f;
  const float Psnow = 0.001f;
  ScriptedRates script(sets);
  integrate({1000.0f, W0, 0.0f}, inputs(dt, Prain, Psnow), script, true);
  ASSERT_GE(script.incoming.size(), 3u);

  // Predictor: set 0's own interception, unloading and canopy melt.
  const float Pr0 = ((Prain - sets[0].intercept) + sets[0].Ur) + sets[0].Mc;
  const RateSet expected0 = clamped(sets[0], W0, dt, 0.0f, 1.0f, Psnow, Pr0);
  EXPECT_SAME_FLOAT(expected0.E, script.incoming[1].E);
  EXPECT_SAME_FLOAT(expected0.Melt, script.incoming[1].Melt);
  EXPECT_SAME_FLOAT(expected0.Q, script.incoming[1].Q);
  EXPECT_NE(clamped(sets[0], W0, dt, 0.0f, 1.0f, Psnow, Prain).Melt, expected0.Melt);

  // First corrector: set 1's own terms, before they are averaged with set 0's.
  const float Pr1 = ((Prain - sets[1].intercept) + sets[1].Ur) + sets[1].Mc;
  const RateSet expected1 = clamped(sets[1], W0, dt, expected0.dMdt, 2.0f, Psnow, Pr1);
  EXPECT_SAME_FLOAT(expected1.E, script.incoming[2].E);
  EXPECT_SAME_FLOAT(expected1.Melt, script.incoming[2].Melt);
  EXPECT_SAME_FLOAT(expected1.Qe, script.incoming[2].Qe);
  EXPECT_SAME_FLOAT((sets[1].intercept + sets[0].intercept) / 2.0f, script.incoming[2].intercept);
}

TEST(PredictCorrect, ConservedMassMeltRecomputationUsesTheMeanGroundRain) {
  std::vector<RateSet> sets = swingingSets(100.0f);
  for (std::size_t k = 0; k < sets.size(); ++k) {
    sets[k].intercept = 0.002f + 0.0001f * static_cast<float>(k);
    sets[k].Ur = 0.001f;
    sets[k].Mc = 0.0002f;
    sets[k].Ec = 0.0f;
    sets[k].FMc = ((sets[k].intercept - sets[k].Ec) - sets[k].Ur) - sets[k].Mc;
  }
  ScriptedRates script(sets);
  const float dt = 1.0f;
  const float Prain = 0.003f;
  const float Psnow = 0.0005f;
  const State start{1000.0f, 0.002f, 0.05f};
  const Outcome out = integrate(start, inputs(dt, Prain, Psnow), script, true);

  EXPECT_EQ(6, out.evaluations);
  EXPECT_SAME_FLOAT(0.0f, out.end.W);
  // The reported canopy terms are the step means the ground rain is formed from.
  const float Pr = ((Prain - out.rates.intercept) + out.rates.Ur) + out.rates.Mc;
  const float Eavg = (0.0001f + 0.0003f) / 2.0f;
  EXPECT_SAME_FLOAT(((Pr + Psnow) + start.W / dt) - Eavg, out.rates.Melt);
}

TEST(ClampSnowMass, EmptiesThePackAndRebalancesTheEnergyRate) {
  struct Case {
    const char* what;
    float W0, dt, offset, factor, Psnow, Prain, E;  // inputs
    float dMdt, Melt, Eout, Qm, Qe, Q;              // results
  };
  // Old Q = 1000, Qm = 500, Qe = -200; values chosen exact in binary.
  const Case cases[] = {
      {"predictor", 0.5f, 2.0f, 0.0f, 1.0f, 0.125f, 0.0625f, 0.0625f,  //
       -0.25f, 0.375f, 0.0625f, 125062.5f, -177125.0f, -300487.5f},
      {"corrector", 0.5f, 2.0f, -0.125f, 2.0f, 0.125f, 0.0625f, 0.0625f,  //
       -0.375f, 0.5f, 0.0625f, 166750.0f, -177125.0f, -342175.0f},
      {"sublimation cut to the available water", 0.5f, 2.0f, 0.0f, 1.0f, 0.125f, 0.0625f, 1.0f,  //
       -0.25f, 0.0f, 0.4375f, 0.0f, -1239875.0f, -1238175.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RateSet rates;
    rates.dMdt = 7.0f;  // replaced
    rates.E = c.E;
    rates.Q = 1000.0f;
    rates.Qm = 500.0f;
    rates.Melt = 3.0f;  // replaced
    rates.Qe = -200.0f;
    clampSnowMass({0.0f, c.W0, c.dt, c.offset, c.factor}, c.Psnow, c.Prain, rates);
    EXPECT_SAME_FLOAT(c.dMdt, rates.dMdt);
    EXPECT_SAME_FLOAT(c.Melt, rates.Melt);
    EXPECT_SAME_FLOAT(c.Eout, rates.E);
    EXPECT_SAME_FLOAT(c.Qm, rates.Qm);
    EXPECT_SAME_FLOAT(c.Qe, rates.Qe);
    EXPECT_SAME_FLOAT(c.Q, rates.Q);
  }
}

}  // namespace
}  // namespace pointsnow
