// Conversion of a 12-column hourly forcing text (see met12_format.hpp) to a
// pointsnow forcing file: unit conversions, the diurnal temperature range of
// every calendar day, the header from the first record, and a refusal of
// every record that cannot be filled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/calendar.hpp"
#include "tools/common/forcing_format.hpp"

namespace pointsnow::tools {

struct ConversionSettings {
  long hourOffset = 0;   // hours added to every record's time (e.g. from UTC to local solar time)
  ForcingHeader header;  // initial state and options; the start time is taken from the first record
};

struct ConversionResult {
  std::string forcing;              // the whole forcing file
  std::vector<CalendarHour> times;  // every record's time, after the offset
  std::vector<double> dailyRanges;  // every record's diurnal temperature range, degrees C
  double meanPressure = 0.0;        // mean of the known pressures, Pa
  std::size_t pressureCount = 0;    // records with a known pressure
};

// One hour of weather in the units the forcing is made from.
struct HourlyWeather {
  CalendarHour time;          // the hour's date and hour of the day
  double SW = 0.0;            // incoming shortwave, W/m2
  double LW = 0.0;            // incoming longwave, W/m2
  double snowfall = 0.0;      // kg/m2/s
  double rainfall = 0.0;      // kg/m2/s
  double Ta = 273.15;         // air temperature, K
  double RH = 0.0;            // relative humidity, fraction, at most 1
  double wind = 0.0;          // m/s
  double pressure = 0.0;      // air pressure, Pa
  bool pressureKnown = true;  // false: no pressure for this hour
};

// The forcing file of consecutive hours whose values have been checked (the
// caller's hour offset already applied): the unit conversions, the diurnal
// range of every calendar day, the mean pressure and the header from the
// first hour. Throws ToolError for an empty series.
ConversionResult convertHours(const std::vector<HourlyWeather>& hours, const ConversionSettings& settings);

// Converts the whole text. Throws ToolError naming the first input line that
// cannot be used: a wrong number of columns, text that is not a number, NaN,
// a missing-value marker (-999, -9999 or below) in a column the forcing
// needs, an impossible value, or a time that is not one hour after the
// previous record's. Blank lines and lines starting with '#' are skipped.
ConversionResult convertMet12(std::string_view text, const ConversionSettings& settings);

}  // namespace pointsnow::tools
