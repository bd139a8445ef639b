// The 12-column hourly forcing text common in snow-model intercomparisons:
// year month day hour, incoming shortwave and longwave (W/m2), snowfall and
// rainfall (kg/m2/s), air temperature (K), relative humidity (%), wind speed
// (m/s) and air pressure (Pa), separated by blanks.
#pragma once

#include <string>

#include "tools/common/calendar.hpp"

namespace pointsnow::tools {

inline constexpr int met12ColumnCount = 12;

struct Met12Record {
  CalendarHour time;      // the record's date and hour
  double SW = 0.0;        // incoming shortwave, W/m2
  double LW = 0.0;        // incoming longwave, W/m2
  double snowfall = 0.0;  // kg/m2/s
  double rainfall = 0.0;  // kg/m2/s
  double Ta = 273.15;     // air temperature, K
  double RH = 0.0;        // relative humidity, %
  double wind = 0.0;      // m/s
  double pressure = 0.0;  // Pa
};

// Names of the 12 columns, for messages.
const char* met12ColumnName(int index);

// One line in fixed columns, like the files this format usually comes in.
void appendMet12Record(std::string& out, const Met12Record& record);

}  // namespace pointsnow::tools
