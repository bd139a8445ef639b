// Energy closures: the heat conducted into the pack by its four methods, the
// conducting layer, and how the closures assemble the flux terms.
#include "model/solve/energy_closure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/physics/canopy_radiation.hpp"
#include "model/physics/turbulence.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "tests/solve/solve_inputs.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::ClosureSetup;

// Damping depth (m) and layer conductance recomputed in double precision from
// their physical definitions, to check the single-precision routines against.
double depthOf(double kappa, double nu) { return std::sqrt(2.0 * kappa / nu); }

// Double-precision layer, compared with the routine's G (conductance, conductivity over thickness)
// and z (thickness in m).
struct LayerD {
  double G;
  double z;
};

// Layer of X damping depths below the surface, for snow of depth h over ground. Snow and ground
// resistances add in series. With h = 0.04, ks = 1, kg = 4, ds = 0.09, dg = 0.093 and X = 1, the
// snow fills 0.444 of the layer, the ground adds 0.0517 m, and G = 1 / (0.04 + 0.0129), about
// 18.9.
LayerD layerOf(double h, double ks, double kg, double ds, double dg, double X, double dDeep) {
  const double D = X * dDeep;
  // dDeep need not equal ds: the slow layer passes the ground's damping depth, so the depth that
  // counts as all snow can differ from X snow damping depths.
  if (h >= D) return {ks / D, D};
  const double n = h / ds;
  // The two clamps matter when D exceeds X * ds: snow thicker than X * ds but thinner than D then
  // counts as X * ds of snow and no ground, instead of a negative ground thickness.
  const double zs = std::min(X, n) * ds;
  const double zg = std::max(0.0, X - n) * dg;
  return {1.0 / (zs / ks + zg / kg), zs + zg};
}

struct ExpectedLayers {
  LayerD daily;
  LayerD slow;
  double limit;  // X * d_s(omega)
};

// Works from the parameters and SWE alone, never from the G1, z1, G2, z2 or refreezeLimit held in
// the context, so a comparison with those values is independent of prepareClosures.
ExpectedLayers expectedLayers(const ModelParams& mp, double SWE) {
  const double ks = mp.snowConductivity;
  const double kg = mp.soilConductivity;
  const double X = mp.dampingDepthFactor;
  const double kappaS = ks / (double(mp.snowDensity) * 2.09);
  const double kappaG = kg / (double(mp.soilDensity) * double(mp.soilSpecificHeat));
  // Water equivalent to snow depth, both in m: at a density of 400 kg/m3, 0.1 m of water is 0.25 m
  // of snow.
  const double h = SWE * 1000.0 / mp.snowDensity;
  // One cycle per day in radians per hour, 2 pi / 24.
  const double omega = 0.261799;
  const double nu2 = mp.secondFrequency;
  const double dS1 = depthOf(kappaS, omega);
  const double dG1 = depthOf(kappaG, omega);
  const double dS2 = depthOf(kappaS, nu2);
  const double dG2 = depthOf(kappaG, nu2);
  // The last argument of layerOf differs on purpose: the daily layer is all snow from X snow
  // damping depths, the slow one from X ground damping depths.
  return {layerOf(h, ks, kg, dS1, dG1, X, dS1), layerOf(h, ks, kg, dS2, dG2, X, dG2), X * dS1};
}

