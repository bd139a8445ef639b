// The work of one forcing step: the carried temperatures of the last day, the
// split of precipitation, albedo and canopy capacity, the integration, the
// corrections for a pack that melted away or grew too warm, surface age,
// running totals, refreezing depth, the temperature histories and the step's
// output items.
#include "model/step/step_snowpack.hpp"

#include <algorithm>
#include <cmath>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/physics/average_temperature.hpp"
#include "model/step/albedo.hpp"
#include "model/step/predictor_corrector.hpp"

namespace pointsnow {

namespace {

constexpr float historyFloor = -100.0f;     // history entries at or below this (C) are empty
constexpr float warmLimit = 10.0f;          // warmest average temperature of a snow-free layer (C)
constexpr float waterOverIce = 1.0905125f;  // rhow / rhoi, water over ice density (-)
// Maximum canopy snow load per unit leaf area: a base of 0.27 plus a term that
// falls as the air warms (warmer snow is denser and slides off the branches).
constexpr float loadBase = 0.27f;
constexpr float loadNumerator = 46.0f;
constexpr float loadOffset = 67.92f;
constexpr float loadScale = 51.25f;
constexpr float loadTemperature = 2.59f;  // (C)

// Average temperature of the snow and soil layer (C) for energy content Ub (kJ/m2) and snow W (m).
float averageTemperature(float Ub, float W, const ModelParams& mp) {
  return computeTave(Ub, W, rhow, Ci, T0, mp.soilDensity, mp.soilLayerDepth, mp.soilSpecificHeat, Hf);
}

// The temperatures of the recent past from the histories; an impossible
// carried temperature is reported and replaced by 0 C.
RecentTemps recentTemps(const TemperatureHistory& history, ConsoleSink* console) {
  RecentTemps recent;
  recent.TsPrev = history.Ts.back() + Tk;
  recent.TavePrev = history.Tave.back() + Tk;
  recent.Ts24 = meanAboveThreshold(history.Ts, historyFloor) + Tk;
  recent.Tave24 = meanAboveThreshold(history.Tave, historyFloor) + Tk;
  if (recent.TsPrev < 0.0f) {
    ConsoleLine(console) << "Invalid previous time step surface temperature " << recent.TsPrev << " set to 273 K";
    recent.TsPrev = Tk;
  }
  if (recent.TavePrev < 0.0f) {
    ConsoleLine(console) << "Invalid previous time step average temperature " << recent.TavePrev << " set to 273 K";
    recent.TavePrev = Tk;
  }
  return recent;
}

// Drops the oldest entry of a history and appends the newest.
void pushHistory(std::vector<float>& values, float newest) {
  if (values.size() > 1) std::copy(values.begin() + 1, values.end(), values.begin());
  values.back() = newest;
}

}  // namespace

float partitionPrecip(float P, float Ta, float rainThreshold, float snowThreshold) {
  if (Ta < snowThreshold) return P;
  if (Ta > rainThreshold) return 0.0f;
  // Linear share of snow between the thresholds.
  return P * (rainThreshold - Ta) / (rainThreshold - snowThreshold);
}

// The snow density relative to water's (mp.snowDensity / rhow) gives the pore volume per unit of water.
float poreRatio(const ModelParams& mp) { return 1.0f / (mp.snowDensity / rhow) - waterOverIce; }

float meanAboveThreshold(std::span<const float> values, float threshold) {
  float sum = 0.0f;
  int count = 0;
  for (const float value : values) {
    if (value > threshold) {
      sum = sum + value;
      ++count;
    }
  }
  if (count == 0) return 0.0f;
  return sum / static_cast<float>(count);
}

void stepSnowpack(const StepSetting& setting, const StepInput& input, CarriedState& carried, StepOutcome& outcome) {
  stepSnowpackWith(setting, input, carried, outcome, predictCorrect);
}

void stepSnowpackWith(const StepSetting& setting, const StepInput& input, CarriedState& carried, StepOutcome& outcome,
                      const StepIntegrator& integrate) {
  const float dt = setting.dt;
  const ModelParams& mp = *setting.mp;
  const SiteVars& sv = *setting.sv;
  const RunFlags& flags = setting.flags;
  const StepForcing& f = input.forcing;
  StateVars& state = carried.state;
  TemperatureHistory& history = carried.history;
  RunTotals& totals = carried.totals;

  const float UbStart = state.Ub;  // energy content at the start of the step (kJ/m2)
  // A frozen pack carries no refreezing front.
  float refDep = 0.0f;     // refreezing depth (m)
  float totRefDep = 0.0f;  // total refreezing depth (m)
  if (UbStart > 0.0f) {
    refDep = state.refDep;
    totRefDep = state.totRefDep;
  }
  float Ub = state.Ub;                // energy content of snow and soil layer (kJ/m2)
  float W = state.SWE;                // ground snow water equivalent (m)
  float Wc = state.SWEc;              // canopy snow water equivalent (m)
  const float pores = poreRatio(mp);  // rhow/rhos - rhow/rhoi (-)
  // Heat capacity of the soil layer per unit area (kJ/m2/K).
  const float soilHeatCapacity = mp.soilDensity * mp.soilLayerDepth * mp.soilSpecificHeat;

  const RecentTemps recent = recentTemps(history, input.notices.console);

  // Precipitation: the snow part is scaled by drift, the rain is not.
  const float PsnowRaw = partitionPrecip(f.P, f.Ta, mp.rainThreshold, mp.snowThreshold);  // (m/hr)
  const float Prain = f.P - PsnowRaw;                                                     // (m/hr)
  const float Psnow = PsnowRaw * sv.driftFactor;                                          // (m/hr)

  float Albedo = state.tausn;  // snow albedo (-), fixed unless it follows the surface age
  if (flags.albedoFromAge == 1) {
    Albedo = snowAlbedo(state.tausn, f.cosZen, W / (mp.snowDensity / rhow), sv.albedoExtinctionDepth, mp.groundAlbedo,
                        mp.visibleNewSnowAlbedo, mp.nirNewSnowAlbedo);
  }

  // Maximum canopy snow load (m of water: the load in kg/m2 over the density
  // of water), counting whole leaf layers only.
  const float leafLayers = std::trunc(sv.leafAreaIndex);
  const float Inmax = (loadBase + loadNumerator / (loadOffset + loadScale * std::exp(f.Ta / loadTemperature))) *
                      leafLayers * sv.snowLoadCoefficient / rhow * sv.canopyCover;

  RateInputs in{};
  in.albedo = Albedo;
  in.dt = dt;
  in.poreRatio = pores;
  in.P = f.P;
  in.Prain = Prain;
  in.Psnow = Psnow;
  in.Ta = f.Ta;
  in.V = f.V;
  in.RH = f.RH;
  in.Qsi = f.Qsi;
  in.Qli = f.Qli;
  in.ATF = input.ATF;
  in.cosZen = f.cosZen;
  in.emisC = mp.canopyEmissivity;
  in.emisS = mp.snowEmissivity;
  in.netRadFlag = flags.netRadiationGiven;
  in.QnetOb = f.QnetOb;
  in.conductionMethod = flags.conductionMethod;
  in.notices = input.notices;
  in.recent = recent;
  in.Inmax = Inmax;
  in.Cf = input.Cf;
  in.totRefDep = totRefDep;
  in.mp = &mp;
  in.sv = &sv;
  in.site = setting.site;
  in.vectorLanes = setting.options.vectorLanes;

  // The step's results start from nothing at every step.
  RateSet rates{};
  float Smelt = 0.0f;  // mean surface melt (m/hr)
  integrate(Ub, W, Wc, in, refDep, rates, Smelt, setting.options);

  // Corrections: snow left in a layer above 0 C melts within the step; a
  // snow-free layer is held at 10 C at the warmest.
  const float Tave1 = averageTemperature(Ub, W, mp);  // (C)
  if (Tave1 > 0.0f) {
    rates.Melt = rates.Melt + W / dt;
    rates.Qm = rates.Qm + rhowHf * W / dt;
    rates.Q = rates.Q - rhowHf * W / dt;
    Ub = Ub - rhowHf * W;
    W = 0.0f;
  }
  if (Tave1 > warmLimit) Ub = warmLimit * soilHeatCapacity;

  if (flags.albedoFromAge == 1) updateSnowAge(state.tausn, dt, rates.Ts, Psnow, mp.renewalSnowDepth);

  totals.cumP = totals.cumP + (Psnow + Prain) * dt;
  totals.cumE = totals.cumE + rates.E * dt;
  totals.cumEc = totals.cumEc + rates.Ec * dt;
  totals.cumMelt = totals.cumMelt + rates.Melt * dt;

  const float Tave = averageTemperature(Ub, W, mp);  // (C)

  // Total refreezing depth: the front's depth where the snow holds water and
  // a front exists; cleared by melt or by a pack that warmed above its start.
  float refrozen = totRefDep;  // (m)
  if (mp.liquidHoldingCapacity > 0.0f && refDep > 0.0f) {
    refrozen = refDep;
  } else if (rates.Melt > 0.0f || (Ub > UbStart && Ub > 0.0f)) {
    refrozen = 0.0f;
  }
  totRefDep = std::max(0.0f, refrozen);

  pushHistory(history.Ts, rates.Ts);
  pushHistory(history.Tave, Tave);

  if (flags.writeOutput == 1) {
    outcome.output = {.Ub = Ub,
                      .SWE = W,
                      .tausn = state.tausn,
                      .Prain = Prain,
                      .Psnow = Psnow,
                      .Albedo = Albedo,
                      .Qh = rates.Qh,
                      .Qe = rates.Qe,
                      .E = rates.E,
                      .Melt = rates.Melt,
                      .Qm = rates.Qm,
                      .Q = rates.Q,
                      .dMdt = rates.dMdt,
                      .Tave = Tave,
                      .Ts = rates.Ts,
                      .CumP = totals.cumP,
                      .CumE = totals.cumE,
                      .CumMelt = totals.cumMelt,
                      .NetRads = rates.NetRads,
                      .Smelt = Smelt,
                      .refDep = refDep,
                      .totRefDep = totRefDep,
                      .Cf = input.Cf,
                      .Taufb = rates.Taufb,
                      .Taufd = rates.Taufd,
                      .Qsib = rates.Qsib,
                      .Qsid = rates.Qsid,
                      .Taub = rates.Taub,
                      .Taud = rates.Taud,
                      .Qsns = rates.Qsns,
                      .Qsnc = rates.Qsnc,
                      .Qlns = rates.Qlns,
                      .Qlnc = rates.Qlnc,
                      .Vz = rates.Vz,
                      .Rkinsc = rates.Rkinsc,
                      .Rkinc = rates.Rkinc,
                      .Inmax = Inmax,
                      .intercept = rates.intercept,
                      .ieff = rates.ieff,
                      .Ur = rates.Ur,
                      .SWEc = Wc,
                      .Tc = rates.Tc,
                      .Tac = rates.Tac,
                      .QHc = rates.QHc,
                      .QEc = rates.QEc,
                      .Ec = rates.Ec,
                      .Qpc = rates.Qpc,
                      .Qmc = rates.Qmc,
                      .Mc = rates.Mc,
                      .FMc = rates.FMc};
  }

  outcome.results = {Prain,    Psnow,   Albedo,     rates.Qh, rates.Qe, rates.E,       rates.Melt,
                     rates.Qm, rates.Q, rates.dMdt, Tave,     rates.Ts, rates.NetRads, Smelt};

  state.Ub = Ub;
  state.SWE = W;
  state.SWEc = Wc;
  state.refDep = refDep;
  state.totRefDep = totRefDep;
}

}  // namespace pointsnow
