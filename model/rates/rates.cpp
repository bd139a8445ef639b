// The right-hand side of the model. One evaluation, in this order:
// interception and unloading, the heat brought by precipitation and its share
// to canopy and snow, the average pack temperature, the refreezing front, the
// surface and canopy temperatures, radiation and turbulent fluxes at those
// temperatures, canopy melt, liquid outflow, and the energy and mass rates.
#include "model/rates/rates.hpp"

#include <algorithm>
#include <cmath>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/physics/average_temperature.hpp"
#include "model/physics/canopy_radiation.hpp"
#include "model/physics/interception.hpp"
#include "model/physics/precipitation_heat.hpp"
#include "model/physics/turbulence.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "model/solve/balance_lanes.hpp"
#include "model/solve/surface_temperature.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

constexpr float fscExponent = 0.6666667f;   // snow-covered canopy fraction grows as the load to this power (-)
constexpr float liquidFractionCap = 0.99f;  // largest liquid mass fraction of the pack (-)
constexpr float refreezeProbe = 0.01f;      // surface cooling below 0 C used for the flux gradient (K)

// The terms of one evaluation that the temperature solution takes besides its inputs.
struct EvaluationTerms {
  float Ub;      // energy content (kJ/m2)
  float SWE;     // ground snow (m)
  float SWEc;    // canopy snow (m)
  float TaK;     // air temperature (K)
  float ea;      // vapour pressure of the air (Pa)
  float kze;     // conductance of the damping depth (m/hr)
  float fsc;     // snow-covered fraction of the canopy (-)
  float emisS;   // snow emissivity (-)
  float refDep;  // refreezing depth (m)
};

// The context of the temperature solution and its closures: the evaluation's
// inputs, terms and the rates found so far (r.Tave, r.Qps).
EvalContext evaluationContext(const RateInputs& in, const EvaluationTerms& here, const RateSet& r,
                              const SiteConstants& site) {
  EvalContext ctx{};
  ctx.Ub = here.Ub;
  ctx.SWE = here.SWE;
  ctx.SWEc = here.SWEc;
  ctx.dt = in.dt;
  ctx.Ta = in.Ta;
  ctx.TaK = here.TaK;
  ctx.ea = here.ea;
  ctx.Tave = r.Tave;
  ctx.refDep = here.refDep;
  ctx.kze = here.kze;
  ctx.fsc = here.fsc;
  ctx.mp = in.mp;
  ctx.sv = in.sv;
  ctx.netRadFlag = in.netRadFlag;
  ctx.QnetOb = in.QnetOb;
  ctx.conductionMethod = in.conductionMethod;
  ctx.recent = in.recent;
  ctx.albedo = in.albedo;
  ctx.Qsi = in.Qsi;
  ctx.ATF = in.ATF;
  ctx.Qli = in.Qli;
  ctx.cosZen = in.cosZen;
  ctx.Cf = in.Cf;
  ctx.emisC = in.emisC;
  ctx.emisS = here.emisS;
  ctx.RH = in.RH;
  ctx.V = in.V;
  ctx.P = in.P;
  ctx.Inmax = in.Inmax;
  ctx.Qps = r.Qps;
  ctx.notices = in.notices;
  ctx.site = &site;
  return ctx;
}

// Shortwave and longwave radiation at the solved temperatures r.Ts and r.Tc.
void radiationAtSolvedTemperatures(const RateInputs& in, const ModelParams& mp, const SiteConstants& site,
                                   const ClosureTerms& terms, RateSet& r) {
  const ShortwavePartition sw = partitionShortwave(in.Qsi, in.ATF, mp, in.Cf);
  r.Taufb = sw.Taufb;
  r.Taufd = sw.Taufd;
  r.Qsib = sw.Qsib;
  r.Qsid = sw.Qsid;
  const CanopyTransmission canopy = canopyShortwaveTransmission(in.cosZen, site.optics);
  r.Taub = canopy.Taub;
  r.Taud = canopy.Taud;
  const NetShortwave netSw =
      netShortwave(in.albedo, canopy.alphaB, canopy.alphaD, canopy.Taub, canopy.Taud, r.Qsib, r.Qsid);
  r.Qsns = netSw.Qsns;
  r.Qsnc = netSw.Qsnc;
  // The closures' longwave terms: the same emissivities, snow cover and incoming longwave.
  const NetLongwave netLw = netLongwaveAt(terms.longwave, r.Ts, r.Tc);
  r.Qlns = netLw.Qlns;
  r.Qlnc = netLw.Qlnc;
}