// Heat conducted into the pack (kJ/m2/hr) from the methods' definitions, in double.
double expectedConduction(const EvalContext& ctx, double Ts) {
  const ModelParams& mp = *ctx.mp;
  const ExpectedLayers layers = expectedLayers(mp, ctx.SWE);
  const double X = mp.dampingDepthFactor;
  // Tave is in degrees C, while Ts and TsPrev are in K.
  const double Tbar = double(ctx.Tave) + 273.15;
  // Phase in radians that the daily cycle covers in one step: 0.785 for a step of 3 hours.
  const double cycle = 0.261799 * ctx.dt;
  const double G1 = layers.daily.G;
  const double G2 = layers.slow.G;
  switch (ctx.conductionMethod) {
    case 1:
      return double(mp.snowDensity) * 2.09 * ctx.kze * (Ts - Tbar);
    case 2:
      return G1 * (Ts - Tbar);
    case 3:
      return G1 * (Ts - Tbar) + G1 * X * (Ts - ctx.recent.TsPrev) / cycle;
    // Method 4 and every number other than 1, 2 and 3 end here.
    default:
      if (ctx.Ub > 0 && ctx.refDep > 0 && ctx.refDep <= layers.limit) {
        // G1 * z1 is the layer's effective conductivity (just ks when it is all snow). Divided by
        // the front's depth it gives the conductance between the surface and the front, which is
        // at 0 C.
        return G1 * layers.daily.z * (Ts - 273.15) / ctx.refDep;
      }
      // Without a usable front three parts add up: the departure from the recent mean surface
      // temperature, the change since the previous step, and the slow drift of that mean against
      // its own average.
      return G1 * (Ts - ctx.recent.Ts24) + G1 * X * (Ts - ctx.recent.TsPrev) / cycle +
             G2 * X * (double(ctx.recent.Ts24) - ctx.recent.Tave24);
  }
}

// The tolerance is relative for large values and absolute below 1: with 2e-5, an expected 500 may
// be off by 0.01 and an expected 0.2 by 0.00002.
void expectRelativelyNear(double expected, double actual, double relative) {
  EXPECT_NEAR(expected, actual, relative * std::max(1.0, std::fabs(expected)));
}

// --- Conducting layer ---

TEST(LayerConductance, SnowReachingTheLayerDepthMakesAnAllSnowLayer) {
  // Values for which ks / D and 1 / (D / ks), the series form, differ in the last bit.
  const float ks = 0.7f;
  const float ds = 0.09f;
  const float X = 1.5f;
  const float D = X * ds;
  // The first depth equals D exactly, so the comparison with the layer depth has to include
  // equality.
  for (float h : {D, D * 2.0f, 10.0f}) {
    const LayerConductance layer = layerConductance(h, ks, 4.0f, ds, 0.1f, X, ds);
    EXPECT_SAME_FLOAT(ks / D, layer.G) << "h = " << h;
    EXPECT_SAME_FLOAT(D, layer.z) << "h = " << h;
  }
  // Just below the layer depth the layer is snow plus a sliver of ground, of
  // nearly the same conductance.
  const float below = std::nextafter(D, 0.0f);
  const LayerConductance layered = layerConductance(below, ks, 4.0f, ds, 0.1f, X, ds);
  EXPECT_NEAR(ks / D, layered.G, 1e-4f);
  EXPECT_GT(layered.z, below);
}

TEST(LayerConductance, ShallowSnowConductsInSeriesWithTheGround) {
  const float ks = 1.0f, kg = 4.0f, ds = 0.09f, dg = 0.093f, X = 1.0f;
  const float h = 0.04f;
  const LayerConductance layer = layerConductance(h, ks, kg, ds, dg, X, ds);
  // Gives a thickness of about 0.0917 m, of which 0.04 m is snow.
  const LayerD expected = layerOf(h, ks, kg, ds, dg, X, ds);
  expectRelativelyNear(expected.G, layer.G, 1e-6);
  expectRelativelyNear(expected.z, layer.z, 1e-6);
  // Snow of a ground-conducting layer thickness: thicker than the snow alone.
  EXPECT_NEAR(h + (1.0f - h / ds) * dg, layer.z, 1e-6f);
}

TEST(LayerConductance, NoSnowLeavesXDampingDepthsOfGround) {
  const float kg = 4.0f, dg = 0.093f, X = 1.7f;
  const LayerConductance layer = layerConductance(0.0f, 1.0f, kg, 0.09f, dg, X, 0.09f);
  EXPECT_SAME_FLOAT(X * dg, layer.z);
  // Compared within a few units in the last place, since a reciprocal of a resistance may round
  // differently from kg / z.
  EXPECT_FLOAT_EQ(kg / (X * dg), layer.G);
}

