// The records that the run driver owns for the whole run and hands down by
// reference: model parameters, site values, carried state, the forcing of one
// step and the results of one step.
//
// The parameter and site files are positional. Each position has a named
// member here; the position-to-member map, with meaning and unit, is written
// once, in records.cpp (modelParamTable, siteVarTable). Element numbers in
// comments count from 1, as in the input files.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace pointsnow {

// The 32 values of the parameter file, in file order.
struct ModelParams {
  float rainThreshold;          // 1  air temperature above which all precipitation is rain (C)
  float snowThreshold;          // 2  air temperature below which all precipitation is snow (C)
  float snowEmissivity;         // 3  emissivity of snow (-)
  float soilSpecificHeat;       // 4  specific heat of the soil layer, Cg (kJ/kg/K)
  float referenceHeight;        // 5  measurement height of wind and air temperature, z (m)
  float snowRoughness;          // 6  roughness length of the snow surface, z0s (m)
  float snowDensity;            // 7  snow density, rhos (kg/m3)
  float soilDensity;            // 8  density of the soil layer, rhog (kg/m3)
  float liquidHoldingCapacity;  // 9  liquid water holding capacity of snow, Lc (mass fraction)
  float saturatedConductivity;  // 10 saturated hydraulic conductivity of snow, Ksat (m/hr)
  float soilLayerDepth;         // 11 depth of the soil layer exchanging heat with the snow, De (m)
  float groundAlbedo;           // 12 albedo of bare ground (-)
  float visibleNewSnowAlbedo;   // 13 visible albedo of new snow (-)
  float nirNewSnowAlbedo;       // 14 near-infrared albedo of new snow (-)
  float snowConductivity;       // 15 thermal conductivity of snow, k_s (kJ/m/K/hr)
  float soilConductivity;       // 16 thermal conductivity of the soil, k_g (kJ/m/K/hr)
  float secondFrequency;        // 17 second angular frequency of surface heat conduction (1/hr)
  float dampingDepthFactor;     // 18 multiplier of the damping depth, X (-)
  float unused19;               // 19 read and not used
  float deepSoilTemperature;    // 20 deep soil temperature, ground heat option 3 (C)
  float renewalSnowDepth;       // 21 water depth of new snow that renews the surface (m)
  float surfaceMeltWeight;      // 22 weight of the solver's surface melt in Melt and Qm (-)
  float canopyEmissivity;       // 23 emissivity of the canopy (-)
  float leafScatteringSW;       // 24 leaf scattering coefficient for shortwave (-)
  float leafScatteringLW;       // 25 leaf scattering coefficient for longwave (-)
  float leafOrientation;        // 26 leaf orientation factor (-)
  float unloadingRate;          // 27 unloading rate coefficient of canopy snow (1/hr)
  float cloudyTransmission;     // 28 transmission at or below which the sky is fully cloudy (-)
  float transmissionBand;       // 29 band above element 28 over which cloudiness falls to 0 (-)
  float beamFraction;           // 30 beam fraction of the clear-sky transmission (-)
  float maxRichardson;          // 31 upper bound of the Richardson number (-)
  float windExtinction;         // 32 extinction coefficient of wind per unit effective leaf area (-)

  static constexpr int count = 32;
  // Element n, 1 <= n <= 32, in file order.
  float& operator()(int n);
  float operator()(int n) const;
};

// The 9 values of the site file, in file order.
struct SiteVars {
  float driftFactor;     // 1 drift factor multiplying snowfall (-)
  float airPressure;     // 2 air pressure (Pa)
  float groundHeatFlux;  // 3 ground heat flux into the snow (kJ/m2/hr); replaced each step in ground options 2, 3
  float albedoExtinctionDepth;  // 4 snow depth below which the ground shows through (m)
  float canopyCover;            // 5 canopy cover fraction (-)
  float canopyHeight;           // 6 canopy height, hc (m)
  float leafAreaIndex;          // 7 leaf area index (-); 0 means no canopy
  float snowLoadCoefficient;    // 8 snow load coefficient of the maximum interception (kg/m2)
  float canopyType;             // 9 canopy type index adjusting displacement height and roughness (-)

  static constexpr int count = 9;
  float& operator()(int n);
  float operator()(int n) const;
};

// What one position of a positional input file holds.
template <typename Record>
struct FieldInfo {
  float Record::*member;
  std::string_view name;     // member name, used in messages
  std::string_view meaning;  // what the value is
  std::string_view unit;     // its unit, "-" when dimensionless
};

extern const std::array<FieldInfo<ModelParams>, ModelParams::count> modelParamTable;
extern const std::array<FieldInfo<SiteVars>, SiteVars::count> siteVarTable;

