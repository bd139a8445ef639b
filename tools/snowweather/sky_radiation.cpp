#include "tools/snowweather/sky_radiation.hpp"

#include <algorithm>

#include "tools/common/net_radiation.hpp"
#include "tools/common/portable_math.hpp"
#include "tools/snowweather/solar_geometry.hpp"

namespace pointsnow::tools {

namespace {

constexpr int sunSamplesPerHour = 12;  // midpoints at which the sun's height is taken

// Clear-sky transmissivity of the atmosphere grows with the sun's height
// (shorter path through the air): about 0.70 at a winter noon, 0.79 in summer.
constexpr double clearTransmissivityLow = 0.66;
constexpr double clearTransmissivitySlope = 0.14;

// Cloud attenuation of the shortwave, 1 - a c^b (Kasten and Czeplak).
constexpr double cloudAttenuation = 0.75;
constexpr double cloudAttenuationExponent = 3.4;

// Clear-sky emissivity 1.24 (e / T)^(1/7) with e in hPa (Brutsaert), and the
// part of the sky a full cloud cover turns into a near black body.
constexpr double brutsaertCoefficient = 1.24;
constexpr double brutsaertExponent = 1.0 / 7.0;
constexpr double cloudEmissivityWeight = 0.84;

// Magnus formula over water.
constexpr double magnusBase = 611.2;  // Pa
constexpr double magnusA = 17.62;
constexpr double magnusB = 243.12;  // degrees C

}  // namespace

double clearSkyShortwave(double latitudeDeg, int dayOfYear, int hourStart) {
  const double declination = solarDeclination(dayOfYear);
  const double topFlux = solarConstant * earthSunDistanceFactor(dayOfYear);
  double sum = 0.0;
  for (int sample = 0; sample < sunSamplesPerHour; ++sample) {
    const double hour = hourStart + (sample + 0.5) / sunSamplesPerHour;
    const double cz = cosZenith(latitudeDeg, declination, hour);
    if (cz <= 0.0) continue;
    sum += topFlux * cz * (clearTransmissivityLow + clearTransmissivitySlope * cz);
  }
  return sum / sunSamplesPerHour;
}

double cloudTransmission(double cloud) {
  if (cloud <= 0.0) return 1.0;
  return 1.0 - cloudAttenuation * portable::pow(cloud, cloudAttenuationExponent);
}

double saturationVapourPressure(double Ta) { return magnusBase * portable::exp(magnusA * Ta / (magnusB + Ta)); }

double incomingLongwave(double Ta, double vapourPressure, double cloud) {
  const double TaK = Ta + 273.15;
  const double clearEmissivity =
      brutsaertCoefficient * portable::pow(std::max(vapourPressure, 1.0) / 100.0 / TaK, brutsaertExponent);
  const double emissivity =
      std::min(1.0, (1.0 - cloudEmissivityWeight * cloud) * clearEmissivity + cloudEmissivityWeight * cloud);
  return emissivity * stefanBoltzmann * TaK * TaK * TaK * TaK;
}

}  // namespace pointsnow::tools