TEST(LayerConductance, ALayerWithoutResistanceDoesNotConduct) {
  // No snow and a ground of zero damping depth: zero thickness, zero resistance.
  const LayerConductance layer = layerConductance(0.0f, 1.0f, 4.0f, 0.09f, 0.0f, 1.0f, 0.09f);
  // A plain reciprocal of the zero resistance would be infinite and would spoil every flux built
  // from it; the conductance has to come out as zero.
  EXPECT_SAME_FLOAT(0.0f, layer.G);
  EXPECT_SAME_FLOAT(0.0f, layer.z);
}

TEST(PrepareClosures, ConductingLayersUseTheDampingDepthOfEachFrequency) {
  ClosureSetup setup;
  // Deep, shallow and no snow; the second frequency's deep layer is X ground damping depths.
  for (float SWE : {0.3f, 0.06f, 0.02f, 0.0f}) {
    setup.ctx.SWE = SWE;
    // The layers are stored in the context, so they must be prepared again after each change of
    // SWE.
    prepareClosures(setup.ctx);
    const ExpectedLayers expected = expectedLayers(setup.mp, SWE);
    expectRelativelyNear(expected.daily.G, setup.ctx.G1, 1e-5);
    expectRelativelyNear(expected.daily.z, setup.ctx.z1, 1e-5);
    expectRelativelyNear(expected.slow.G, setup.ctx.G2, 1e-5);
    expectRelativelyNear(expected.slow.z, setup.ctx.z2, 1e-5);
    expectRelativelyNear(expected.limit, setup.ctx.refreezeLimit, 1e-5);
  }
}

TEST(PrepareClosures, NoSnowConductsThroughGroundAlone) {
  ClosureSetup setup;
  setup.mp.dampingDepthFactor = 1.3f;
  setup.ctx.SWE = 0.0f;
  prepareClosures(setup.ctx);
  const float kappaG = setup.mp.soilConductivity / (setup.mp.soilDensity * setup.mp.soilSpecificHeat);
  const float dg = dampingDepth(kappaG, omegaDay);
  // With no snow the series form leaves X ground damping depths, and a factor of 1.3 shows that X
  // really enters the thickness.
  EXPECT_FLOAT_EQ(setup.mp.soilConductivity / (1.3f * dg), setup.ctx.G1);
}

// --- Conduction methods ---

struct ConductionCase {
  const char* name;
  int method;
  float Ub;      // kJ/m2
  // Depth of the refreezing front; zero means there is none.
  float refDep;  // m
  float SWE;     // m
  float Ts;      // K
};

TEST(SurfaceHeatConduction, EachMethodFollowsItsDefinition) {
  // The method 4 rows cover each way past the front formula: Ub not positive, no front, and a
  // front deeper than the limit. The last three rows use numbers that have no method of their own.
  const ConductionCase cases[] = {
      {"method 1", 1, -2000.0f, 0.0f, 0.3f, 265.0f},
      {"method 2 deep snow", 2, -2000.0f, 0.0f, 0.3f, 265.0f},
      {"method 2 shallow snow", 2, -2000.0f, 0.0f, 0.02f, 275.0f},
      {"method 3", 3, -2000.0f, 0.0f, 0.3f, 262.0f},
      {"method 3 bare ground", 3, -2000.0f, 0.0f, 0.0f, 280.0f},
      {"method 4 cold pack", 4, -2000.0f, 0.0f, 0.3f, 265.0f},
      {"method 4 wet pack, no front", 4, 500.0f, 0.0f, 0.3f, 272.0f},
      {"method 4 refreezing front", 4, 500.0f, 0.02f, 0.3f, 271.0f},
      {"method 4 front in a cold pack", 4, -10.0f, 0.02f, 0.3f, 271.0f},
      {"method 4 front below the layer", 4, 500.0f, 0.5f, 0.3f, 271.0f},
      {"method 0 is method 4", 0, -2000.0f, 0.0f, 0.3f, 265.0f},
      {"method 5 is method 4", 5, 500.0f, 0.02f, 0.3f, 271.0f},
      {"method -1 is method 4", -1, -2000.0f, 0.0f, 0.06f, 266.0f},
  };
  ClosureSetup setup;
  setup.ctx.dt = 3.0f;
  for (const ConductionCase& c : cases) {
    SCOPED_TRACE(c.name);
    setup.ctx.conductionMethod = c.method;
    setup.ctx.Ub = c.Ub;
    setup.ctx.refDep = c.refDep;
    setup.ctx.SWE = c.SWE;
    // Must follow the change of SWE, since the conduction reads the prepared layers.
    prepareClosures(setup.ctx);
    expectRelativelyNear(expectedConduction(setup.ctx, c.Ts), surfaceHeatConduction(setup.ctx, c.Ts), 2e-5);
  }
}

