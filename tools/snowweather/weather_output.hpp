// The generated series written as a pointsnow forcing file or as a 12-column
// file, and the transmission-factor file that goes with it.
#pragma once

#include <string>
#include <vector>

#include "tools/common/forcing_format.hpp"
#include "tools/snowweather/weather_generator.hpp"

namespace pointsnow::tools {

// Header (start time from the first hour) and one record per hour: QnetOb is
// the net radiation over snow estimated from Qsi, Qli and Ta, QgObs is 0.
std::string formatWeatherAsForcing(const std::vector<HourlyWeather>& series, ForcingHeader header);

// Year month day hour (start of the hour), SW, LW (W/m2), snowfall, rainfall
// (kg/m2/s), Ta (K), RH (%), wind (m/s), pressure (Pa).
std::string formatWeatherAsMet12(const std::vector<HourlyWeather>& series);

// tfA and tfC, then the monthly mean diurnal temperature ranges of the series.
std::string formatWeatherTransmissionFile(const std::vector<HourlyWeather>& series, double tfA, double tfC);

}  // namespace pointsnow::tools