// The turbulent fluxes at the solved temperatures r.Ts and r.Tc. A branch that
// does not write an output leaves the set's value; without a canopy there is
// no canopy air and its temperature is reported as that of the air (Ta, C).
void fluxesAtSolvedTemperatures(const ClosureTerms& terms, float Ta, float ea, RateSet& r) {
  TurbulentFluxes turb{};
  turb.ea = ea;
  turb.Vz = r.Vz;
  turb.Rkinc = r.Rkinc;
  turb.Rkinsc = r.Rkinsc;
  turb.Tac = Ta;
  turb.QHc = r.QHc;
  turb.QEc = r.QEc;
  turb.Ec = r.Ec;
  turb.Qh = r.Qh;
  turb.Qe = r.Qe;
  turb.E = r.E;
  const float esTs = svpIce(r.Ts);  // saturation vapour pressure at the surface (Pa)
  const float esTc = svpIce(r.Tc);  // saturation vapour pressure at the canopy (Pa)
  // The closures' exchange: the same air, wind, canopy snow and vapour pressure of the air.
  turbulentFluxesAt(terms.turbulence, r.Tc, r.Ts, esTs, esTc, turb);
  r.Vz = turb.Vz;
  r.Rkinc = turb.Rkinc;
  r.Rkinsc = turb.Rkinsc;
  r.Tac = turb.Tac;
  r.QHc = turb.QHc;
  r.QEc = turb.QEc;
  r.Ec = turb.Ec;
  r.Qh = turb.Qh;
  r.Qe = turb.Qe;
  r.E = turb.E;
}

}  // namespace

float meltOutflow(float Ub, float SWE, float Prain, float poreRatio, const ModelParams& mp) {
  const float Lc = mp.liquidHoldingCapacity;    // liquid water holding capacity (mass fraction)
  const float Ksat = mp.saturatedConductivity;  // saturated hydraulic conductivity (m/hr)
  // A cold pack holds no liquid water.
  if (Ub < 0.0f) return 0.0f;
  // No snow: rain passes straight through.
  if (SWE <= 0.0f) return std::max(0.0f, Prain);

  // Mass fraction of liquid water (-).
  const float rlf = std::min(liquidFractionCap, Ub / ((SWE * rhow) * Hf));
  float relSat = 0.0f;  // relative saturation of the pore space above the held water (-)
  if (Lc >= rlf / (1.0f - rlf)) {
    relSat = 0.0f;  // the snow holds all its liquid water
  } else {
    relSat = (rlf / ((1.0f - rlf) * poreRatio) - Lc / poreRatio) / (1.0f - Lc / poreRatio);
  }
  return Ksat * (relSat * relSat * relSat);
}

float refreezeDepth(const EvalContext& ctx, float r) { return refreezeDepth(ctx, closureTerms(ctx), r); }

float refreezeDepth(const EvalContext& ctx, const ClosureTerms& terms, float r) {
  return refreezeDepth(ctx, terms, r, false);
}

