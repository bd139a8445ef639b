// Net radiation over a snow surface estimated from incoming shortwave and
// longwave and the air temperature: what the tools write as QnetOb when no
// net radiometer is at hand. The model uses QnetOb only in radiation option
// 3 and above. It is the forcing converter's (forcing/conversion.hpp).
#pragma once

#include "forcing/conversion.hpp"

namespace pointsnow::tools {

using forcing::snowAlbedoForNetRadiation;
using forcing::snowEmissivityForNetRadiation;
using forcing::snowNetRadiation;
using forcing::stefanBoltzmann;

}  // namespace pointsnow::tools
