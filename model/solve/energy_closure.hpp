// Energy balance residuals of the snow surface and of the canopy at trial
// temperatures, the functions whose zeros the temperature solvers find, and
// the surface flux at a prescribed temperature used for the refreezing depth.
//
// Every term is positive when it brings energy to the surface (or canopy); a
// residual above zero is an energy surplus at the temperature tried, so the
// closures fall as the temperature rises.
#pragma once

#include <cstdint>

#include "model/common/records.hpp"
#include "model/physics/canopy_radiation.hpp"
#include "model/physics/site_constants.hpp"
#include "model/physics/turbulence.hpp"

namespace pointsnow {

// Everything one rate evaluation holds for the closures. computeRates fills
// the inputs, then calls prepareClosures once; the solvers and closures only
// read it.
struct EvalContext {
  // State of this evaluation.
  float Ub;    // energy content of snow and soil layer (kJ/m2)
  float SWE;   // snow water equivalent on the ground (m)
  float SWEc;  // snow water equivalent in the canopy (m)

  float dt;      // time step (hr)
  float Ta;      // air temperature (C)
  float TaK;     // air temperature (K)
  float ea;      // vapour pressure of the air (Pa)
  float Tave;    // average temperature of snow and soil layer (C)
  float refDep;  // depth of the refreezing front (m)
  float kze;     // snow conductivity over heat capacity times damping depth (m/hr)
  float fsc;     // snow-covered fraction of the canopy (-)

  const ModelParams* mp;
  const SiteVars* sv;

  int netRadFlag;        // nonzero: observed net radiation QnetOb replaces the computed radiation
  float QnetOb;          // observed net radiation (kJ/m2/hr)
  int conductionMethod;  // surface heat conduction method: 1, 2, 3, anything else 4

  RecentTemps recent;  // TsPrev, TavePrev, Ts24, Tave24 (K) of this step

  // Inputs of the radiation and turbulence routines.
  float albedo;  // snow albedo (-)
  float Qsi;     // incoming shortwave (kJ/m2/hr)
  float ATF;     // atmospheric transmission factor (-)
  float Qli;     // incoming longwave (kJ/m2/hr)
  float cosZen;  // cosine of the solar zenith angle (-)
  float Cf;      // cloudiness (-)
  float emisC;   // emissivity of the bare canopy (-)
  float emisS;   // emissivity of the snow (-)
  float RH;      // relative humidity (fraction)
  float V;       // wind speed (m/s)
  float P;       // precipitation rate (m/hr)
  float Inmax;   // maximum canopy snow load (m)
  float Qps;     // precipitation heat delivered to the snow, unlimited (kJ/m2/hr)

  StepNotices notices;  // where the solvers' notices go, and the time they name

  // The run's terms of the radiation and turbulence routines that depend on
  // the parameters and site values only; when not given they are computed
  // from mp and sv wherever they are needed.
  const SiteConstants* site = nullptr;

  // Filled by prepareClosures: terms that do not depend on the trial temperatures.
  float Qsns = 0.0f;  // shortwave absorbed by the snow (kJ/m2/hr), when netRadFlag == 0
  float Qsnc = 0.0f;  // shortwave absorbed by the canopy (kJ/m2/hr), when netRadFlag == 0

