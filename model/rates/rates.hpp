// The right-hand side of the model: for one state of snowpack and canopy and
// one step's forcing, the rates of change of the energy content (Q), of the
// ground snow (dM/dt) and of the canopy snow (FMc), with every flux that makes
// them up.
#pragma once

#include "model/common/records.hpp"
#include "model/physics/site_constants.hpp"
#include "model/solve/energy_closure.hpp"

namespace pointsnow {

// What stays fixed over the rate evaluations of one step.
struct RateInputs {
  float albedo;          // snow albedo (-)
  float dt;              // time step (hr)
  float poreRatio;       // rhow/rhos - rhow/rhoi (-)
  float P;               // precipitation (m/hr)
  float Prain;           // rain (m/hr)
  float Psnow;           // snowfall after the drift factor (m/hr)
  float Ta;              // air temperature (C)
  float V;               // wind speed (m/s)
  float RH;              // relative humidity (fraction)
  float Qsi;             // incoming shortwave (kJ/m2/hr)
  float Qli;             // incoming longwave (kJ/m2/hr)
  float ATF;             // atmospheric transmission factor (-)
  float cosZen;          // cosine of the solar zenith angle (-)
  float emisC;           // emissivity of the bare canopy, ModelParams(23) (-)
  float emisS;           // snow emissivity, ModelParams(3) (-)
  int netRadFlag;        // 1: observed net radiation
  float QnetOb;          // observed net radiation (kJ/m2/hr)
  int conductionMethod;  // surface heat conduction method
  StepNotices notices;   // where the console notices go, and the time they name
  RecentTemps recent;    // temperatures of the recent past (K), set by the step from its histories
  float Inmax;           // maximum canopy snow load (m)
  float Cf;              // cloudiness (-)
  float totRefDep;       // total refreezing depth (m), only compared with the damping depth
  const ModelParams* mp;
  const SiteVars* sv;
  // Terms that depend on the parameters and site values only, computed once
  // for the run; computed afresh at every evaluation when not given.
  const SiteConstants* site = nullptr;
  // The solvers' balances in vector lanes (ModelOptions::vectorLanes): the same bits.
  bool vectorLanes = false;
};

// The outputs of one evaluation. The caller owns one set for the whole step
// and passes the same set to every evaluation: an output that a branch does
// not write keeps the value the set held.
struct RateSet {
  float Ts = 0.0f;                 // snow surface temperature (C)
  float Tc = 0.0f;                 // canopy temperature (C)
  float Tac = 0.0f;                // canopy air temperature (C)
  float Tave = 0.0f;               // average temperature of snow and soil layer (C)
  float NetRads = 0.0f;            // net radiation at the snow (kJ/m2/hr)
  float Qh = 0.0f;                 // sensible heat to the snow (kJ/m2/hr)
  float Qe = 0.0f;                 // latent heat to the snow (kJ/m2/hr)
  float E = 0.0f;                  // snow sublimation (m/hr)
  float Melt = 0.0f;               // melt outflow (m/hr)
  float Qm = 0.0f;                 // energy carried off by melt (kJ/m2/hr)
  float Q = 0.0f;                  // rate of change of Ub (kJ/m2/hr)
  float dMdt = 0.0f;               // rate of change of SWE, column dM/dt (m/hr)
  float QHc = 0.0f;                // sensible heat to the canopy (kJ/m2/hr)
  float QEc = 0.0f;                // latent heat to the canopy (kJ/m2/hr)
  float Ec = 0.0f;                 // canopy sublimation (m/hr)
  float Qpc = 0.0f;                // precipitation heat to the canopy (kJ/m2/hr)
  float Qmc = 0.0f;                // energy of canopy melt (kJ/m2/hr)
  float Mc = 0.0f;                 // canopy melt (m/hr)
  float FMc = 0.0f;                // rate of change of SWEc (m/hr)
  float intercept = 0.0f;          // interception rate, column int (m/hr)
  float ieff = 0.0f;               // interception efficiency (-)
  float Ur = 0.0f;                 // unloading rate (m/hr)
  float Taufb = 0.0f;              // atmospheric transmission, beam (-)
  float Taufd = 0.0f;              // atmospheric transmission, diffuse (-)
  float Qsib = 0.0f;               // beam incoming shortwave (kJ/m2/hr)
  float Qsid = 0.0f;               // diffuse incoming shortwave (kJ/m2/hr)
  float Taub = 0.0f;               // canopy transmission, beam (-)
  float Taud = 0.0f;               // canopy transmission, diffuse (-)
  float Qsns = 0.0f;               // net shortwave at the snow (kJ/m2/hr)
  float Qsnc = 0.0f;               // net shortwave of the canopy (kJ/m2/hr)
  float Qlns = 0.0f;               // net longwave at the snow (kJ/m2/hr)
  float Qlnc = 0.0f;               // net longwave of the canopy (kJ/m2/hr)
  float Vz = 0.0f;                 // wind below the canopy (m/s)
  float Rkinsc = 0.0f;             // conductance snow to reference height (m/hr)
  float Rkinc = 0.0f;              // conductance snow to canopy air (m/hr)
  float Qps = 0.0f;                // precipitation heat delivered to the snow (kJ/m2/hr)
  float surfaceMeltEnergy = 0.0f;  // solver's energy surplus at 0 C at the surface (kJ/m2/hr)
  float canopyMeltEnergy = 0.0f;   // solver's energy surplus at 0 C in the canopy (kJ/m2/hr)
};

// One evaluation at state (Ub, SWE, SWEc). refDep is read and updated (the
// depth of the refreezing front carries from evaluation to evaluation). A
// negative melt outflow prints " FMELT is NEGATIVE!" and throws RunStopped.
void computeRates(float Ub, float SWE, float SWEc, const RateInputs& in, float& refDep, RateSet& r);

// Liquid water outflow from the snowpack (m/hr).
float meltOutflow(float Ub, float SWE, float Prain, float poreRatio, const ModelParams& mp);

// New depth of the refreezing front (m) from the current depth r (m), using
// the surface flux at 0 C and just below it; ctx as filled for this evaluation.
float refreezeDepth(const EvalContext& ctx, float r);

// The same with the closures' terms computed beforehand (closureTerms(ctx)).
float refreezeDepth(const EvalContext& ctx, const ClosureTerms& terms, float r);

// The same with the two surface fluxes evaluated at once in vector lanes
// where inLanes (surfaceFluxesInLanes): the same bits.
float refreezeDepth(const EvalContext& ctx, const ClosureTerms& terms, float r, bool inLanes);

}  // namespace pointsnow
