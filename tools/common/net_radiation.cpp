/*
 * Estimates net radiation as absorbed shortwave plus incoming longwave minus what the snow surface
 * itself emits.
 */
#include "tools/common/net_radiation.hpp"

#include <algorithm>

namespace pointsnow::tools {

double snowNetRadiation(double Qsi, double Qli, double Ta) {
  // Ta = 5 gives 273.15 K, Ta = -10 gives 263.15 K.
  const double surfaceK = std::min(Ta, 0.0) + 273.15;  // K
  const double emitted = snowEmissivityForNetRadiation * stefanBoltzmann * surfaceK * surfaceK * surfaceK * surfaceK;
  return (1.0 - snowAlbedoForNetRadiation) * Qsi + Qli - emitted;
}

}  // namespace pointsnow::tools
