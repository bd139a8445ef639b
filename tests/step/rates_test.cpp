// The rate routine on its own paths: precipitation heat shares, observed net
// radiation, the refreezing front, outputs a branch leaves as the set held,
// outflow and the negative-outflow stop.
#include "model/rates/rates.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/physics/precipitation_heat.hpp"
#include "model/step/step_snowpack.hpp"
#include "pointsnow/errors.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow {
namespace {

// GoogleTest builds a new fixture for each test, so changes to the inputs, parameters or rates do
// not reach other tests. Within one test they persist from one evaluation to the next.
class ComputeRates : public ::testing::Test {
 protected:
  ComputeRates() {
    in.albedo = 0.8f;
    in.dt = 1.0f;
    // The pore ratio is taken from mp once, here. A test that changes the snow density later has
    // to set in.poreRatio itself.
    in.poreRatio = poreRatio(mp);
    in.Ta = -4.0f;
    in.V = 2.0f;
    in.RH = 0.7f;
    in.Qsi = 300.0f;
    in.Qli = 850.0f;
    in.ATF = 0.6f;
    in.cosZen = 0.5f;
    in.emisC = mp.canopyEmissivity;
    in.emisS = mp.snowEmissivity;
    in.netRadFlag = 0;
    in.conductionMethod = 2;
    in.notices.time = {2005.0f, 2.0f, 1.0f, 12.0f};
    in.Inmax = 0.004f;
    in.Cf = 0.2f;
    // The inputs hold pointers to the fixture's own records, so a test can edit mp or sv after
    // construction and the next evaluation sees the change.
    in.mp = &mp;
    in.sv = &sv;
  }

  // Rain is the remainder, so Psnow must not exceed P: precipitate(0.002, 0.0005) leaves 0.0015 of
  // rain.
  void precipitate(float P, float Psnow) {
    in.P = P;
    in.Psnow = Psnow;
    in.Prain = P - Psnow;
  }

  // Neither r nor refDep is reset here. What an earlier call or the test put there is still
  // present on entry, which the tests of untouched outputs depend on.
  void evaluate(float Ub, float SWE, float SWEc) { computeRates(Ub, SWE, SWEc, in, refDep, r); }

