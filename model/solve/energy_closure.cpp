// Energy balance residuals of the snow surface and the canopy. The only physics
// of their own is the heat conducted from the surface into the pack; every
// other term comes from the radiation, turbulence and vapour-pressure routines,
// evaluated afresh at the temperatures tried.
#include "model/solve/energy_closure.hpp"

#include <algorithm>
#include <cmath>

#include "model/common/constants.hpp"
#include "model/physics/canopy_radiation.hpp"
#include "model/physics/turbulence.hpp"
#include "model/physics/vapour_pressure.hpp"

namespace pointsnow {

namespace {

// The temperature-dependent terms of both balances at surface Ts and canopy Tc (K).
struct FluxTerms {
  float Qh = 0.0f;    // sensible heat to the snow (kJ/m2/hr)
  float Qe = 0.0f;    // latent heat to the snow (kJ/m2/hr)
  float QHc = 0.0f;   // sensible heat to the canopy (kJ/m2/hr)
  float QEc = 0.0f;   // latent heat to the canopy (kJ/m2/hr)
  float Qlns = 0.0f;  // net longwave of the snow (kJ/m2/hr), computed radiation only
  float Qlnc = 0.0f;  // net longwave of the canopy (kJ/m2/hr), computed radiation only
};

FluxTerms fluxTermsAt(const EvalContext& ctx, float Ts, float Tc, float emisC, float emisS) {
  const float TsC = Ts - Tk;  // surface temperature (C)
  const float TcC = Tc - Tk;  // canopy temperature (C)
  // Saturation over water at or above 0 C, over ice below.
  const float esTs = svp(TsC);  // (Pa)
  const float esTc = svp(TcC);  // (Pa)

  // Scratch: the conductances, winds and canopy air values of a trial are not kept.
  TurbulentFluxes turbulence{};
  turbulentFluxes(ctx.SWEc, TcC, ctx.Ta, TsC, ctx.RH, ctx.V, ctx.P, *ctx.mp, *ctx.sv, ctx.fsc, esTs, esTc, turbulence);

  FluxTerms terms;
  terms.Qh = turbulence.Qh;
  terms.Qe = turbulence.Qe;
  terms.QHc = turbulence.QHc;
  terms.QEc = turbulence.QEc;
  if (ctx.netRadFlag == 0) {
    const NetLongwave longwave = netLongwave(TsC, TcC, Tk, ctx.fsc, emisC, emisS, sigma, *ctx.sv, ctx.Qli, *ctx.mp);
    terms.Qlns = longwave.Qlns;
    terms.Qlnc = longwave.Qlnc;
  }
  return terms;
}

// Net radiation at the snow: observed, or the computed shortwave and longwave.
float surfaceNetRadiation(const EvalContext& ctx, const FluxTerms& terms) {
  return ctx.netRadFlag != 0 ? ctx.QnetOb : ctx.Qsns + terms.Qlns;
}

}  // namespace

float dampingDepth(float kappa, float nu) { return std::sqrt(2.0f * kappa / nu); }

LayerConductance layerConductance(float h, float ks, float kg, float ds, float dg, float X, float dDeep) {
  const float D = X * dDeep;  // depth of the layer in deep snow (m)
  if (h >= D) return {ks / D, D};

  // Shallow snow: the snow and, below it, enough ground to make up X damping depths.
  const float n = h / ds;                       // snow depth in snow damping depths (-)
  const float zs = std::min(X, n) * ds;         // snow part of the layer (m)
  const float zg = std::max(0.0f, X - n) * dg;  // ground part of the layer (m)
  const float R = zs / ks + zg / kg;            // resistance of the two in series (m2 K hr/kJ)
  const float G = R == 0.0f ? 0.0f : 1.0f / R;  // a layer without resistance is taken as not conducting
  return {G, zs + zg};
}

void prepareClosures(EvalContext& ctx) {
  const ModelParams& mp = *ctx.mp;
  const SiteVars& sv = *ctx.sv;

  // Shortwave absorbed by snow and canopy does not depend on the temperatures.
  ctx.Qsns = 0.0f;
  ctx.Qsnc = 0.0f;
  if (ctx.netRadFlag == 0) {
    const ShortwavePartition split = partitionShortwave(ctx.Qsi, ctx.ATF, mp, ctx.Cf);
    const CanopyTransmission canopy = canopyShortwaveTransmission(ctx.cosZen, sv, mp);
    const NetShortwave absorbed =
        netShortwave(ctx.albedo, canopy.alphaB, canopy.alphaD, canopy.Taub, canopy.Taud, split.Qsib, split.Qsid);
    ctx.Qsns = absorbed.Qsns;
    ctx.Qsnc = absorbed.Qsnc;
  }

  // The conducting layer below the surface.
  const float rhos = mp.snowDensity;                                 // snow density (kg/m3)
  const float ks = mp.snowConductivity;                              // snow conductivity (kJ/m/K/hr)
  const float kg = mp.soilConductivity;                              // ground conductivity (kJ/m/K/hr)
  const float X = mp.dampingDepthFactor;                             // layer depth in damping depths (-)
  const float nu2 = mp.secondFrequency;                              // second angular frequency (1/hr)
  const float h = ctx.SWE * rhow / rhos;                             // snow depth (m)
  const float kappaS = ks / (rhos * Ci);                             // snow thermal diffusivity (m2/hr)
  const float kappaG = kg / (mp.soilDensity * mp.soilSpecificHeat);  // ground thermal diffusivity (m2/hr)

  // Daily cycle: the deep-snow layer is X snow damping depths.
  const float dS1 = dampingDepth(kappaS, omegaDay);  // (m)
  const float dG1 = dampingDepth(kappaG, omegaDay);  // (m)
  const LayerConductance daily = layerConductance(h, ks, kg, dS1, dG1, X, dS1);
  ctx.G1 = daily.G;
  ctx.z1 = daily.z;
  ctx.refreezeLimit = X * dS1;

  // Second frequency: the deep-snow layer is X ground damping depths.
  const float dS2 = dampingDepth(kappaS, nu2);  // (m)
  const float dG2 = dampingDepth(kappaG, nu2);  // (m)
  const LayerConductance slow = layerConductance(h, ks, kg, dS2, dG2, X, dG2);
  ctx.G2 = slow.G;
  ctx.z2 = slow.z;
}

float surfaceHeatConduction(const EvalContext& ctx, float Ts) {
  const ModelParams& mp = *ctx.mp;
  const float X = mp.dampingDepthFactor;      // layer depth in damping depths (-)
  const float Tbar = ctx.Tave + Tk;           // average temperature of snow and soil layer (K)
  const float TsPrev = ctx.recent.TsPrev;     // previous step's surface temperature (K)
  const float Ts24 = ctx.recent.Ts24;         // mean surface temperature of the last day (K)
  const float Tave24 = ctx.recent.Tave24;     // mean average temperature of the last day (K)
  const float cycleTime = omegaDay * ctx.dt;  // step as a phase of the daily cycle (rad)

  // G * X, the layer's conductivity per damping depth, is formed as G / (z / X) * z.
  switch (ctx.conductionMethod) {
    case 1:  // the pack's heat capacity over the scaled damping depth
      return mp.snowDensity * Ci * ctx.kze * (Ts - Tbar);
    case 2:  // conduction to the pack's average temperature
      return ctx.G1 * (Ts - Tbar);
    case 3:  // plus the heat stored by the change of surface temperature over the step
      return ctx.G1 * (Ts - Tbar) + ctx.G1 / (ctx.z1 / X) * ctx.z1 * (Ts - TsPrev) / cycleTime;
    default:
      // A refrozen layer in a wet pack conducts from the surface to 0 C at its base.
      if (ctx.Ub > 0.0f && ctx.refDep > 0.0f && ctx.refDep <= ctx.refreezeLimit) {
        return ctx.G1 * ctx.z1 * (Ts - Tk) / ctx.refDep;
      }
      // Daily wave about the last day's mean, its change over the step, and the
      // slower wave between the last day's surface and pack means.
      return ctx.G1 * (Ts - Ts24) + ctx.G1 / (ctx.z1 / X) * ctx.z1 * (Ts - TsPrev) / cycleTime +
             ctx.G2 / (ctx.z2 / X) * ctx.z2 * (Ts24 - Tave24);
  }
}

float evalSurfaceClosure(const EvalContext& ctx, float Ts, float Tc, float QpsUsed) {
  const FluxTerms terms = fluxTermsAt(ctx, Ts, Tc, ctx.emisC, ctx.emisS);
  const float Qc = surfaceHeatConduction(ctx, Ts);   // heat conducted into the pack (kJ/m2/hr)
  const float Rn = surfaceNetRadiation(ctx, terms);  // net radiation at the snow (kJ/m2/hr)
  return terms.Qh + terms.Qe + QpsUsed - Qc + Rn;
}

float evalCanopyClosure(const EvalContext& ctx, float Tc, float Ts, float QpcUsed) {
  // Observed net radiation says nothing about the canopy: its balance is not solved.
  if (ctx.netRadFlag != 0) return 0.0f;
  const FluxTerms terms = fluxTermsAt(ctx, Ts, Tc, ctx.emisC, ctx.emisS);
  return ctx.Qsnc + terms.Qlnc + terms.QHc + terms.QEc + QpcUsed;
}

float evalSurfaceFlux(const EvalContext& ctx, float TsGiven, float& TcUsed) {
  // Snow in the canopy holds it at 0 C; a canopy without snow is taken at the air temperature.
  TcUsed = ctx.SWEc != 0.0f ? Tk : ctx.TaK;
  const FluxTerms terms = fluxTermsAt(ctx, TsGiven, TcUsed, ctx.mp->canopyEmissivity, ctx.mp->snowEmissivity);
  const float Rn = surfaceNetRadiation(ctx, terms);
  return terms.Qh + terms.Qe + ctx.Qps + Rn;
}

}  // namespace pointsnow