float refreezeDepth(const EvalContext& ctx, const ClosureTerms& terms, float r, bool inLanes) {
  const float k = ctx.mp->snowConductivity;        // thermal conductivity of snow (kJ/m/K/hr)
  const float rhos = ctx.mp->snowDensity;          // snow density (kg/m3)
  const float Lc = ctx.mp->liquidHoldingCapacity;  // liquid water held per unit snow mass (-)

  float TcUsed = 0.0f;  // canopy temperature of the flux evaluations (K), not needed here
  // Energy reaching the surface at 0 C and just below it (kJ/m2/hr).
  const SurfaceFluxPair e = inLanes ? surfaceFluxesInLanes(ctx, terms, Tk, Tk - refreezeProbe)
                                    : SurfaceFluxPair{surfaceFluxAt(ctx, terms, Tk, TcUsed),
                                                      surfaceFluxAt(ctx, terms, Tk - refreezeProbe, TcUsed)};
  const float e0 = e.first;
  const float e1 = e.second;
  // Change of the surface flux per degree of surface cooling (kJ/m2/hr/K).
  const float s = (e1 - e0) / refreezeProbe;

  // The front advances while heat conducted up through the refrozen layer of
  // depth r freezes the held water (rhos * Lc * Hf per unit volume).
  const float C = (0.5f * s * r + k) * r + k * e0 * ctx.dt / ((0.0f - Hf) * (rhos * Lc));
  const float D = k * k + 2.0f * s * C;
  // No real front: the surface gains energy at 0 C, or there is no flux gradient.
  if (D < 0.0f || e0 > 0.0f || s == 0.0f) return 0.0f;
  return (std::sqrt(D) - k) / s;
}

