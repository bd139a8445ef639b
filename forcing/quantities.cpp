/*
 * Holds the one table of quantities and the rules for writing their values as text. The conversion
 * looks rows up by key, tests values with withinDomain, and gets its record values from asWritten,
 * which formats a number as the forcing file does and reads it back. A run fed from memory thus
 * gets the same rounded floats as one that reads the file. The table is constant and shared by all
 * callers, who receive pointers or a span into it, not copies.
 */
#include "forcing/quantities.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "support/number_grammar.hpp"

namespace pointsnow::forcing {

namespace {

// Decimals the forcing file writes: finer than any instrument resolves, so
// writing never loses information that matters.
constexpr int temperatureDecimals = 3;  // degrees C, m/s, kJ/m2/hr
constexpr int humidityDecimals = 4;     // fraction
// Rates in m/hr are small, so they need significant digits: 0.0001 kg/m2/s is 0.00036 m/hr, which
// three fixed decimals would write as 0.
constexpr int precipitationDigits = 6;  // significant digits of m/hr

// The water factor of rows that have no water unit. SeriesUnits asks for a water unit before it
// converts a file's unit by that way, so this 0 does not reach a value there.
constexpr double none = 0.0;

// The bounds are those metconvert has always applied: beyond them no
// measurement goes, and the model refuses the record they give.
const std::vector<Quantity> table = {
    {"Ta", "air temperature", "degC", {"air_temperature"}, {"Tair"}, {"Ta", "tas"}, "K", 173.15, 343.15, false, false,
     {}, {}, "is not an air temperature in kelvin", ToModel::celsius, Written::decimals3, false, "", none, true, "Ta"},
    {"P", "precipitation rate", "m h-1", {"lwe_precipitation_rate", "precipitation_flux"}, {}, {"P", "Precip", "pr"},
     "kg m-2 s-1", 0.0, 0.27, false, false, {}, {}, "kg m-2 s-1 is negative or beyond any precipitation (mm/h given?)",
     ToModel::perHour, Written::significant6, false, "mm s-1", 1.0, true, "P"},
    {"rainfall", "rainfall rate", "m h-1", {"rainfall_flux", "lwe_rainfall_rate"}, {"Rainf"}, {}, "kg m-2 s-1", 0.0,
     0.27, false, false, {}, {}, "kg m-2 s-1 is negative or beyond any rainfall (mm/h given?)", ToModel::perHour,
     Written::notWritten, false, "mm s-1", 1.0, true, ""},
    {"snowfall", "snowfall rate", "m h-1", {"snowfall_flux", "lwe_snowfall_rate"}, {"Snowf"}, {}, "kg m-2 s-1", 0.0,
     0.27, false, false, {}, {}, "kg m-2 s-1 is negative or beyond any snowfall (mm/h given?)", ToModel::perHour,
     Written::notWritten, false, "mm s-1", 1.0, true, ""},
    {"V", "wind speed", "m s-1", {"wind_speed"}, {"Wind"}, {"V", "wind"}, "m s-1", 0.0, 120.0, false, false, {}, {},
     "m s-1 is negative or beyond any wind", ToModel::none, Written::decimals3, false, "", none, true, "V"},
    // Readings a little above 100 % are a sensor's overshoot in fog: saturated air.
    {"RH", "relative humidity", "1", {"relative_humidity"}, {}, {"RH", "hurs"}, "1", 0.0, 1.1, false, false, {}, 1.0,
     "is not a relative humidity (a fraction: 1 is 100 %, at most 1.1)", ToModel::none, Written::decimals4, false, "",
     none, true, "RH"},
    {"specific_humidity", "specific humidity", "1", {"specific_humidity"}, {"Qair"}, {"huss"}, "kg kg-1", 0.0, 1.0,
     false, true, {}, {}, "kg kg-1 is not a specific humidity", ToModel::none, Written::notWritten, false, "", none,
     true, ""},
    {"dew_point_temperature", "dew point temperature", "degC", {"dew_point_temperature"}, {}, {"Td", "dewpoint"}, "K",
     173.15, 343.15, false, false, {}, {}, "is not a dew point temperature in kelvin", ToModel::celsius,
     Written::notWritten, false, "", none, true, ""},
    {"pressure", "surface air pressure", "Pa", {"surface_air_pressure", "air_pressure"}, {"Psurf", "PSurf"}, {"ps"},
     "Pa", 10000.0, 120000.0, false, false, {}, {}, "Pa is not an air pressure where snow lies (hPa given?)",
     ToModel::none, Written::notWritten, false, "", none, true, ""},
    {"diurnalRange", "diurnal range of the air temperature", "degC", {}, {}, {"diurnalRange"}, "K", 0.0, 70.0, false,
     false, {}, {}, "K is not a diurnal range of the air temperature", ToModel::none, Written::decimals3, true, "",
     none, true, ""},
    // Small negative night readings of a pyranometer (its offset) count as 0.
    {"QsiObs", "incoming shortwave radiation", "kJ m-2 h-1", {"surface_downwelling_shortwave_flux_in_air"},
     {"SWdown"}, {"QsiObs", "rsds"}, "W m-2", -10.0, 1500.0, false, false, 0.0, {}, "W m-2 is not a shortwave flux",
     ToModel::perHour, Written::decimals3, false, "", none, true, "Qsi"},
    {"QnetOb", "net radiation", "kJ m-2 h-1", {"surface_net_downward_radiative_flux"}, {"Rnet"}, {"QnetOb"}, "W m-2",
     -800.0, 1500.0, false, false, {}, {}, "W m-2 is not a net radiation", ToModel::perHour, Written::decimals3, false,
     "", none, true, ""},
    {"QgObs", "ground heat flux", "kJ m-2 h-1", {"downward_heat_flux_in_soil"}, {"Qg"}, {"QgObs"}, "W m-2", -1000.0,
     1000.0, false, false, {}, {}, "W m-2 is not a ground heat flux", ToModel::perHour, Written::decimals3, false, "",
     none, true, ""},
    {"QliObs", "incoming longwave radiation", "kJ m-2 h-1", {"surface_downwelling_longwave_flux_in_air"}, {"LWdown"},
     {"QliObs", "rlds"}, "W m-2", 0.0, 1000.0, true, false, {}, {}, "W m-2 is not a longwave flux", ToModel::perHour,
     Written::decimals3, false, "", none, true, "Qli"},
    {"observed_swe", "observed snow water equivalent", "m",
     {"lwe_thickness_of_surface_snow_amount", "surface_snow_amount"}, {}, {"SWE_obs", "observed_swe"}, "m", 0.0,
     100.0, false, false, {}, {}, "m is not a snow water equivalent", ToModel::none, Written::notWritten, false,
     "kg m-2", 0.001, true, "SWE"},
    // Outputs only: their standard names, for the files written.
    {"Ts", "snow surface temperature", "degC", {"surface_temperature"}, {}, {}, "", 0, 0, false, false, {}, {}, "",
     ToModel::none, Written::notWritten, false, "", none, false, "Ts"},
    {"Qh", "sensible heat flux", "kJ m-2 h-1", {"surface_downward_sensible_heat_flux"}, {}, {}, "", 0, 0, false,
     false, {}, {}, "", ToModel::none, Written::notWritten, false, "", none, false, "Qh"},
    {"Qe", "latent heat flux", "kJ m-2 h-1", {"surface_downward_latent_heat_flux"}, {}, {}, "", 0, 0, false, false, {},
     {}, "", ToModel::none, Written::notWritten, false, "", none, false, "Qe"},
    {"Tc", "canopy temperature", "degC", {"canopy_temperature"}, {}, {}, "", 0, 0, false, false, {}, {}, "",
     ToModel::none, Written::notWritten, false, "", none, false, "Tc"},
    {"depth", "snow depth", "m", {"surface_snow_thickness"}, {}, {}, "", 0, 0, false, false, {}, {}, "",
     ToModel::none, Written::notWritten, false, "", none, false, "depth"},
};

// Removes trailing zeros of a fraction and a bare trailing point; "-0" becomes "0".
void trimFraction(std::string& text) {
  // Only zeros after a decimal point may go: "2.500" becomes "2.5" and "3.000" becomes "3", but
  // "100" has no point and must keep its zeros. Text with an exponent is left alone, since its
  // last zeros may belong to the exponent.
  if (text.find('.') != std::string::npos && text.find_first_of("eE") == std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A small negative value can round to nothing: -0.0002 at three decimals is "-0.000", trimmed to
  // "-0".
  if (text == "-0") text = "0";
}

}  // namespace

// The order of the rows has a meaning for callers: convertSites checks variables in this order,
// and at the same step the earlier row is the one reported. The table is built at run time, so
// static initializers in other source files must not rely on it.
std::span<const Quantity> quantities() { return table; }

const Quantity* findQuantity(std::string_view key) {
  // Returns null for an unknown key. The conversion dereferences the result for "RH", "P" and the
  // recordKeys without a test, so renaming one of those rows means changing the key there too.
  for (const Quantity& quantity : table) {
    if (quantity.key == key) return &quantity;
  }
  return nullptr;
}

bool withinDomain(const Quantity& q, double value) {
  // Both bounds belong to the domain unless their flag excludes them: relative humidity, with
  // neither excluded, accepts 0 and 1.1 themselves. The value must be in the domain's unit, not
  // the model's.
  const bool aboveLowest = q.lowestExcluded ? value > q.lowest : value >= q.lowest;
  const bool belowHighest = q.highestExcluded ? value < q.highest : value <= q.highest;
  return aboveLowest && belowHighest;  // NaN is neither
}

std::string decimalText(double value, int decimals) {
  // Fixed notation writes the largest double with 309 digits before the point, so the buffer has
  // room for those, a sign, and the few decimals used here. The result's error code is not looked
  // at, so a much larger `decimals` needs a larger buffer.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  trimFraction(text);
  return text;
}

std::string significantText(double value, int digits) {
  char buffer[64];
  // The general format with a precision follows printf's %g: it drops trailing zeros itself, so
  // trimFraction is not needed, and it turns to an exponent for very small values. With 6 digits
  // 0.00108 stays "0.00108" and 0.0000123456789 becomes "1.23457e-05".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  std::string text(buffer, result.ptr);
  if (text == "-0") text = "0";
  return text;
}

std::string recordValueText(const Quantity& quantity, double value) {
  // Expects a value already in the model's unit. Quantities that are not written have no format of
  // their own and share the three decimals below.
  switch (quantity.written) {
    case Written::decimals4:
      return decimalText(value, humidityDecimals);
    case Written::significant6:
      return significantText(value, precipitationDigits);
    case Written::decimals3:
    case Written::notWritten:
      break;
  }
  return decimalText(value, temperatureDecimals);
}

float asWritten(const Quantity& quantity, double value) {
  float read = std::nanf("");
  // An empty result from convertReal counts as success; anything else gives NaN. A humidity of
  // 0.123456 becomes "0.1235" and returns as the float read from that text, not as the float
  // nearest to the unrounded value.
  if (!convertReal(recordValueText(quantity, value), read).empty()) return std::nanf("");
  return read;
}

}  // namespace pointsnow::forcing