TEST(SurfaceHeatConduction, StorageTermsAreBitExactInTheWrittenOrder) {
  ClosureSetup setup;
  setup.mp.dampingDepthFactor = 1.7f;
  setup.ctx.dt = 6.0f;
  const float X = setup.mp.dampingDepthFactor;
  // A reference, so c sees every later change made through setup.ctx, including the newly prepared
  // layers.
  const EvalContext& c = setup.ctx;
  // G * X formed as G / (z / X) * z: for these layers it differs from G * X in the last bit.
  for (float SWE : {0.3f, 0.06f, 0.02f, 0.0f}) {
    SCOPED_TRACE(SWE);
    setup.ctx.SWE = SWE;
    prepareClosures(setup.ctx);
    // Algebraically this is just G1 * X. Float rounding depends on the order of operations, so
    // simplifying it here or in the routine would break the exact comparison.
    const float G1X = c.G1 / (c.z1 / X) * c.z1;
    const float G2X = c.G2 / (c.z2 / X) * c.z2;
    for (float Ts : {258.0f, 266.3f, 272.9f}) {
      setup.ctx.conductionMethod = 3;
      EXPECT_SAME_FLOAT(c.G1 * (Ts - (c.Tave + Tk)) + G1X * (Ts - c.recent.TsPrev) / (0.261799f * c.dt),
                        surfaceHeatConduction(c, Ts));
      setup.ctx.conductionMethod = 4;
      EXPECT_SAME_FLOAT(c.G1 * (Ts - c.recent.Ts24) + G1X * (Ts - c.recent.TsPrev) / (0.261799f * c.dt) +
                            G2X * (c.recent.Ts24 - c.recent.Tave24),
                        surfaceHeatConduction(c, Ts));
    }
  }
}

TEST(SurfaceHeatConduction, RefreezingFrontConductsToZeroCelsiusAtItsBase) {
  ClosureSetup setup;
  setup.ctx.Ub = 800.0f;
  setup.ctx.refDep = 0.03f;
  setup.ctx.conductionMethod = 4;
  prepareClosures(setup.ctx);
  // The front formula is proportional to Ts - 0 C, so the result is exactly zero, not merely
  // small.
  EXPECT_SAME_FLOAT(0.0f, surfaceHeatConduction(setup.ctx, Tk));
  // Colder surface: heat flows up out of the pack (negative into it).
  EXPECT_LT(surfaceHeatConduction(setup.ctx, Tk - 2.0f), 0.0f);

  // A front exactly at X damping depths still conducts to 0 C; one deeper does not.
  setup.ctx.refDep = setup.ctx.refreezeLimit;
  // The layers need no new preparation here, because refDep is not one of their inputs.
  EXPECT_SAME_FLOAT(0.0f, surfaceHeatConduction(setup.ctx, Tk));
  setup.ctx.refDep = std::nextafter(setup.ctx.refreezeLimit, 1.0f);
  // One float step past the limit the general formula takes over, and it does not vanish at 0 C.
  EXPECT_NE(0.0f, surfaceHeatConduction(setup.ctx, Tk));
}