void computeRates(float Ub, float SWE, float SWEc, const RateInputs& in, float& refDep, RateSet& r) {
  const ModelParams& mp = *in.mp;
  const SiteVars& sv = *in.sv;
  // The run's site constants, or this evaluation's own.
  SiteConstants ownSite{};
  if (in.site == nullptr) ownSite = siteConstants(mp, sv);
  const SiteConstants& site = in.site != nullptr ? *in.site : ownSite;

  // Terms of this evaluation that the temperature solution needs.
  const float emisS = mp.snowEmissivity;                                        // snow emissivity (-)
  const float TaK = Tk + in.Ta;                                                 // air temperature (K)
  const float kappa = mp.snowConductivity / (mp.snowDensity * Ci);              // thermal diffusivity of snow (m2/hr)
  const float ze = std::sqrt(2.0f * kappa / omegaDay) * mp.dampingDepthFactor;  // scaled daily damping depth (m)
  const float kze = mp.snowConductivity / ((mp.snowDensity * ze) * Ci);         // (m/hr)
  const float ea = svpWater(in.Ta) * in.RH;                                     // vapour pressure of the air (Pa)
  float fsc = 0.0f;  // snow-covered fraction of the canopy (-)
  if (in.Inmax != 0.0f) fsc = std::min(1.0f, std::pow(SWEc / in.Inmax, fscExponent));

  // Interception of the precipitation and unloading of the canopy snow.
  const InterceptionRates caught = interception(in.Ta, sv.leafAreaIndex, in.P, SWEc, in.dt, in.Inmax, mp, sv);
  r.ieff = caught.ieff;
  r.Ur = caught.Ur;
  r.intercept = caught.intercept;

  // Heat brought by the precipitation, shared by the intercepted fraction
  // between canopy and snow. Into an empty canopy the intercepted share
  // carries no heat anywhere.
  const float Qp = precipitationHeat(in.Prain, in.Ta, T0, in.Psnow, rhow, Hf, Cw, Ci);  // (kJ/m2/hr)
  if (in.P > 0.0f) {
    if (SWEc > 0.0f) {
      r.Qpc = r.intercept / in.P * Qp;
      r.Qps = Qp - r.Qpc;
    } else {
      r.Qpc = 0.0f;
      r.Qps = (in.P - r.intercept) / in.P * Qp;
    }
  } else {
    r.Qpc = 0.0f;
    r.Qps = 0.0f;
  }

  r.Tave = computeTave(Ub, SWE, rhow, Ci, T0, mp.soilDensity, mp.soilLayerDepth, mp.soilSpecificHeat, Hf);

  // The inputs of the temperature solution and its closures.
  const EvaluationTerms here{Ub, SWE, SWEc, TaK, ea, kze, fsc, emisS, refDep};
  EvalContext ctx = evaluationContext(in, here, r, site);
  prepareClosures(ctx);
  // The terms of the closures that do not depend on the temperatures tried.
  ClosureTerms terms = closureTerms(ctx);

  // A refreezing front exists only in a wet pack (Ub > 0) on the ground,
  // without precipitation, while the total refrozen depth stays within the
  // damping depth; otherwise it is reset.
  if (Ub > 0.0f && in.Psnow <= 0.0f && in.Prain <= 0.0f && ze >= in.totRefDep && SWE > 0.0f) {
    refDep = refreezeDepth(ctx, terms, refDep, in.vectorLanes);
  } else {
    refDep = 0.0f;
  }
  ctx.refDep = refDep;
  terms.conduction = conductionTerms(ctx);  // the conduction term depends on the front

  const SurfaceSolution solved =
      in.vectorLanes ? solveSurfaceTempInLanes(ctx, terms, r.Qps, r.Qpc) : solveSurfaceTemp(ctx, terms, r.Qps, r.Qpc);
  r.Ts = solved.Ts;
  r.Tc = solved.Tc;
  r.surfaceMeltEnergy = solved.surfaceMeltEnergy;
  r.canopyMeltEnergy = solved.canopyMeltEnergy;

  // Radiation at the solved temperatures; with observed net radiation these
  // terms are not computed and keep what the set held.
  if (in.netRadFlag != 1) radiationAtSolvedTemperatures(in, mp, site, terms, r);

  // Turbulent fluxes at the solved temperatures.
  fluxesAtSolvedTemperatures(terms, in.Ta, ea, r);

  // Interception once more with the same inputs (the same rates).
  const InterceptionRates caughtAgain = interception(in.Ta, sv.leafAreaIndex, in.P, SWEc, in.dt, in.Inmax, mp, sv);
  r.ieff = caughtAgain.ieff;
  r.Ur = caughtAgain.Ur;
  r.intercept = caughtAgain.intercept;

  // Canopy melt from the canopy's energy surplus at 0 C; the rate of change of
  // the canopy snow: gains by interception, losses by sublimation, unloading and melt.
  r.Qmc = r.canopyMeltEnergy;
  r.Mc = r.Qmc / (rhow * Hf);
  r.FMc = ((r.intercept - r.Ec) - r.Ur) - r.Mc;

  // Liquid water draining from the pack. A negative outflow means a snow
  // density the outflow formula cannot handle: the run cannot go on.
  const float FM = meltOutflow(Ub, SWE, in.Prain, in.poreRatio, mp);  // (m/hr)
  if (FM < 0.0f) {
    ConsoleLine(in.notices.console) << "FMELT is NEGATIVE!";
    throw RunStopped("negative melt outflow");
  }

  // Melt: the weighted surface melt plus the outflow, which carries its latent
  // heat and the sensible heat of water at the average pack temperature.
  r.Melt = (r.surfaceMeltEnergy / (rhow * Hf)) * mp.surfaceMeltWeight + FM;
  r.Qm = r.surfaceMeltEnergy * mp.surfaceMeltWeight + (rhow * FM) * (Hf + (r.Tave - T0) * Cw);

  if (in.netRadFlag != 0) {
    r.NetRads = in.QnetOb;
  } else {
    r.NetRads = r.Qsns + r.Qlns;
  }

  // Energy and mass rates of the ground snow and soil layer.
  r.Q = ((((r.Qh + r.Qe) + sv.groundHeatFlux) - r.Qm) + r.NetRads) + r.Qps;
  r.dMdt = (((((in.Prain + in.Psnow) - r.intercept) + r.Ur) - r.E) + r.Mc) - r.Melt;
}

}  // namespace pointsnow
