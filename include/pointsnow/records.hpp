// The records a run of the model is built from and the record it hands out
// for every step: model parameters, site values, slope and transmission
// coefficients, the forcing file's header and its weather records, the
// carried state and running totals, and the 67 values of an output record.
//
// The parameter and site files are positional. Each position has a named
// member here; the position-to-member map, with meaning and unit, is written
// once (modelParamTable, siteVarTable). Element numbers in comments count from
// 1, as in the input files.
#pragma once

#include <array>
#include <limits>
#include <string_view>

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

// A common mistake of units that explains a value outside its range.
enum class UnitHint {
  none,
  percent,             // a fraction given in percent (85 for 0.85)
  kelvin,              // a temperature in degrees C given in kelvin
  hectopascal,         // a pressure in Pa given in hPa or kPa
  millimetre,          // a depth or rate of water in m given in mm
  wattPerSquareMetre,  // a radiation flux in kJ/m2/hr given in W/m2
};

// The values a quantity can take. Outside lowest..highest (an end excluded
// when marked so), and whenever it is not a number, no measurement or setting
// can give it: it is refused. Outside plausibleLow..plausibleHigh it can be
// but seldom is: a run warns about it. The limits are in the quantity's unit.
struct ValueDomain {
  float lowest = -std::numeric_limits<float>::max();
  float highest = std::numeric_limits<float>::max();
  bool lowestExcluded = false;
  bool highestExcluded = false;
  float plausibleLow = -std::numeric_limits<float>::infinity();
  float plausibleHigh = std::numeric_limits<float>::infinity();
  UnitHint hint = UnitHint::none;

  constexpr bool possible(float value) const {
    return (lowestExcluded ? value > lowest : value >= lowest) &&
           (highestExcluded ? value < highest : value <= highest);
  }
  constexpr bool plausible(float value) const { return value >= plausibleLow && value <= plausibleHigh; }

  // A domain from this one with other plausible limits, or a unit hint.
  constexpr ValueDomain seldomOutside(float low, float high) const {
    ValueDomain domain = *this;
    domain.plausibleLow = low;
    domain.plausibleHigh = high;
    return domain;
  }
  constexpr ValueDomain hinting(UnitHint unitHint) const {
    ValueDomain domain = *this;
    domain.hint = unitHint;
    return domain;
  }
};

// The common domains: any finite number; at least, above, from..to.
constexpr ValueDomain anyFinite() { return {}; }
constexpr ValueDomain atLeast(float lowest) { return {.lowest = lowest}; }
constexpr ValueDomain above(float lowest) { return {.lowest = lowest, .lowestExcluded = true}; }
constexpr ValueDomain between(float lowest, float highest) { return {.lowest = lowest, .highest = highest}; }
constexpr ValueDomain fraction() { return between(0.0f, 1.0f); }