TEST(SurfaceHeatConduction, MethodOneIgnoresSnowDepthAndGround) {
  ClosureSetup setup;
  setup.ctx.conductionMethod = 1;
  const float reference = surfaceHeatConduction(setup.ctx, 263.0f);
  setup.ctx.SWE = 0.01f;
  setup.mp.soilConductivity = 0.5f;
  setup.mp.soilDensity = 900.0f;
  setup.mp.soilSpecificHeat = 1.0f;
  // Prepared with the new snow and soil, so a method 1 that used the layers would now give another
  // value.
  prepareClosures(setup.ctx);
  EXPECT_SAME_FLOAT(reference, surfaceHeatConduction(setup.ctx, 263.0f));
}

// --- Closures ---

TEST(SurfaceClosure, ConductionIsSubtractedAndObservedRadiationAdded) {
  ClosureSetup setup;
  setup.conductionOnly();
  for (int method : {1, 2, 3, 4}) {
    setup.ctx.conductionMethod = method;
    for (float Ts : {250.0f, 268.0f, 273.15f}) {
      const float Qc = surfaceHeatConduction(setup.ctx, Ts);
      EXPECT_SAME_FLOAT(-Qc, evalSurfaceClosure(setup.ctx, Ts, 260.0f, 0.0f));
      setup.ctx.QnetOb = 120.0f;
      // The terms are written in the order of summation, turbulent fluxes first and observed
      // radiation last, because the comparison is exact.
      EXPECT_SAME_FLOAT(0.0f + 0.0f + 15.0f - Qc + 120.0f, evalSurfaceClosure(setup.ctx, Ts, 260.0f, 15.0f));
      // The next temperature's first check expects the conduction alone, so the observed radiation
      // has to go back to zero.
      setup.ctx.QnetOb = 0.0f;
    }
  }
}

TEST(CanopyClosure, IsZeroWhateverTheTemperaturesUnderObservedNetRadiation) {
  ClosureSetup setup;
  setup.ctx.netRadFlag = 1;
  setup.ctx.QnetOb = 200.0f;
  prepareClosures(setup.ctx);
  for (float Tc : {200.0f, 268.15f, 300.0f}) {
    for (float Ts : {250.0f, 273.15f}) {
      // Even the precipitation heat of 35 is left out.
      EXPECT_SAME_FLOAT(0.0f, evalCanopyClosure(setup.ctx, Tc, Ts, 35.0f));
    }
  }
}

TEST(SurfaceFlux, CanopyIsAtZeroCelsiusWhileItHoldsSnowAndAtAirTemperatureOtherwise) {
  struct Case {
    float SWEc;
    float expectedTc;
  };
  ClosureSetup setup;
  setup.ctx.Ta = -7.5f;
  // TaK is stored apart from Ta, so the two have to be changed together.
  setup.ctx.TaK = Tk + setup.ctx.Ta;
  // Any nonzero SWEc counts as snow, even a negative one, while negative zero compares equal to
  // zero and counts as bare.
  const Case cases[] = {{0.0f, setup.ctx.TaK}, {0.002f, Tk}, {-0.001f, Tk}, {-0.0f, setup.ctx.TaK}};
  for (const Case& c : cases) {
    setup.ctx.SWEc = c.SWEc;
    // An impossible temperature, so a call that failed to set TcUsed would show.
    float TcUsed = -12345.0f;
    evalSurfaceFlux(setup.ctx, 270.0f, TcUsed);
    EXPECT_SAME_FLOAT(c.expectedTc, TcUsed) << "SWEc = " << c.SWEc;
  }
}

TEST(SurfaceFlux, HasNoConductionAndTheFullPrecipitationHeat) {
  ClosureSetup setup;
  setup.conductionOnly();
  setup.ctx.Qps = 42.0f;
  setup.ctx.QnetOb = -30.0f;
  for (int method : {1, 2, 3, 4}) {
    setup.ctx.conductionMethod = method;
    float TcUsed = 0.0f;
    // The sum is 12 for every method; a conduction term would make it vary with the method.
    EXPECT_SAME_FLOAT(0.0f + 0.0f + 42.0f + -30.0f, evalSurfaceFlux(setup.ctx, 265.0f, TcUsed));
  }
}

// The closures hand the trial temperatures to the flux routines in degrees C
// and add up what they return.
struct ComposedTerms {
  TurbulentFluxes turbulence{};
  NetLongwave longwave{};
};

