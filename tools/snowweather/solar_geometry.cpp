/*
 * Derives the sun's height from simple annual cycles and the spherical zenith formula; cosZenith()
 * takes the declination in radians, as solarDeclination() returns it.
 */
#include "tools/snowweather/solar_geometry.hpp"

#include "tools/common/portable_math.hpp"

namespace pointsnow::tools {

namespace {

constexpr double axialTilt = 0.40928;      // radians (23.45 degrees)
constexpr double daysPerYear = 365.0;      // of the annual cycles below
constexpr double springEquinoxDay = 81.0;  // day of the year when the declination crosses 0
constexpr double eccentricityAmplitude = 0.033;

}  // namespace

// Day 81 gives 0; day 172, about a quarter cycle later, gives nearly +0.409.
double solarDeclination(int dayOfYear) {
  return axialTilt * portable::sin(2.0 * portable::pi * (dayOfYear - springEquinoxDay) / daysPerYear);
}

double earthSunDistanceFactor(int dayOfYear) {
  return 1.0 + eccentricityAmplitude * portable::cos(2.0 * portable::pi * dayOfYear / daysPerYear);
}

double cosZenith(double latitudeDeg, double declination, double solarHour) {
  const double latitude = latitudeDeg * portable::pi / 180.0;
  // The sun turns 15 degrees an hour: 6:00 gives -pi/2, noon 0, 18:00 +pi/2.
  const double hourAngle = (solarHour - 12.0) * portable::pi / 12.0;
  return portable::sin(latitude) * portable::sin(declination) +
         portable::cos(latitude) * portable::cos(declination) * portable::cos(hourAngle);
}

}  // namespace pointsnow::tools