  ModelParams mp = testing::typicalModelParams();
  SiteVars sv = testing::typicalSiteVars();
  RateInputs in{};
  float refDep = 0.0f;
  RateSet r{};
};

// With P at 0 a share formed as intercept / P would be NaN, so the zeros also show that no such
// division reaches the results.
TEST_F(ComputeRates, NoPrecipitationBringsNoHeatAndOnlyUnloads) {
  evaluate(-2000.0f, 0.3f, 0.002f);
  EXPECT_SAME_FLOAT(0.0f, r.Qpc);
  EXPECT_SAME_FLOAT(0.0f, r.Qps);
  EXPECT_SAME_FLOAT(0.0f, r.intercept);
  EXPECT_SAME_FLOAT(0.0f, r.ieff);
  EXPECT_SAME_FLOAT(mp.unloadingRate * 0.002f, r.Ur);
}

TEST_F(ComputeRates, PrecipitationHeatIsSharedByTheInterceptedFraction) {
  in.Ta = 1.5f;
  precipitate(0.002f, 0.0005f);
  // The total comes from the same helper and constants as the model, so only its division between
  // canopy and snowpack is under test.
  const float Qp = precipitationHeat(in.Prain, in.Ta, T0, in.Psnow, rhow, Hf, Cw, Ci);

  // A canopy holding snow takes the heat of what it intercepts.
  evaluate(-2000.0f, 0.3f, 0.001f);
  // With nothing intercepted the two shares would be 0 and Qp whatever the split rule, so the test
  // stops here instead of passing emptily.
  ASSERT_GT(r.intercept, 0.0f);
  EXPECT_SAME_FLOAT(r.intercept / in.P * Qp, r.Qpc);
  EXPECT_SAME_FLOAT(Qp - r.Qpc, r.Qps);

  // Into an empty canopy the intercepted share's heat is not counted anywhere.
  evaluate(-2000.0f, 0.3f, 0.0f);
  ASSERT_GT(r.intercept, 0.0f);
  EXPECT_SAME_FLOAT(0.0f, r.Qpc);
  // If a quarter of P were intercepted, the pack would get 0.75 Qp and the canopy 0, so the two no
  // longer add up to Qp.
  EXPECT_SAME_FLOAT((in.P - r.intercept) / in.P * Qp, r.Qps);
}

TEST_F(ComputeRates, ObservedNetRadiationLeavesTheRadiationTermsAsTheSetHeld) {
  in.netRadFlag = 1;
  in.QnetOb = -120.0f;
  constexpr float keep = testing::keepMarker;
  // Pointers let the loop mark the fields themselves. The list read after the evaluation has to
  // name the same ten terms.
  for (float* term : {&r.Taufb, &r.Taufd, &r.Qsib, &r.Qsid, &r.Taub, &r.Taud, &r.Qsns, &r.Qsnc, &r.Qlns, &r.Qlnc})
    *term = keep;
  evaluate(-2000.0f, 0.3f, 0.001f);
  for (const float term : {r.Taufb, r.Taufd, r.Qsib, r.Qsid, r.Taub, r.Taud, r.Qsns, r.Qsnc, r.Qlns, r.Qlnc})
    EXPECT_SAME_FLOAT(keep, term);
  EXPECT_SAME_FLOAT(-120.0f, r.NetRads);
}

TEST_F(ComputeRates, WithoutCanopyTheCanopyAirIsTheAir) {
  sv.leafAreaIndex = 0.0f;
  // The capacity does not follow from the leaf area index at this level; the step driver derives
  // it, so it is cleared by hand.
  in.Inmax = 0.0f;
  r.Rkinc = 0.0f;
  r.Tac = 99.0f;
  evaluate(-2000.0f, 0.3f, 0.0f);
  EXPECT_SAME_FLOAT(in.Ta, r.Tac);
  EXPECT_SAME_FLOAT(in.Ta, r.Tc);
  EXPECT_SAME_FLOAT(0.0f, r.Rkinc);  // not a branch output without canopy: as the set held
  EXPECT_SAME_FLOAT(0.0f, r.Qmc);
  EXPECT_SAME_FLOAT(0.0f, r.Mc);
  EXPECT_SAME_FLOAT(0.0f, r.Qsnc);
  EXPECT_SAME_FLOAT(0.0f, r.Qlnc);

  // The conductance to the canopy air keeps whatever the set held before.
  r.Rkinc = 7.0f;
  // The first evaluation cannot tell a kept 0 from a written 0; starting from 7 separates the two.
  evaluate(-2000.0f, 0.3f, 0.0f);
  EXPECT_SAME_FLOAT(7.0f, r.Rkinc);
}

TEST_F(ComputeRates, ColdPackHasNoOutflow) {
  mp.surfaceMeltWeight = 1.0f;
  evaluate(-2000.0f, 0.3f, 0.0f);
  // Dividing the energy by rhow * Hf turns it into a water depth. The surface share is the whole
  // of Melt, so any outflow term would break the equality.
  EXPECT_SAME_FLOAT((r.surfaceMeltEnergy / (rhow * Hf)) * mp.surfaceMeltWeight, r.Melt);
}

TEST_F(ComputeRates, RainOnBareGroundPassesThroughWithItsHeat) {
  in.Ta = 4.0f;
  precipitate(0.003f, 0.0f);
  evaluate(100.0f, 0.0f, 0.0f);
  // The rain leaves as liquid: it carries the latent heat plus the sensible heat from T0 to the
  // layer temperature Tave, not to the air temperature of 4.
  EXPECT_SAME_FLOAT(r.surfaceMeltEnergy * mp.surfaceMeltWeight + (rhow * in.Prain) * (Hf + (r.Tave - T0) * Cw), r.Qm);
  EXPECT_SAME_FLOAT((r.surfaceMeltEnergy / (rhow * Hf)) * mp.surfaceMeltWeight + in.Prain, r.Melt);
}

TEST_F(ComputeRates, RefreezingFrontOnlyInAWetPackWithoutPrecipitation) {
  struct Case {
    const char* what;
    float Ub, SWE, P, totRefDep;
  };
  // Each row breaks one condition and keeps the others at Ub 500, SWE 0.3, no precipitation and no
  // earlier refreezing, so a failure points to a single check.
  const Case cases[] = {
      {"frozen pack", -10.0f, 0.3f, 0.0f, 0.0f},
      {"no snow", 500.0f, 0.0f, 0.0f, 0.0f},
      {"precipitation", 500.0f, 0.3f, 0.001f, 0.0f},
      {"refrozen beyond the damping depth", 500.0f, 0.3f, 0.0f, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    precipitate(c.P, c.P);
    in.totRefDep = c.totRefDep;
    // The previous case leaves 0 here, so a nonzero depth is put back to prove that the evaluation
    // clears it.
    refDep = 0.05f;
    evaluate(c.Ub, c.SWE, 0.0f);
    EXPECT_SAME_FLOAT(0.0f, refDep);
  }
}

TEST_F(ComputeRates, NegativeOutflowStopsTheRun) {
  in.poreRatio = 0.01f;  // a snow density close to ice: smaller than the holding capacity
  testing::ConsoleCapture console(in);
  try {
    evaluate(10000.0f, 0.1f, 0.0f);
    ADD_FAILURE() << "the run was not stopped";
  } catch (const RunStopped& stop) {
    EXPECT_STREQ("negative melt outflow", stop.what());
  }
  // The capture appends the line end, so the model passes the text without one.
  EXPECT_EQ(" FMELT is NEGATIVE!\n", console.text());
}

// The refreezing front from the surface fluxes at 0 C and just below.
class RefreezeDepth : public ::testing::Test {
 protected:
  RefreezeDepth() {
    ctx.Ub = 500.0f;
    ctx.SWE = 0.3f;
    ctx.SWEc = 0.0f;
    ctx.dt = 1.0f;
    ctx.Ta = -5.0f;
    ctx.TaK = ctx.Ta + Tk;
    ctx.ea = 300.0f;
    ctx.mp = &mp;
    ctx.sv = &sv;
    ctx.netRadFlag = 1;
    ctx.QnetOb = -200.0f;
    ctx.conductionMethod = 4;
    ctx.V = 3.0f;
    ctx.RH = 0.7f;
    ctx.emisC = mp.canopyEmissivity;
    ctx.emisS = mp.snowEmissivity;
    sv.leafAreaIndex = 0.0f;
    // Runs last because it works on the context filled in above, including the leaf area index
    // reached through ctx.sv.
    prepareClosures(ctx);
  }
  ModelParams mp = testing::typicalModelParams();
  SiteVars sv = testing::typicalSiteVars();
  EvalContext ctx{};
};

TEST_F(RefreezeDepth, SurfaceLosingEnergyAdvancesTheFront) {
  const float fromNothing = refreezeDepth(ctx, 0.0f);
  EXPECT_GT(fromNothing, 0.0f);
  const float deeper = refreezeDepth(ctx, 0.05f);
  EXPECT_GT(deeper, 0.05f);
  // The same loss acting over a step three times as long must push the front deeper from the same
  // start.
  ctx.dt = 3.0f;
  EXPECT_GT(refreezeDepth(ctx, 0.0f), fromNothing);
}

TEST_F(RefreezeDepth, NoFrontWithoutAnEnergyLossOrAFluxGradient) {
  ctx.QnetOb = 2000.0f;  // the surface gains energy at 0 C
  // The starting depth of 0.05 is dropped, not kept, when there is no loss to drive the front.
  EXPECT_SAME_FLOAT(0.0f, refreezeDepth(ctx, 0.05f));
  ctx.QnetOb = -200.0f;
  ctx.V = 0.0f;  // calm: the surface flux does not change with the surface temperature
  EXPECT_SAME_FLOAT(0.0f, refreezeDepth(ctx, 0.05f));
}

}  // namespace
}  // namespace pointsnow
