// Saturation vapour pressure, sixth-order polynomials in temperature.
#pragma once

namespace pointsnow {

float svpWater(float T);  // over water (Pa), T in degrees C, any sign
float svpIce(float T);    // over ice (Pa), T in degrees C, any sign
float svp(float T);       // over water when T >= 0, over ice below (Pa)

}  // namespace pointsnow
