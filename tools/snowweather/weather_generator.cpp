#include "tools/snowweather/weather_generator.hpp"

#include <algorithm>
#include <cmath>

#include "tools/common/file_output.hpp"
#include "tools/common/forcing_format.hpp"
#include "tools/common/number_text.hpp"
#include "tools/common/portable_math.hpp"
#include "tools/snowweather/random.hpp"
#include "tools/snowweather/sky_radiation.hpp"
#include "tools/snowweather/weather_events.hpp"

namespace pointsnow::tools {

namespace {

// Random streams, one per process (the events use stream 1).
constexpr std::uint64_t temperatureStream = 2;
constexpr std::uint64_t cloudStream = 3;
constexpr std::uint64_t humidityStream = 4;
constexpr std::uint64_t windStream = 5;
constexpr std::uint64_t precipitationStream = 6;
constexpr std::uint64_t sunshineStream = 7;
constexpr std::uint64_t pressureStream = 8;

// Seasonal cycle of the daily mean air temperature at offset 0 (a site near
// 1300 m in the Alps): mean, half the annual swing, and the warmest day.
constexpr double annualMeanTemperature = 5.5;  // degrees C
constexpr double annualAmplitude = 8.5;        // degrees C
constexpr double warmestDayNorth = 200.0;      // day of the year (19 July)
constexpr double hemisphereShiftDays = 183.0;  // the same season half a year later in the south
constexpr double daysPerYear = 365.25;

// Synoptic variation: persistence and spread of the temperature anomaly.
constexpr double synopticHours = 60.0;
constexpr double synopticSpread = 3.0;  // degrees C
constexpr double hourlyNoiseHours = 3.0;
constexpr double hourlyNoiseSpread = 0.3;  // degrees C

// Storm temperature: warm air ahead of a front, cold air behind it.
constexpr double warmSectorAnomaly = 1.5;  // degrees C at the storm's start
constexpr double coldFrontDrop = 4.0;      // degrees C from start to end of the storm
constexpr double postStormCooling = 2.0;   // degrees C just after a storm, fading over a day
constexpr double postStormHours = 24.0;
constexpr double cloudBuildUpHours = 6.0;  // clouds thicken this long before a storm
constexpr double coldSpellRampIn = 12.0;   // hr
constexpr double coldSpellRampOut = 24.0;  // hr
constexpr double springRainFloor = 4.0;    // degrees C: the warm storm rains even on a high site
constexpr double springRainWarmth = 2.0;   // degrees C above the usual weather

// Diurnal cycle: range under a full cloud cover and its growth under a clear sky.
constexpr double overcastRange = 2.5;     // degrees C
constexpr double clearRangeGain = 10.0;   // degrees C
constexpr double cloudMemoryHours = 8.0;  // the ground's memory of the recent sky
constexpr double coldestHour = 6.0;       // near sunrise
constexpr double warmestHour = 15.0;

// Clouds: cover in fair weather, in storms, in cold spells, and its variation.
constexpr double fairCloud = 0.45;
constexpr double stormCloud = 0.98;
constexpr double coldSpellCloud = 0.1;
constexpr double cloudHours = 10.0;
constexpr double cloudSpread = 0.3;
constexpr double stormCloudSteadiness = 0.85;  // share of the cover's variation a storm's overcast suppresses

// Humidity of the air mass: base relative humidity and its variation.
constexpr double fairHumidity = 0.6;
constexpr double cloudHumidityGain = 0.3;
constexpr double stormHumidity = 0.97;
constexpr double humidityHours = 24.0;
constexpr double humiditySpread = 0.06;
constexpr double minHumidity = 0.1;

// Wind: mean speed in fair weather and storms, variation, calm nights.
constexpr double fairWind = 2.0;   // m/s
constexpr double stormWind = 5.0;  // m/s
constexpr double coldSpellWindCut = 0.4;
constexpr double daytimeWindGain = 0.4;
constexpr double windHours = 6.0;
constexpr double windSpread = 0.45;      // of the log of the speed
constexpr double anemometerStart = 0.3;  // m/s: below it the cup anemometer stands still
constexpr double calmNightWind = 1.2;    // m/s: a clear night below this speed is calm
constexpr double calmNightCloud = 0.5;
constexpr double nightWindCut = 0.3;  // fair-weather nights are stiller (stable air near the ground)

// Precipitation within a storm: shape over the storm and hourly variation.
constexpr double stormShapeExponent = 0.5;         // rates rise and fall as the square root of a half sine
constexpr double stormShapeFloor = 1e-6;           // keeps the power's base above 0 at a storm's very start
constexpr double hourlyPrecipitationSpread = 0.7;  // of the log of the hourly rate
constexpr double minPrecipitation = 0.05;          // mm/hr: lighter hours count as dry
constexpr double showerCloud = 0.85;
constexpr double showerChance = 0.06;
constexpr double showerRate = 0.3;    // mm/hr
constexpr double showerSpread = 0.6;  // of the log of a shower's rate

// Snow and rain: the linear split between these air temperatures.
constexpr double allSnowBelow = -1.0;  // degrees C
constexpr double allRainAbove = 3.0;   // degrees C

// Shortwave flicker of broken clouds, and pressure variation.
constexpr double sunshineSpread = 0.05;
constexpr double pressureHours = 72.0;
constexpr double pressureSpread = 500.0;  // Pa
constexpr double stormPressureDrop = 1000.0;

// A first-order autoregressive process with a given persistence (hours) and
// stationary spread, started from its stationary distribution.
class Persistent {
 public:
  Persistent(RandomStream& random, double hours, double spread)
      : random_(random),
        keep_(portable::exp(-1.0 / hours)),
        innovation_(spread * std::sqrt(1.0 - keep_ * keep_)),
        value_(spread * random.normal()) {}
  double step() {
    value_ = keep_ * value_ + innovation_ * random_.normal();
    return value_;
  }

