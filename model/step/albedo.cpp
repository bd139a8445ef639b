// Albedo of the ground snow and the ageing of its surface.
//
// The albedo falls as the surface ages (grain growth, dirt), more in the
// near-infrared than in the visible; a low sun raises it; over shallow snow
// the ground shows through. The age grows faster the warmer the surface and
// is renewed by fresh snowfall.
#include "model/step/albedo.hpp"

#include <algorithm>
#include <cmath>

namespace pointsnow {

namespace {

constexpr float lowSunLimit = 0.5f;           // cosine of the zenith angle below which a low sun brightens the snow (-)
constexpr float visibleAgeing = 0.2f;         // fractional loss of visible albedo of a fully aged surface (-)
constexpr float nirAgeing = 0.5f;             // fractional loss of near-infrared albedo of a fully aged surface (-)
constexpr float zenithWeight = 0.4f;          // weight of the low-sun term on the absorbed fraction (-)
constexpr float ageingTemperature = 5000.0f;  // activation temperature of grain growth (K)
constexpr float meltPointK = 273.15f;         // surface temperature of fastest ageing (K)
constexpr float ageRate = 0.0036f;            // surface age gained per hour at the reference rate (1/hr)
constexpr float dirtAgeing = 0.03f;           // ageing by dirt and soot, independent of temperature (-)

}  // namespace

float snowAlbedo(float tausn, float cosZen, float depth, float extinctionDepth, float groundAlbedo, float visibleNew,
                 float nirNew) {
  const float fage = tausn / (1.0f + tausn);  // ageing factor, 0 fresh to 1 old (-)

  // A low sun sees a more forward-scattering, brighter surface.
  float fzen = 0.0f;  // zenith factor (-)
  if (cosZen < lowSunLimit) fzen = 0.5f * (3.0f / (1.0f + 4.0f * cosZen) - 1.0f);

  const float avd = (1.0f - visibleAgeing * fage) * visibleNew;  // visible albedo of the aged surface (-)
  const float anird = (1.0f - nirAgeing * fage) * nirNew;        // near-infrared albedo of the aged surface (-)
  float A = 0.5f * (avd + anird + zenithWeight * fzen * ((1.0f - avd) + (1.0f - anird)));

  // Shallow snow: the bare ground's albedo blends in as the depth falls below the extinction depth.
  if (depth < extinctionDepth) {
    const float rr = (1.0f - depth / extinctionDepth) * std::exp(-0.5f * depth / extinctionDepth);  // ground weight (-)
    A = A * (1.0f - rr) + groundAlbedo * rr;
  }
  return A;
}

void updateSnowAge(float& tausn, float dt, float Ts, float Psnow, float renewalDepth) {
  // Grain growth by vapour diffusion, Arrhenius-like in the surface temperature.
  const float r1 = std::exp(ageingTemperature * (1.0f / meltPointK - 1.0f / (Ts + meltPointK)));
  // Additional ageing near melting by melt and refreeze: r1^10, formed in single precision.
  const float p2 = r1 * r1;
  const float p5 = (p2 * r1) * p2;
  const float r2 = std::min(1.0f, p5 * p5);
  const float aged = tausn + ageRate * dt * ((r1 + dirtAgeing) + r2);

  if (Psnow > 0.0f) {
    // Fresh snow renews the surface in proportion to its depth against the renewal depth.
    if (renewalDepth > 0.0f) {
      tausn = std::max(0.0f, aged * (1.0f - dt * Psnow / renewalDepth));
    } else {
      tausn = 0.0f;
    }
  } else {
    tausn = aged;
  }
}

}  // namespace pointsnow
