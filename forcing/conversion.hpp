// The conversion of forcing to the model's records, once for every door:
// each value in the unit of its domain (through UDUNITS-2), checked against
// the table of quantities, then in the model's unit as the forcing file
// writes it; the derived values (relative humidity from specific humidity
// or the dew point, the precipitation of rain and snow, the diurnal range of
// the air temperature, the net radiation of a snow surface) computed here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "forcing/quantities.hpp"
#include "forcing/units.hpp"

namespace pointsnow::forcing {

// The record's values in the order of the forcing file.
inline constexpr std::array<std::string_view, 9> recordKeys = {"Ta",     "P",      "V",     "RH",    "diurnalRange",
                                                               "QsiObs", "QnetOb", "QgObs", "QliObs"};

// The model's value of a quantity from its value in the domain's unit: the
// clipping the table documents, then metconvert's arithmetic (K - 273.15,
// x 3.6); not yet rounded as the file writes it.
double toModel(const Quantity& quantity, double domainValue);

// (1 - 0.8) Qsi + Qli - 0.99 sigma Ts^4 with the surface temperature Ts the
// air temperature, at most 0 degrees C (a snow surface cannot be warmer);
// Qsi and Qli in kJ/m2/hr, Ta in degrees C; kJ/m2/hr, positive towards the
// snow. What the forcing gets as QnetOb when no net radiometer is at hand
// (the model uses it only in radiation option 3 and above).
inline constexpr double snowAlbedoForNetRadiation = 0.8;       // albedo of a seasonal snow surface
inline constexpr double snowEmissivityForNetRadiation = 0.99;  // emissivity of snow
inline constexpr double stefanBoltzmann = 2.04133e-7;          // kJ/m2/hr/K^4 (5.67037e-8 W/m2/K^4 times 3.6)
double snowNetRadiation(double Qsi, double Qli, double Ta);

// For every step, max - min of the temperatures of all steps of its day
// (`days`: the day number of each step, in any order).
std::vector<double> dailyRanges(const std::vector<long>& days, const std::vector<double>& temperatures);

// Saturation vapour pressure (Pa) of air at a temperature in degrees C: the
// model's over water, given by the caller (this library shares no code with
// the model). Over water at every temperature: the model reads a relative
// humidity as the vapour pressure over that of water (as hygrometers report
// it), and a dew point is the temperature of saturation over water.
using SaturationVapourPressure = float (*)(float);

// Relative humidity (fraction, not clipped) of air of specific humidity q
// (kg/kg) at pressure p (Pa) and temperature Ta (K): the vapour pressure
// q p / (0.622 + 0.378 q) over the saturation vapour pressure.
double humidityOfSpecific(double q, double p, double TaKelvin, SaturationVapourPressure svp);
// The same of air at Ta (degrees C) whose dew point is Td (degrees C).
double humidityOfDewPoint(double TdCelsius, double TaCelsius, SaturationVapourPressure svp);

// How the values of one variable reach the domain's unit.
class SeriesUnits {
 public:
  // Throws UnitError: units not read, or not convertible to the domain's.
  SeriesUnits(const Quantity& quantity, const std::string& unit);
  // In the model's unit already: the values go to the model untouched.
  bool passThrough() const { return passThrough_; }
  double toDomain(double value) const;
  // A value passed through (in the model's unit) in the domain's unit, for its check.
  double checkedValue(double value) const;

 private:
  const Quantity* quantity_;
  bool passThrough_ = false;
  bool identity_ = false;
  std::optional<UnitConverter> converter_;
  std::optional<UnitConverter> check_;  // of a value passed through: the model's unit to the domain's
  double factor_ = 1.0;
  double zero_ = 0.0;  // of a difference: the converted 0
};

// One variable of the forcing of many sites.
struct Series {
  const Quantity* quantity = nullptr;
  std::string name;                // the variable's name, for messages
  std::string unit;                // its units attribute
  const double* values = nullptr;  // steps x sites, step-major; NaN where missing
  double validMin = -1e300;        // CF valid_min / valid_max in the variable's unit: outside is missing
  double validMax = 1e300;
};

struct SitesInput {
  std::size_t steps = 0;
  std::size_t sites = 0;
  std::vector<Series> series;          // at most one of each quantity
  std::vector<double> sitePressure;    // Pa, per site: for specific humidity without a pressure variable
  std::vector<double> stepStartHours;  // hours since 1970-01-01 00:00 of each step's start, the file's clock
  std::vector<double> offsetHours;     // per site: hours from the file's clock to the site's (its days)
  std::vector<char> convert;           // per site: 0 leaves it out (masked), empty: every site
  std::optional<double> maxGapHours;   // missing values in gaps up to this long are filled; none: no filling
  double dtHours = 1.0;
  SaturationVapourPressure svp = nullptr;
  bool keepWeather = false;  // also the values in their domain's units (the first site)
};

enum class SiteStatus { ok, failed, skipped };

struct SiteOutcome {
  SiteStatus status = SiteStatus::ok;
  std::string key;       // the quantity at fault ("" when ok)
  std::string variable;  // its variable
  std::string kind;      // "missing", "outside", "humidity" (a derived humidity beyond any), "everywhere"
  std::size_t step = 0;  // the first step at fault
  double value = 0.0;    // the value there, in the domain's unit (NaN when missing)
  std::string reason;    // what is wrong: "W m-2 is not a shortwave flux"
  std::string warning;   // the gaps filled, "" for none
};

struct SitesOutput {
  std::vector<float> records;    // 9 x steps x sites, as the forcing file gives them to the model
  std::vector<double> observed;  // steps x sites, m (NaN where none); empty without an observed SWE
  std::vector<SiteOutcome> sites;
  // With keepWeather, of the first site, in the domain units (as metconvert
  // reads its text): SW, LW, snowfall, rainfall (kg/m2/s), Ta (K), RH
  // (fraction, clipped), wind (m/s), pressure (Pa).
  std::array<std::vector<double>, 8> weather;
  // With keepWeather, the record lines of the first site as its forcing file
  // holds them: a value converted as metconvert writes it, a value given in
  // the model's unit as the shortest text of its 4-byte float (so that the
  // file reads back to the records above, bit for bit).
  std::string recordText;
};

// Converts every site; the records of a site that fails or is left out are NaN.
SitesOutput convertSites(const SitesInput& input);

}  // namespace pointsnow::forcing
