#include "tools/snowweather/weather_events.hpp"

#include <algorithm>
#include <array>

#include "tools/common/portable_math.hpp"
#include "tools/snowweather/random.hpp"

namespace pointsnow::tools {

namespace {

constexpr std::uint64_t eventStream = 1;

// Mean hours from the end of one storm to the start of the next, and the
// median precipitation rate at a storm's height (mm/hr), by seasonal month.
constexpr std::array<double, 12> stormGapHours = {88, 88, 92, 96, 96, 100, 120, 120, 110, 100, 90, 88};
constexpr std::array<double, 12> stormIntensity = {0.85, 0.85, 0.9, 1.0, 1.1, 1.4, 1.5, 1.5, 1.3, 1.1, 1.0, 0.9};
constexpr double intensitySpread = 0.45;  // standard deviation of the log of a storm's intensity
constexpr double minStormHours = 12.0;
constexpr double maxStormHours = 54.0;
constexpr long minShortStormHours = 8;  // a storm cut short by a cold spell shorter than this is dropped
constexpr long quietHoursAfterStorm = 24;
constexpr double minDelayAfterEvent = 6.0;  // hr: a storm due inside a cold spell comes this long after it at least
constexpr double maxDelayAfterEvent = 36.0;

// Chance per day that a cold spell begins, by seasonal month (winter only).
constexpr std::array<double, 12> coldSpellChancePerDay = {0.025, 0.025, 0.01, 0, 0, 0, 0, 0, 0, 0, 0.008, 0.02};
constexpr double minColdSpellHours = 72.0;
constexpr double maxColdSpellHours = 168.0;
constexpr double minColdSpellDepth = 4.0;  // degrees C
constexpr double maxColdSpellDepth = 8.0;
constexpr long hoursBetweenColdSpells = 72;  // at least, from the end of one to the start of the next

// The warm spring storm: between these days of the (northern) year.
constexpr int springRainFirstDay = 98;  // 8 April
constexpr int springRainLastDay = 118;  // 28 April
constexpr double springRainMinHours = 20.0;
constexpr double springRainMaxHours = 36.0;
constexpr double springRainIntensity = 1.5;  // mm/hr
constexpr int southernDayShift = 183;        // days between the same season in the two hemispheres

bool overlaps(long start, long end, const WeatherEvent& event, long margin) {
  return start < event.endHour() + margin && end + margin > event.startHour;
}

}  // namespace

int seasonalMonth(int month, bool southern) { return southern ? (month + 5) % 12 + 1 : month; }

std::vector<WeatherEvent> planWeatherEvents(const EventPlanInput& input) {
  RandomStream random(input.seed, eventStream);
  const long firstHour = hoursFromCalendar(input.first);
  auto monthAt = [&](long hour) {
    return seasonalMonth(calendarFromHours(firstHour + hour).date.month, input.southern);
  };

  std::vector<WeatherEvent> fixed;  // cold spells and the spring rain, which storms avoid

  // Cold spells: day by day through the winter months.
  for (long day = 0; day * 24 < input.hourCount; ++day) {
    const long hour = day * 24;
    const double chance = coldSpellChancePerDay[static_cast<std::size_t>(monthAt(hour) - 1)];
    const bool inSpell = !fixed.empty() && hour < fixed.back().endHour() + hoursBetweenColdSpells;
    if (chance <= 0.0 || inSpell || !random.chance(chance)) continue;
    WeatherEvent spell;
    spell.kind = EventKind::coldSpell;
    spell.startHour = hour + static_cast<long>(random.uniform(0.0, 24.0));
    spell.durationHours = static_cast<long>(random.uniform(minColdSpellHours, maxColdSpellHours));
    spell.depth = random.uniform(minColdSpellDepth, maxColdSpellDepth);
    fixed.push_back(spell);
  }

  // The warm spring storm, when the series reaches the spring.
  {
    const int rainDay = static_cast<int>(random.uniform(springRainFirstDay, springRainLastDay + 1));
    const long rainHour = static_cast<long>(random.uniform(0.0, 24.0));
    const double hours = random.uniform(springRainMinHours, springRainMaxHours);
    for (long day = 0; day * 24 < input.hourCount; ++day) {
      const CivilDate date = calendarFromHours(firstHour + day * 24).date;
      int northernDay = dayOfYear(date);
      if (input.southern) northernDay = (northernDay + 365 - southernDayShift) % 365 + 1;
      if (northernDay != rainDay) continue;
      WeatherEvent rain;
      rain.kind = EventKind::springRain;
      rain.startHour = day * 24 + rainHour;
      rain.durationHours = static_cast<long>(hours);
      rain.intensity = springRainIntensity;
      bool clash = false;
      for (const auto& event : fixed) clash = clash || overlaps(rain.startHour, rain.endHour(), event, 24);
      if (!clash) fixed.push_back(rain);
      break;
    }
  }

  // Storms: a renewal process, each storm followed by a quiet spell.
  std::vector<WeatherEvent> events = fixed;
  double t = random.exponential(stormGapHours[static_cast<std::size_t>(monthAt(0) - 1)] / 2.0);
  while (t < static_cast<double>(input.hourCount)) {
    const long start = static_cast<long>(t);
    const std::size_t month = static_cast<std::size_t>(monthAt(start) - 1);
    const double duration = random.uniform(minStormHours, maxStormHours);
    const double intensity = stormIntensity[month] * portable::exp(intensitySpread * random.normal());
    const double gap = random.exponential(stormGapHours[month]);
    const double delay = random.uniform(minDelayAfterEvent, maxDelayAfterEvent);
    const WeatherEvent* blocking = nullptr;
    for (const auto& event : fixed)
      if (start >= event.startHour && start < event.endHour()) blocking = &event;
    if (blocking != nullptr) {
      // The storm would begin inside a cold spell or the spring rain: it comes when that ends.
      t = static_cast<double>(blocking->endHour()) + delay;
      continue;
    }
    long end = start + static_cast<long>(duration);
    for (const auto& event : fixed)
      if (overlaps(start, end, event, 0)) end = std::min(end, event.startHour);
    if (end - start >= minShortStormHours) {
      WeatherEvent storm;
      storm.kind = EventKind::storm;
      storm.startHour = start;
      storm.durationHours = end - start;
      storm.intensity = intensity;
      events.push_back(storm);
    }
    t = static_cast<double>(end + quietHoursAfterStorm) + gap;
  }
  std::sort(events.begin(), events.end(),
            [](const WeatherEvent& a, const WeatherEvent& b) { return a.startHour < b.startHour; });
  return events;
}

}  // namespace pointsnow::tools
