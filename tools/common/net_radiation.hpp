// Net radiation over a snow surface estimated from incoming shortwave and
// longwave and the air temperature: what the tools write as QnetOb when no
// net radiometer is at hand. The model uses QnetOb only in radiation option
// 3 and above.
#pragma once

namespace pointsnow::tools {

inline constexpr double snowAlbedoForNetRadiation = 0.8;       // albedo of a seasonal snow surface
inline constexpr double snowEmissivityForNetRadiation = 0.99;  // emissivity of snow
inline constexpr double stefanBoltzmann = 2.04133e-7;          // kJ/m2/hr/K^4 (5.67037e-8 W/m2/K^4 times 3.6)

// (1 - 0.8) Qsi + Qli - 0.99 sigma Ts^4 with the surface temperature Ts the
// air temperature, at most 0 degrees C (a snow surface cannot be warmer);
// Qsi and Qli in kJ/m2/hr, Ta in degrees C; result in kJ/m2/hr, positive
// towards the snow.
double snowNetRadiation(double Qsi, double Qli, double Ta);

}  // namespace pointsnow::tools
