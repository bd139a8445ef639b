// Saturation vapour pressure from sixth-order polynomials in the temperature in
// degrees C (hPa), evaluated by Horner's rule from the highest coefficient and
// converted to Pa.
#include "model/physics/vapour_pressure.hpp"

#include <array>

namespace pointsnow {

namespace {

// Coefficients a0..a6 of the polynomial in hPa, T in degrees C.
using SvpCoefficients = std::array<float, 7>;

constexpr SvpCoefficients overWater = svpWaterCoefficients;
constexpr SvpCoefficients overIce = svpIceCoefficients;

constexpr float hPaToPa = svpHPaToPa;  // Pa per hPa

float svpPolynomial(const SvpCoefficients& a, float T) {
  float x = a[6] * T;
  for (int k = 5; k >= 1; --k) {
    x = (x + a[static_cast<std::size_t>(k)]) * T;
  }
  return (x + a[0]) * hPaToPa;
}

}  // namespace

float svpWater(float T) { return svpPolynomial(overWater, T); }

float svpIce(float T) { return svpPolynomial(overIce, T); }

// Exactly 0 C counts as water.
float svp(float T) {
  if (T >= 0.0f) return svpWater(T);
  return svpIce(T);
}

}  // namespace pointsnow