  // Filled by prepareClosures: the layer below the surface that conducts heat
  // into the pack (depends on SWE and the parameters only).
  float G1 = 0.0f;             // conductance of the layer for the daily cycle (kJ/m2/K/hr)
  float z1 = 0.0f;             // thickness of that layer (m)
  float G2 = 0.0f;             // conductance of the layer for the frequency ModelParams(17) (kJ/m2/K/hr)
  float z2 = 0.0f;             // thickness of that layer (m)
  float refreezeLimit = 0.0f;  // X snow damping depths of the daily cycle (m): deepest refrozen layer
                               // that conducts to 0 C at its base
};

// Heat-conducting layer of a frequency: conductance and thickness.
struct LayerConductance {
  float G;  // conductance (kJ/m2/K/hr); 0 for a layer without resistance
  float z;  // thickness (m)
};

// Conductance of the layer X * dDeep deep below the surface: all snow when the
// snow depth h (m) reaches it, otherwise the snow and the ground below it in
// series. ks, kg: conductivities of snow and ground (kJ/m/K/hr); ds, dg: their
// damping depths for the frequency (m); X: depth as a multiple of damping depths.
LayerConductance layerConductance(float h, float ks, float kg, float ds, float dg, float X, float dDeep);

// Damping depth (m) of a temperature wave of angular frequency nu (1/hr) in a
// medium of thermal diffusivity kappa (m2/hr).
float dampingDepth(float kappa, float nu);

// Heat conducted from the surface at Ts (K) into the pack (kJ/m2/hr, positive
// away from the surface) by the method ctx.conductionMethod.
float surfaceHeatConduction(const EvalContext& ctx, float Ts);

// Computes the members of the context that do not depend on the trial
// temperatures (shortwave terms, conducting layer). Call once after the inputs
// are set, before any closure or evalSurfaceFlux; call again if an input changes.
void prepareClosures(EvalContext& ctx);

// The terms of the closures that stay fixed while the solvers try
// temperatures, computed from the context (after prepareClosures) once per
// rate evaluation.
struct ConductionTerms {
  int method;                 // surface heat conduction method: 1, 2, 3, anything else 4
  float Tbar;                 // average temperature of snow and soil layer (K)
  float capacityRate;         // ModelParams(7) * Ci * kze, method 1 (kJ/m2/K/hr)
  float G1;                   // conductance of the layer for the daily cycle (kJ/m2/K/hr)
  float storage;              // G1 * X, formed as G1 / (z1 / X) * z1 (kJ/m/K/hr)
  float cycleTime;            // the step as a phase of the daily cycle (rad)
  float TsPrev;               // previous step's surface temperature (K)
  float Ts24;                 // mean surface temperature of the last day (K)
  float slowWave;             // G2 * X (formed as for G1) * (Ts24 - Tave24) (kJ/m2/hr)
  bool refreezing;            // method 4 with a refrozen layer that conducts to 0 C at its base
  float refrozenConductance;  // G1 * z1, the layer's effective conductivity (kJ/m/K/hr)
  float refDep;               // depth of the refreezing front (m)
};

struct ClosureTerms {
  TurbulentExchange turbulence;   // air, wind and canopy snow of the evaluation
  LongwaveExchange longwave;      // with the context's emissivities, for the two closures
  LongwaveExchange fluxLongwave;  // with ModelParams(23) and (3), for evalSurfaceFlux
  ConductionTerms conduction;
};

ClosureTerms closureTerms(const EvalContext& ctx);
ConductionTerms conductionTerms(const EvalContext& ctx);

// surfaceHeatConduction with its terms computed beforehand.
float heatConductionAt(const ConductionTerms& terms, float Ts);

// The part of the flux terms that depends on the surface temperature alone,
// and the part that depends on the canopy temperature alone.
struct SurfaceTerms {
  float TsC;                  // surface temperature (C)
  float esTs;                 // saturation vapour pressure at the surface (Pa), when the air exchanges vapour
  Conductances conductances;  // with the stability of the air over the surface
  float Qc;                   // heat conducted from the surface into the pack (kJ/m2/hr)
};
struct CanopyTerms {
  float TcC;   // canopy temperature (C)
  float esTc;  // saturation vapour pressure at the canopy (Pa), when the canopy air exchanges vapour
};
SurfaceTerms surfaceTermsAt(const ClosureTerms& terms, float Ts);  // Ts in K
CanopyTerms canopyTermsAt(const ClosureTerms& terms, float Tc);    // Tc in K

// The closures and the surface flux with their terms computed beforehand.
float surfaceClosureAt(const EvalContext& ctx, const ClosureTerms& terms, float Ts, float Tc, float QpsUsed);
float canopyClosureAt(const EvalContext& ctx, const ClosureTerms& terms, float Tc, float Ts, float QpcUsed);
float surfaceFluxAt(const EvalContext& ctx, const ClosureTerms& terms, float TsGiven, float& TcUsed);

// Both residuals at one pair of temperatures, from one evaluation of the
// fluxes they share: the surface residual at (Ts, Tc) and the canopy residual
// at (Tc, Ts), each equal to its closure's value.
struct BalancePair {
  float surface;  // (kJ/m2/hr)
  float canopy;   // (kJ/m2/hr)
};
BalancePair balancesAt(const EvalContext& ctx, const ClosureTerms& terms, float Ts, float Tc, float QpsUsed,
                       float QpcUsed);

// The closures of one rate evaluation as the solvers try temperatures: the
// part of the terms for a surface or canopy temperature tried just before is
// taken again (a solver holds one of the two fixed while it moves the other).
// Each value is the one surfaceClosureAt, canopyClosureAt or balancesAt gives.
class BalanceEvaluator {
 public:
  BalanceEvaluator(const EvalContext& ctx, const ClosureTerms& terms) : ctx_(ctx), terms_(terms) {}
  float surface(float Ts, float Tc, float QpsUsed);
  float canopy(float Tc, float Ts, float QpcUsed);
  BalancePair pair(float Ts, float Tc, float QpsUsed, float QpcUsed);

 private:
  const SurfaceTerms& surfaceTerms(float Ts);
  const CanopyTerms& canopyTerms(float Tc);

  const EvalContext& ctx_;
  const ClosureTerms& terms_;
  bool haveSurface_ = false;
  std::uint32_t surfaceBits_ = 0;  // bit pattern of the surface temperature of surface_
  SurfaceTerms surface_{};
  bool haveCanopy_ = false;
  std::uint32_t canopyBits_ = 0;  // bit pattern of the canopy temperature of canopy_
  CanopyTerms canopy_{};
};

// Surface residual F (kJ/m2/hr) at surface Ts and canopy Tc (K), with the
// precipitation heat QpsUsed as the solver limits it.
float evalSurfaceClosure(const EvalContext& ctx, float Ts, float Tc, float QpsUsed);

// Canopy residual (kJ/m2/hr) at canopy Tc and surface Ts (K); 0 whatever the
// temperatures when net radiation is observed.
float evalCanopyClosure(const EvalContext& ctx, float Tc, float Ts, float QpcUsed);

// Energy arriving at the snow surface at TsGiven (K), without conduction;
// TcUsed receives the canopy temperature used (K).
float evalSurfaceFlux(const EvalContext& ctx, float TsGiven, float& TcUsed);

}  // namespace pointsnow