// The emissivities are arguments, so that a test can pass either the context's or the parameters'
// and tell which the code used.
ComposedTerms composeTerms(const EvalContext& ctx, float Ts, float Tc, float emisC, float emisS) {
  ComposedTerms terms;
  turbulentFluxes(ctx.SWEc, Tc - Tk, ctx.Ta, Ts - Tk, ctx.RH, ctx.V, ctx.P, *ctx.mp, *ctx.sv, ctx.fsc, svp(Ts - Tk),
                  svp(Tc - Tk), terms.turbulence);
  terms.longwave = netLongwave(Ts - Tk, Tc - Tk, Tk, ctx.fsc, emisC, emisS, sigma, *ctx.sv, ctx.Qli, *ctx.mp);
  return terms;
}

TEST(Closures, AddTheFluxTermsOfTheRadiationAndTurbulenceRoutines) {
  ClosureSetup setup;
  setup.ctx.SWEc = 0.002f;
  setup.ctx.fsc = 0.4f;
  prepareClosures(setup.ctx);
  const EvalContext& ctx = setup.ctx;

  // Repeats the shortwave steps from the same inputs, to check the net values that prepareClosures
  // stored in the context.
  const ShortwavePartition split = partitionShortwave(ctx.Qsi, ctx.ATF, setup.mp, ctx.Cf);
  const CanopyTransmission canopy = canopyShortwaveTransmission(ctx.cosZen, setup.sv, setup.mp);
  const NetShortwave shortwave =
      netShortwave(ctx.albedo, canopy.alphaB, canopy.alphaD, canopy.Taub, canopy.Taud, split.Qsib, split.Qsid);
  EXPECT_SAME_FLOAT(shortwave.Qsns, ctx.Qsns);
  EXPECT_SAME_FLOAT(shortwave.Qsnc, ctx.Qsnc);

  for (float Ts : {262.0f, 268.4f, 273.15f, 275.0f}) {
    for (float Tc : {255.0f, 266.6f, 270.5f, 273.15f, 278.0f}) {
      const ComposedTerms t = composeTerms(ctx, Ts, Tc, ctx.emisC, ctx.emisS);
      const float Qc = surfaceHeatConduction(ctx, Ts);
      // Net radiation is summed in its own brackets before it is added; flattening the sum could
      // change the last bit. The surface closure takes Ts before Tc, the canopy closure Tc before
      // Ts.
      EXPECT_SAME_FLOAT(t.turbulence.Qh + t.turbulence.Qe + 5.0f - Qc + (ctx.Qsns + t.longwave.Qlns),
                        evalSurfaceClosure(ctx, Ts, Tc, 5.0f));
      EXPECT_SAME_FLOAT(ctx.Qsnc + t.longwave.Qlnc + t.turbulence.QHc + t.turbulence.QEc + -3.0f,
                        evalCanopyClosure(ctx, Tc, Ts, -3.0f));
    }
  }
}

TEST(SurfaceFlux, TakesTheEmissivitiesFromTheParameters) {
  ClosureSetup setup;
  setup.ctx.SWEc = 0.001f;
  setup.ctx.Qps = 12.0f;
  // Emissivities in the context that differ from the parameters must not be used.
  setup.ctx.emisS = 0.5f;
  setup.ctx.emisC = 0.5f;
  prepareClosures(setup.ctx);
  // The canopy temperature is 0 C because SWEc is not zero, which is what evalSurfaceFlux assumes
  // for a snow-holding canopy.
  const ComposedTerms t = composeTerms(setup.ctx, 271.0f, Tk, setup.mp.canopyEmissivity, setup.mp.snowEmissivity);
  float TcUsed = 0.0f;
  EXPECT_SAME_FLOAT(t.turbulence.Qh + t.turbulence.Qe + 12.0f + (setup.ctx.Qsns + t.longwave.Qlns),
                    evalSurfaceFlux(setup.ctx, 271.0f, TcUsed));
}

}  // namespace
}  // namespace pointsnow