 private:
  RandomStream& random_;
  double keep_;
  double innovation_;
  double value_;
};

double clamp(double value, double low, double high) { return std::min(high, std::max(low, value)); }

// Shape of the diurnal temperature cycle, -1 at the coldest hour and +1 at
// the warmest, half cosines between them.
double diurnalShape(double hour) {
  if (hour >= coldestHour && hour < warmestHour)
    return -portable::cos(portable::pi * (hour - coldestHour) / (warmestHour - coldestHour));
  const double sinceWarmest = hour >= warmestHour ? hour - warmestHour : hour + 24.0 - warmestHour;
  return portable::cos(portable::pi * sinceWarmest / (24.0 - (warmestHour - coldestHour)));
}

// How the planned events act on one hour.
struct EventInfluence {
  double stormness = 0.0;       // 0 fair weather to 1 inside a storm
  double stormProgress = -1.0;  // 0 to 1 through the storm under way, -1 for none
  double stormIntensity = 0.0;  // mm/hr
  double stormAnomaly = 0.0;    // degrees C
  bool springRain = false;
  double coldness = 0.0;   // 0 to 1 of the cold spell's depth
  double coldDepth = 0.0;  // degrees C
};

EventInfluence influenceAt(const std::vector<WeatherEvent>& events, long hour) {
  EventInfluence influence;
  const double t = static_cast<double>(hour) + 0.5;
  for (const auto& event : events) {
    const double start = static_cast<double>(event.startHour);
    const double end = static_cast<double>(event.endHour());
    if (event.kind == EventKind::coldSpell) {
      if (t < start || t >= end) continue;
      influence.coldness = std::min({1.0, (t - start) / coldSpellRampIn, (end - t) / coldSpellRampOut});
      influence.coldDepth = event.depth;
      continue;
    }
    if (t >= start - cloudBuildUpHours && t < start)
      influence.stormness = std::max(influence.stormness, 1.0 - (start - t) / cloudBuildUpHours);
    if (t >= start && t < end) {
      influence.stormness = 1.0;
      influence.stormProgress = (t - start) / (end - start);
      influence.stormIntensity = event.intensity;
      influence.springRain = event.kind == EventKind::springRain;
      influence.stormAnomaly += warmSectorAnomaly - coldFrontDrop * influence.stormProgress;
    }
    if (event.kind == EventKind::storm && t >= end && t < end + postStormHours)
      influence.stormAnomaly -= postStormCooling * (1.0 - (t - end) / postStormHours);
  }
  return influence;
}

}  // namespace

std::vector<HourlyWeather> generateWeather(const WeatherSettings& settings) {
  if (!isValidDate(settings.firstDay) || !isValidDate(settings.lastDay))
    throw ToolError("the first and last day must be valid dates");
  const long firstDay = daysFromCivil(settings.firstDay);
  const long lastDay = daysFromCivil(settings.lastDay);
  if (lastDay < firstDay) throw ToolError("the last day comes before the first day");
  const long hourCount = (lastDay - firstDay + 1) * 24;
  const bool southern = settings.latitude < 0.0;

  EventPlanInput plan;
  plan.seed = settings.seed;
  plan.first = CalendarHour{settings.firstDay, 0};
  plan.hourCount = hourCount;
  plan.southern = southern;
  const std::vector<WeatherEvent> events = planWeatherEvents(plan);

  RandomStream temperatureRandom(settings.seed, temperatureStream);
  RandomStream cloudRandom(settings.seed, cloudStream);
  RandomStream humidityRandom(settings.seed, humidityStream);
  RandomStream windRandom(settings.seed, windStream);
  RandomStream precipitationRandom(settings.seed, precipitationStream);
  RandomStream sunshineRandom(settings.seed, sunshineStream);
  RandomStream pressureRandom(settings.seed, pressureStream);
  Persistent synoptic(temperatureRandom, synopticHours, synopticSpread);
  Persistent hourlyNoise(temperatureRandom, hourlyNoiseHours, hourlyNoiseSpread);
  Persistent cloudNoise(cloudRandom, cloudHours, cloudSpread);
  Persistent humidityNoise(humidityRandom, humidityHours, humiditySpread);
  Persistent windNoise(windRandom, windHours, windSpread);
  Persistent pressureNoise(pressureRandom, pressureHours, 1.0);

  const double warmestDay = southern ? warmestDayNorth - hemisphereShiftDays : warmestDayNorth;
  double recentCloud = fairCloud;

  std::vector<HourlyWeather> series;
  series.reserve(static_cast<std::size_t>(hourCount));
  for (long hour = 0; hour < hourCount; ++hour) {
    HourlyWeather w;
    w.time = calendarFromHours(firstDay * 24 + hour);
    const EventInfluence influence = influenceAt(events, hour);
    const double s = influence.stormness;
    const double k = influence.coldness;
    const double solarHour = w.time.hour + 0.5;
    const int day = dayOfYear(w.time.date);

    // Sky: fair-weather cover, thickening towards a storm, clearing in a cold spell.
    double cloudTarget = fairCloud + (stormCloud - fairCloud) * s;
    cloudTarget = cloudTarget * (1.0 - k) + coldSpellCloud * k;
    w.cloud = clamp(cloudTarget + cloudNoise.step() * (1.0 - stormCloudSteadiness * s), 0.0, 1.0);
    recentCloud += (w.cloud - recentCloud) / cloudMemoryHours;

    // Air temperature: season, offset, synoptic anomaly, events, diurnal cycle.
    const double seasonal =
        annualMeanTemperature +
        annualAmplitude * portable::cos(2.0 * portable::pi * (day + solarHour / 24.0 - warmestDay) / daysPerYear);
    double airMass =
        seasonal + settings.temperatureOffset + synoptic.step() + influence.stormAnomaly - influence.coldDepth * k;
    if (influence.springRain) airMass = std::max(airMass + springRainWarmth, springRainFloor);
    const double halfRange = 0.5 * (overcastRange + clearRangeGain * (1.0 - recentCloud));
    const double shape = diurnalShape(solarHour);
    w.Ta = roundedAsPrinted(airMass + halfRange * shape + hourlyNoise.step(), temperatureDecimals);

    // Humidity: the air mass keeps its vapour through the day, so the relative
    // humidity falls as the afternoon warms and rises towards saturation at night.
    double baseHumidity = clamp(fairHumidity + cloudHumidityGain * w.cloud + humidityNoise.step(), 0.3, 0.98);
    baseHumidity = baseHumidity * (1.0 - s) + stormHumidity * s;
    const double vapourPressure = baseHumidity * saturationVapourPressure(airMass);  // Pa
    w.RH = roundedAsPrinted(clamp(vapourPressure / saturationVapourPressure(w.Ta), minHumidity, 1.0), humidityDecimals);

    // Precipitation: storms and the spring rain, now and then a shower from a
    // heavy sky; split into snow and rain by the air temperature.
    double rate = 0.0;  // mm/hr
    const double precipitationDraw = precipitationRandom.normal();
    const double showerDraw = precipitationRandom.uniform();
    if (influence.stormProgress >= 0.0) {
      const double envelope = portable::pow(
          std::max(portable::sin(portable::pi * influence.stormProgress), stormShapeFloor), stormShapeExponent);
      rate = influence.stormIntensity * envelope *
             portable::exp(hourlyPrecipitationSpread * precipitationDraw -
                           0.5 * hourlyPrecipitationSpread * hourlyPrecipitationSpread);
    } else if (w.cloud > showerCloud && showerDraw < showerChance) {
      rate = showerRate * portable::exp(showerSpread * precipitationDraw);
    }
    if (rate < minPrecipitation) rate = 0.0;
    w.P = roundedAsPrinted(rate * settings.precipitationFactor / 1000.0, precipitationDecimals);
    const double snowFraction = clamp((allRainAbove - w.Ta) / (allRainAbove - allSnowBelow), 0.0, 1.0);
    w.snowfall = w.P * snowFraction;
    w.rainfall = w.P - w.snowfall;

    // Wind: stronger in storms, weaker in cold spells, a daytime breeze in fair
    // weather, calm on clear still nights.
    double meanWind = fairWind + (stormWind - fairWind) * s;
    meanWind *= 1.0 - coldSpellWindCut * k;
    meanWind *= 1.0 + daytimeWindGain * (1.0 - w.cloud) * std::max(0.0, shape);
    const bool night = w.time.hour < 7 || w.time.hour >= 20;
    if (night) meanWind *= 1.0 - nightWindCut * (1.0 - s);
    double wind = meanWind * portable::exp(windNoise.step() - 0.5 * windSpread * windSpread);
    if (wind < anemometerStart || (night && s == 0.0 && w.cloud < calmNightCloud && wind < calmNightWind)) wind = 0.0;
    w.V = roundedAsPrinted(wind, windDecimals);

    // Radiation: the sun's path through the hour, dimmed by the clouds; the
    // sky's longwave from the air's temperature and vapour and the clouds.
    const double flicker = 1.0 + sunshineSpread * sunshineRandom.normal();
    const double shortwave =
        clearSkyShortwave(settings.latitude, day, w.time.hour) * cloudTransmission(w.cloud) * std::max(0.0, flicker);
    w.Qsi = roundedAsPrinted(shortwave, radiationDecimals);
    w.Qli = roundedAsPrinted(incomingLongwave(w.Ta, w.RH * saturationVapourPressure(w.Ta), w.cloud), radiationDecimals);

    w.pressure = roundedAsPrinted(settings.pressure + pressureSpread * pressureNoise.step() - stormPressureDrop * s, 0);
    series.push_back(w);
  }

  std::vector<CalendarHour> times;
  std::vector<double> temperatures;
  times.reserve(series.size());
  temperatures.reserve(series.size());
  for (const auto& w : series) {
    times.push_back(w.time);
    temperatures.push_back(w.Ta);
  }
  const std::vector<double> ranges = dailyTemperatureRanges(times, temperatures);
  for (std::size_t i = 0; i < series.size(); ++i) series[i].diurnalRange = ranges[i];
  return series;
}

}  // namespace pointsnow::tools