// Slope, aspect and latitude, the second read of the site file.
struct SiteGeometry {
  float slope;     // degrees from the horizontal
  float aspect;    // degrees, azimuth the slope faces, clockwise from north
  float latitude;  // degrees, positive north
};

// Coefficients of the transmission-factor file.
struct TransmissionCoefficients {
  float tfA;                           // largest transmission (-)
  float tfC;                           // exponent of the diurnal temperature range (-)
  std::array<float, 12> MonthlyRange;  // mean diurnal temperature range of months 1..12 (C); 0 when not listed
};

// State carried from step to step.
struct StateVars {
  float Ub;         // 1 energy content of snow and soil layer (kJ/m2)
  float SWE;        // 2 snow water equivalent on the ground, W (m)
  float tausn;      // 3 snow surface age (-), or the fixed albedo when the albedo does not follow age
  float SWEc;       // 4 snow water equivalent in the canopy, Wc (m)
  float refDep;     // 5 refreezing depth (m)
  float totRefDep;  // 6 total refreezing depth (m)
};

// Forcing of one step, as the step routine receives it.
struct StepForcing {
  float Ta;      // air temperature (C)
  float P;       // precipitation rate (m/hr)
  float V;       // wind speed (m/s)
  float RH;      // relative humidity (fraction)
  float Qsi;     // incoming shortwave (kJ/m2/hr)
  float Qli;     // incoming longwave (kJ/m2/hr)
  float QnetOb;  // observed net radiation (kJ/m2/hr)
  float cosZen;  // mean cosine of the sun's angle to the slope over the step, column Cos(Zen) (-)
};

// Date and hour of the end of the step, as reals, for console messages.
struct StepTime {
  float year;
  float month;
  float day;
  float hour;
};

// Options set by the driver before every step.
struct RunFlags {
  int netRadiationGiven = 0;  // 1: observed net radiation replaces the computed radiation
  int writeOutput = 1;        // 1: the step routine writes its part of the output record
  int outputChannel = 9;      // output unit of the step routine's record (always the output file)
  int albedoFromAge = 1;      // 1: albedo follows the snow surface age
  int conductionMethod = 4;   // surface heat conduction method 1..4 (other values: 4)
};

// Main results of a step, returned to the driver.
struct StepResults {
  float Prain;    // 1  rain rate (m/hr)
  float Psnow;    // 2  snowfall rate after the drift factor (m/hr)
  float Albedo;   // 3  snow albedo (-)
  float Qh;       // 4  sensible heat to the snow (kJ/m2/hr)
  float Qe;       // 5  latent heat to the snow (kJ/m2/hr)
  float E;        // 6  sublimation from the snow (m/hr)
  float Melt;     // 7  melt outflow (m/hr)
  float Qm;       // 8  energy carried off by melt (kJ/m2/hr)
  float Q;        // 9  rate of change of Ub (kJ/m2/hr)
  float dMdt;     // 10 rate of change of SWE (m/hr)
  float Tave;     // 11 average temperature of snow and soil layer (C)
  float Ts;       // 12 snow surface temperature (C)
  float NetRads;  // 13 net radiation at the snow (kJ/m2/hr)
  float Smelt;    // 14 surface melt rate (m/hr)
};

// Running totals owned by the driver, added to by the step routine (m of water).
struct RunTotals {
  float cumP = 0.0f;     // precipitation
  float cumE = 0.0f;     // sublimation from the snow
  float cumEc = 0.0f;    // sublimation from the canopy
  float cumMelt = 0.0f;  // melt outflow
};

// Surface and average snow temperatures of the last 24 hours (C), oldest
// first, newest last; -9999 marks an empty entry. Both have stepsPerDay entries.
struct TemperatureHistory {
  std::vector<float> Ts;
  std::vector<float> Tave;
  int stepsPerDay() const { return static_cast<int>(Ts.size()); }
};

// Temperatures of the recent past in kelvin, set by the step routine before
// each integration and read by the surface energy closure during it.
struct RecentTemps {
  float TsPrev = 273.15f;    // previous step's surface temperature (K)
  float TavePrev = 273.15f;  // previous step's average temperature (K)
  float Ts24 = 273.15f;      // mean surface temperature of the last 24 hours (K)
  float Tave24 = 273.15f;    // mean average temperature of the last 24 hours (K)
};

// The program-wide record: written by stepSnowpack, read by the surface closure.
extern RecentTemps recentTemps;

// Choices made on the command line that change the model's arithmetic.
struct ModelOptions {
  // Count only the precipitation that reaches the ground (rain minus
  // interception plus unloading and canopy melt) as the water that can leave
  // the pack when the ground snow empties. Off: the classic formulation.
  bool conserveMass = false;
};

// Number of values the step routine writes per step (columns 17 to 66).
constexpr int stepOutputCount = 50;
using StepOutputItems = std::array<float, stepOutputCount>;

}  // namespace pointsnow
