// The weather events of a season, planned before the hourly series is made:
// storms (fronts with cloud, wind and precipitation), cold spells (clear,
// calm, very cold days of a winter high) and one warm spring storm that
// brings rain onto the snowpack.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/calendar.hpp"

namespace pointsnow::tools {

enum class EventKind { storm, springRain, coldSpell };

struct WeatherEvent {
  EventKind kind = EventKind::storm;
  long startHour = 0;      // hours after the start of the first record
  long durationHours = 0;  // hr
  double intensity = 0.0;  // typical precipitation rate at the storm's height, mm/hr of water
  double depth = 0.0;      // cold spell: how much colder than usual, degrees C
  long endHour() const { return startHour + durationHours; }
};

struct EventPlanInput {
  std::uint64_t seed = 1;
  CalendarHour first;     // start of the first record
  long hourCount = 0;     // length of the series, hr
  bool southern = false;  // southern hemisphere: the seasons fall six months later
};

// Events sorted by start; storms never overlap a cold spell or the spring rain.
std::vector<WeatherEvent> planWeatherEvents(const EventPlanInput& input);

// Month of the northern-hemisphere calendar with the same season (July for
// a southern January).
int seasonalMonth(int month, bool southern);

}  // namespace pointsnow::tools
