// A deterministic hourly weather series for one winter at a mountain site:
// a seasonal temperature cycle, synoptic variation, storms, cold spells, a
// spring rain on snow, diurnal cycles of temperature, humidity and wind, calm
// nights, and shortwave and longwave radiation that follow the sun and the
// clouds. The same settings give the same series on every platform.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/calendar.hpp"

namespace pointsnow::tools {

struct WeatherSettings {
  std::uint64_t seed = 1;
  double latitude = 46.5;            // degrees north (negative south)
  double temperatureOffset = 0.0;    // degrees C added to every air temperature (about -0.65 per 100 m)
  double precipitationFactor = 1.0;  // multiplies every precipitation rate
  CivilDate firstDay{2021, 10, 1};   // first day of the series (from 00:00)
  CivilDate lastDay{2022, 6, 30};    // last day of the series (to 24:00)
  double pressure = 85000.0;         // mean air pressure, Pa
};

// One hour of weather; the record covers the hour that starts at `time`.
struct HourlyWeather {
  CalendarHour time;
  double Ta = 0.0;            // air temperature, degrees C
  double P = 0.0;             // precipitation rate, m/hr of water
  double snowfall = 0.0;      // the part of P that falls as snow, m/hr
  double rainfall = 0.0;      // the part of P that falls as rain, m/hr
  double V = 0.0;             // wind speed, m/s (0 in calm hours)
  double RH = 0.0;            // relative humidity over water, fraction
  double diurnalRange = 0.0;  // max - min of Ta over the calendar day, degrees C
  double Qsi = 0.0;           // incoming shortwave, kJ/m2/hr
  double Qli = 0.0;           // incoming longwave, kJ/m2/hr
  double pressure = 0.0;      // air pressure, Pa
  double cloud = 0.0;         // cloud cover, fraction
};

// Decimals to which the series is rounded, as an instrument would resolve it
// (and so that what is printed is exactly what the series holds).
inline constexpr int temperatureDecimals = 2;    // degrees C
inline constexpr int precipitationDecimals = 5;  // m/hr (0.01 mm)
inline constexpr int windDecimals = 1;           // m/s
inline constexpr int humidityDecimals = 3;       // fraction
inline constexpr int radiationDecimals = 1;      // kJ/m2/hr

// Throws ToolError for settings it cannot work with (last day before the first).
std::vector<HourlyWeather> generateWeather(const WeatherSettings& settings);

}  // namespace pointsnow::tools