// What one position of a positional input file holds.
template <typename Record>
struct FieldInfo {
  float Record::*member;
  std::string_view name;     // member name, used in messages and as the name of the value elsewhere
  std::string_view meaning;  // what the value is
  std::string_view unit;     // its unit, "-" when dimensionless
  ValueDomain domain{};      // the values it can take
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

// A point of the model's clock: the date and the hour since midnight. The
// records carry no dates: a run keeps its own clock, which starts at the
// forcing file's header and advances by the time step.
struct ClockTime {
  int year = 0;
  int month = 1;
  int day = 1;
  float hour = 0.0f;  // hours since midnight (hr)
};

// The two header reads of a forcing file.
struct ForcingHeader {
  ClockTime start;           // date and hour of the start of the first record
  float dt = 1.0f;           // time step (hr), above 0 and at most 24
  float Ub = 0.0f;           // initial energy content of snow and soil layer (kJ/m2)
  float SWE = 0.0f;          // initial snow water equivalent on the ground (m)
  float tausn = 0.0f;        // initial snow surface age (-)
  float SWEc = 0.0f;         // initial snow water equivalent in the canopy (m)
  float tsInitial = 0.0f;    // initial surface temperature (C); -9999 or less means none
  int skipCount = 0;         // records read and discarded before the first step
  int conductionMethod = 4;  // surface heat conduction method of the surface energy balance
  int groundHeatOption = 1;  // 2: ground heat flux from each record; 3: computed after each step
};

// The values of the forcing file's first header read after the start time
// and the time step, in file order.
struct HeaderField {
  float ForcingHeader::*member;
  std::string_view name;
  std::string_view unit;
  ValueDomain domain{};  // the values it can take
};

constexpr int headerStateCount = 5;  // Ub, SWE, tausn, SWEc, tsInitial
extern const std::array<HeaderField, headerStateCount> headerFields;

// The slope, aspect and latitude (degrees), and the transmission-factor
// file's values.
extern const std::array<FieldInfo<SiteGeometry>, 3> geometryTable;
extern const std::array<FieldInfo<TransmissionCoefficients>, 2> transmissionTable;
extern const ValueDomain monthlyRangeDomain;  // each of MonthlyRange (C)

// One weather record, the forcing of one step.
struct ForcingRecord {
  float Ta = 0.0f;            // air temperature (C)
  float P = 0.0f;             // precipitation rate (m/hr)
  float V = 0.0f;             // wind speed (m/s)
  float RH = 0.0f;            // relative humidity (fraction)
  float diurnalRange = 0.0f;  // diurnal air temperature range (C)
  float QsiObs = 0.0f;        // measured incoming shortwave (kJ/m2/hr)
  float QnetOb = 0.0f;        // measured net radiation (kJ/m2/hr)
  float QgObs = 0.0f;         // measured ground heat flux (kJ/m2/hr)
  float QliObs = 0.0f;        // measured incoming longwave (kJ/m2/hr)
};

// Values of a record, in file order, and their names.
constexpr int forcingRecordCount = 9;
struct ForcingField {
  float ForcingRecord::*member;
  std::string_view name;
  std::string_view unit;
  ValueDomain domain{};  // the values it can take
};
extern const std::array<ForcingField, forcingRecordCount> forcingFields;

// State carried from step to step.
struct StateVars {
  float Ub;         // 1 energy content of snow and soil layer (kJ/m2)
  float SWE;        // 2 snow water equivalent on the ground, W (m)
  float tausn;      // 3 snow surface age (-), or the fixed albedo when the albedo does not follow age
  float SWEc;       // 4 snow water equivalent in the canopy, Wc (m)
  float refDep;     // 5 refreezing depth (m)
  float totRefDep;  // 6 total refreezing depth (m)
};

// Running totals of a run (m of water).
struct RunTotals {
  float cumP = 0.0f;     // precipitation
  float cumE = 0.0f;     // sublimation from the snow
  float cumEc = 0.0f;    // sublimation from the canopy
  float cumMelt = 0.0f;  // melt outflow
};

// Choices that change the model's arithmetic.
struct ModelOptions {
  // Count only the precipitation that reaches the ground (rain minus
  // interception plus unloading and canopy melt) as the water that can leave
  // the pack when the ground snow empties. Off: the classic formulation.
  bool conserveMass = false;
  // Evaluate the energy balances that one solver iteration needs together
  // (the trial temperatures of a Newton step) at once in vector lanes. The
  // same bits as without: this changes the speed only.
  bool vectorLanes = false;
};

// The output record of one step: 67 values. Columns 1 to 3 (year, month,
// day of the end of the step) are integers, the others reals; column n is
// reals[n - 4] for n >= 4.
constexpr int outputColumnCount = 67;
struct OutputRecord {
  int year = 0;
  int month = 0;
  int day = 0;
  std::array<float, outputColumnCount - 3> reals{};  // columns 4 (hour of the end of the step) to 67

  // Column n, 1 <= n <= 67, as a real.
  float column(int n) const {
    if (n == 1) return static_cast<float>(year);
    if (n == 2) return static_cast<float>(month);
    if (n == 3) return static_cast<float>(day);
    return reals[static_cast<std::size_t>(n - 4)];
  }
  float hour() const { return reals[0]; }
  float SWE() const { return reals[18 - 4]; }
  float MassError() const { return reals[67 - 4]; }
};

// What a column of the output record holds.
struct OutputColumn {
  std::string_view header;    // the name in the tabulator's header line, "SWE(m)"
  std::string_view name;      // a name that is a valid identifier, "SWE"
  std::string_view unit;      // "m", "kJ/m2/hr", "1" when dimensionless
  std::string_view longName;  // what the value is
};
extern const std::array<OutputColumn, outputColumnCount> outputColumns;

}  // namespace pointsnow
