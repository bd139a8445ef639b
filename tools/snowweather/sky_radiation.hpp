// Incoming radiation that a weather station under a given sky would measure:
// shortwave from the sun's path and the cloud cover, longwave from the air's
// temperature, its humidity and the clouds. All fluxes in kJ/m2/hr.
#pragma once

namespace pointsnow::tools {

// Solar flux at the top of the atmosphere, kJ/m2/hr (1365 W/m2).
inline constexpr double solarConstant = 4914.0;

// Mean clear-sky shortwave on a horizontal surface over the hour that starts
// at `hourStart` (local solar time) of a day of the year, kJ/m2/hr.
double clearSkyShortwave(double latitudeDeg, int dayOfYear, int hourStart);

// Fraction of the clear-sky shortwave that passes a cloud cover (0 to 1).
double cloudTransmission(double cloud);

// Saturation vapour pressure over water, Pa, for a temperature in degrees C.
double saturationVapourPressure(double Ta);

// Incoming longwave, kJ/m2/hr, from the air temperature (degrees C), the
// vapour pressure of the air (Pa) and the cloud cover (0 to 1).
double incomingLongwave(double Ta, double vapourPressure, double cloud);

}  // namespace pointsnow::tools
