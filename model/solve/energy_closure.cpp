// Energy balance residuals of the snow surface and the canopy. The only physics
// of their own is the heat conducted from the surface into the pack; every
// other term comes from the radiation, turbulence and vapour-pressure routines,
// evaluated afresh at the temperatures tried.
#include "model/solve/energy_closure.hpp"

#include <algorithm>
#include <bit>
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

FluxTerms fluxTermsAt(const EvalContext& ctx, const TurbulentExchange& turbulence, const LongwaveExchange& longwave,
                      const SurfaceTerms& surface, const CanopyTerms& canopy) {
  // Scratch: the conductances, winds and canopy air values of a trial are not kept.
  TurbulentFluxes fluxes{};
  turbulentFluxesWith(turbulence, surface.conductances, canopy.TcC, surface.TsC, surface.esTs, canopy.esTc, fluxes);

  FluxTerms terms;
  terms.Qh = fluxes.Qh;
  terms.Qe = fluxes.Qe;
  terms.QHc = fluxes.QHc;
  terms.QEc = fluxes.QEc;
  if (ctx.netRadFlag == 0) {
    const NetLongwave net = netLongwaveAt(longwave, surface.TsC, canopy.TcC);
    terms.Qlns = net.Qlns;
    terms.Qlnc = net.Qlnc;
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
    const CanopyTransmission canopy = ctx.site != nullptr ? canopyShortwaveTransmission(ctx.cosZen, ctx.site->optics)
                                                          : canopyShortwaveTransmission(ctx.cosZen, sv, mp);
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

ConductionTerms conductionTerms(const EvalContext& ctx) {
  const ModelParams& mp = *ctx.mp;
  const float X = mp.dampingDepthFactor;  // layer depth in damping depths (-)
  ConductionTerms t{};
  t.method = ctx.conductionMethod;
  t.Tbar = ctx.Tave + Tk;
  t.capacityRate = mp.snowDensity * Ci * ctx.kze;
  t.G1 = ctx.G1;
  // G * X, the layer's conductivity per damping depth, is formed as G / (z / X) * z.
  t.storage = ctx.G1 / (ctx.z1 / X) * ctx.z1;
  t.cycleTime = omegaDay * ctx.dt;
  t.TsPrev = ctx.recent.TsPrev;
  t.Ts24 = ctx.recent.Ts24;
  t.slowWave = ctx.G2 / (ctx.z2 / X) * ctx.z2 * (ctx.recent.Ts24 - ctx.recent.Tave24);
  t.refreezing = ctx.Ub > 0.0f && ctx.refDep > 0.0f && ctx.refDep <= ctx.refreezeLimit;
  t.refrozenConductance = ctx.G1 * ctx.z1;
  t.refDep = ctx.refDep;
  return t;
}

float heatConductionAt(const ConductionTerms& t, float Ts) {
  switch (t.method) {
    case 1:  // the pack's heat capacity over the scaled damping depth
      return t.capacityRate * (Ts - t.Tbar);
    case 2:  // conduction to the pack's average temperature
      return t.G1 * (Ts - t.Tbar);
    case 3:  // plus the heat stored by the change of surface temperature over the step
      return t.G1 * (Ts - t.Tbar) + t.storage * (Ts - t.TsPrev) / t.cycleTime;
    default:
      // A refrozen layer in a wet pack conducts from the surface to 0 C at its base.
      if (t.refreezing) return t.refrozenConductance * (Ts - Tk) / t.refDep;
      // Daily wave about the last day's mean, its change over the step, and the
      // slower wave between the last day's surface and pack means.
      return t.G1 * (Ts - t.Ts24) + t.storage * (Ts - t.TsPrev) / t.cycleTime + t.slowWave;
  }
}

float surfaceHeatConduction(const EvalContext& ctx, float Ts) { return heatConductionAt(conductionTerms(ctx), Ts); }

ClosureTerms closureTerms(const EvalContext& ctx) {
  const ModelParams& mp = *ctx.mp;
  const SiteVars& sv = *ctx.sv;
  const SiteConstants site = ctx.site != nullptr ? *ctx.site : siteConstants(mp, sv);
  ClosureTerms t{};
  // The air's vapour pressure, always over water (Pa), the same for every trial.
  const float ea = svpWater(ctx.Ta) * ctx.RH;
  t.turbulence = turbulentExchange(site.wind, ctx.SWEc, ctx.Ta, ea, ctx.V, ctx.P, sv.airPressure, ctx.fsc);
  const bool canopy = site.optics.canopy;
  t.longwave = longwaveExchange(canopy, site.optics.tauD, Tk, ctx.fsc, ctx.emisC, ctx.emisS, sigma, ctx.Qli);
  t.fluxLongwave =
      longwaveExchange(canopy, site.optics.tauD, Tk, ctx.fsc, mp.canopyEmissivity, mp.snowEmissivity, sigma, ctx.Qli);
  t.conduction = conductionTerms(ctx);
  return t;
}

SurfaceTerms surfaceTermsAt(const ClosureTerms& t, float Ts) {
  SurfaceTerms surface{};
  surface.TsC = Ts - Tk;
  // Saturation over water at or above 0 C, over ice below; calm air exchanges no vapour.
  if (!t.turbulence.calm) surface.esTs = svp(surface.TsC);
  conductancesAt(t.turbulence, surface.TsC, surface.conductances);
  surface.Qc = heatConductionAt(t.conduction, Ts);
  return surface;
}

CanopyTerms canopyTermsAt(const ClosureTerms& t, float Tc) {
  CanopyTerms canopy{};
  canopy.TcC = Tc - Tk;
  // Without a canopy profile the canopy's vapour pressure is not needed.
  if (!t.turbulence.calm && t.turbulence.profile.canopy) canopy.esTc = svp(canopy.TcC);
  return canopy;
}

namespace {

float surfaceResidual(const EvalContext& ctx, const FluxTerms& terms, const SurfaceTerms& surface, float QpsUsed) {
  const float Rn = surfaceNetRadiation(ctx, terms);  // net radiation at the snow (kJ/m2/hr)
  return terms.Qh + terms.Qe + QpsUsed - surface.Qc + Rn;
}

float canopyResidual(const EvalContext& ctx, const FluxTerms& terms, float QpcUsed) {
  return ctx.Qsnc + terms.Qlnc + terms.QHc + terms.QEc + QpcUsed;
}

}  // namespace

float surfaceClosureAt(const EvalContext& ctx, const ClosureTerms& t, float Ts, float Tc, float QpsUsed) {
  const SurfaceTerms surface = surfaceTermsAt(t, Ts);
  const FluxTerms terms = fluxTermsAt(ctx, t.turbulence, t.longwave, surface, canopyTermsAt(t, Tc));
  return surfaceResidual(ctx, terms, surface, QpsUsed);
}

float canopyClosureAt(const EvalContext& ctx, const ClosureTerms& t, float Tc, float Ts, float QpcUsed) {
  // Observed net radiation says nothing about the canopy: its balance is not solved.
  if (ctx.netRadFlag != 0) return 0.0f;
  const FluxTerms terms = fluxTermsAt(ctx, t.turbulence, t.longwave, surfaceTermsAt(t, Ts), canopyTermsAt(t, Tc));
  return canopyResidual(ctx, terms, QpcUsed);
}

BalancePair balancesAt(const EvalContext& ctx, const ClosureTerms& t, float Ts, float Tc, float QpsUsed,
                       float QpcUsed) {
  const SurfaceTerms surface = surfaceTermsAt(t, Ts);
  const FluxTerms terms = fluxTermsAt(ctx, t.turbulence, t.longwave, surface, canopyTermsAt(t, Tc));
  BalancePair pair;
  pair.surface = surfaceResidual(ctx, terms, surface, QpsUsed);
  pair.canopy = ctx.netRadFlag != 0 ? 0.0f : canopyResidual(ctx, terms, QpcUsed);
  return pair;
}

float surfaceFluxAt(const EvalContext& ctx, const ClosureTerms& t, float TsGiven, float& TcUsed) {
  // Snow in the canopy holds it at 0 C; a canopy without snow is taken at the air temperature.
  TcUsed = ctx.SWEc != 0.0f ? Tk : ctx.TaK;
  const FluxTerms terms =
      fluxTermsAt(ctx, t.turbulence, t.fluxLongwave, surfaceTermsAt(t, TsGiven), canopyTermsAt(t, TcUsed));
  const float Rn = surfaceNetRadiation(ctx, terms);
  return terms.Qh + terms.Qe + ctx.Qps + Rn;
}

const SurfaceTerms& BalanceEvaluator::surfaceTerms(float Ts) {
  const auto bits = std::bit_cast<std::uint32_t>(Ts);
  if (!haveSurface_ || bits != surfaceBits_) {
    surface_ = surfaceTermsAt(terms_, Ts);
    surfaceBits_ = bits;
    haveSurface_ = true;
  }
  return surface_;
}

const CanopyTerms& BalanceEvaluator::canopyTerms(float Tc) {
  const auto bits = std::bit_cast<std::uint32_t>(Tc);
  if (!haveCanopy_ || bits != canopyBits_) {
    canopy_ = canopyTermsAt(terms_, Tc);
    canopyBits_ = bits;
    haveCanopy_ = true;
  }
  return canopy_;
}

float BalanceEvaluator::surface(float Ts, float Tc, float QpsUsed) {
  const SurfaceTerms& surface = surfaceTerms(Ts);
  const FluxTerms terms = fluxTermsAt(ctx_, terms_.turbulence, terms_.longwave, surface, canopyTerms(Tc));
  return surfaceResidual(ctx_, terms, surface, QpsUsed);
}

float BalanceEvaluator::canopy(float Tc, float Ts, float QpcUsed) {
  if (ctx_.netRadFlag != 0) return 0.0f;
  const FluxTerms terms = fluxTermsAt(ctx_, terms_.turbulence, terms_.longwave, surfaceTerms(Ts), canopyTerms(Tc));
  return canopyResidual(ctx_, terms, QpcUsed);
}

BalancePair BalanceEvaluator::pair(float Ts, float Tc, float QpsUsed, float QpcUsed) {
  const SurfaceTerms& surface = surfaceTerms(Ts);
  const FluxTerms terms = fluxTermsAt(ctx_, terms_.turbulence, terms_.longwave, surface, canopyTerms(Tc));
  BalancePair pair;
  pair.surface = surfaceResidual(ctx_, terms, surface, QpsUsed);
  pair.canopy = ctx_.netRadFlag != 0 ? 0.0f : canopyResidual(ctx_, terms, QpcUsed);
  return pair;
}

float evalSurfaceClosure(const EvalContext& ctx, float Ts, float Tc, float QpsUsed) {
  return surfaceClosureAt(ctx, closureTerms(ctx), Ts, Tc, QpsUsed);
}

float evalCanopyClosure(const EvalContext& ctx, float Tc, float Ts, float QpcUsed) {
  return canopyClosureAt(ctx, closureTerms(ctx), Tc, Ts, QpcUsed);
}

float evalSurfaceFlux(const EvalContext& ctx, float TsGiven, float& TcUsed) {
  return surfaceFluxAt(ctx, closureTerms(ctx), TsGiven, TcUsed);
}

}  // namespace pointsnow
