// Saturation vapour pressure, sixth-order polynomials in temperature.
#pragma once

#include <array>

namespace pointsnow {

// Coefficients a0..a6 of the polynomials in hPa, T in degrees C (also read by
// the balances evaluated in vector lanes, which form the same polynomials).
inline constexpr std::array<float, 7> svpWaterCoefficients{6.1078f,       0.44365185f,   0.014289458f, 0.00026506485f,
                                                           3.031241e-06f, 2.034081e-08f, 6.136821e-11f};
inline constexpr std::array<float, 7> svpIceCoefficients{6.109178f,    0.5034699f,    0.018860133f,  0.00041762236f,
                                                         5.82472e-06f, 4.838803e-08f, 1.8388269e-10f};
inline constexpr float svpHPaToPa = 100.0f;  // Pa per hPa

float svpWater(float T);  // over water (Pa), T in degrees C, any sign
float svpIce(float T);    // over ice (Pa), T in degrees C, any sign
float svp(float T);       // over water when T >= 0, over ice below (Pa)

}  // namespace pointsnow
