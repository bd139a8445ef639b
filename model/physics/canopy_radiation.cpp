// Shortwave and longwave radiation through a single-layer forest canopy to the
// snow beneath it. The canopy is a layer of leaves of cover fraction
// SiteVars(5), height SiteVars(6) and leaf area index SiteVars(7); a leaf area
// index of 0 means that there is no canopy and the snow sees the open sky.
#include "model/physics/canopy_radiation.hpp"

#include <algorithm>
#include <cmath>

namespace pointsnow {

namespace {

// Optical depth of the canopy and the exponential integral of its diffuse
// transmission. They depend only on the site and the leaf optics, so they are
// the same at every call of a run.
struct CanopyOpticalDepth {
  float kx;  // optical depth of the canopy for the given leaf optics (-)
  float E;   // E1 of the optical depth (-)
};

// g is the leaf orientation factor times the square root of the leaf
// absorptivity (-).
CanopyOpticalDepth canopyOpticalDepth(float g, const SiteVars& sv) {
  CanopyOpticalDepth depth{};
  const float x = (sv.canopyCover * sv.leafAreaIndex) * g;
  depth.E = expIntegralE1(x);
  // The same product as x, evaluated in this order.
  depth.kx = g * ((sv.canopyCover * sv.leafAreaIndex) / sv.canopyHeight) * sv.canopyHeight;
  return depth;
}

// Transmission of diffuse light through a canopy of optical depth kx, before
// multiple scattering: the hemispherical integral of exp(-kx / cos).
float diffuseTransmission(const CanopyOpticalDepth& depth) {
  return (1.0f - depth.kx) * std::exp(-depth.kx) + depth.kx * depth.kx * depth.E;
}

}  // namespace

ShortwavePartition partitionShortwave(float Qsi, float ATF, const ModelParams& mp, float Cf) {
  ShortwavePartition part{};
  // Transmission of a clear sky (-).
  const float tauClear = mp.cloudyTransmission + mp.transmissionBand;
  if (Cf == 0.0f) {
    // A clear sky never transmits less than tauClear.
    const float tau = std::max(ATF, tauClear);
    part.Taufb = mp.beamFraction * tau;
    part.Taufd = (1.0f - mp.beamFraction) * tau;
  } else if (Cf == 1.0f) {
    // Overcast: all shortwave is diffuse.
    part.Taufb = 0.0f;
    part.Taufd = ATF;
  } else {
    part.Taufb = tauClear * (mp.beamFraction * (1.0f - Cf));
    part.Taufd = ATF - part.Taufb;
  }
  if (part.Taufb + part.Taufd == 0.0f) {
    // No transmission to share out: count all shortwave as diffuse.
    part.Qsib = 0.0f;
    part.Qsid = Qsi;
  } else {
    part.Qsib = part.Taufb * Qsi / (part.Taufb + part.Taufd);
    part.Qsid = part.Taufd * Qsi / (part.Taufb + part.Taufd);
  }
  return part;
}

CanopyOptics canopyOptics(const SiteVars& sv, const ModelParams& mp) {
  CanopyOptics optics{};
  optics.canopy = sv.leafAreaIndex != 0.0f;
  if (!optics.canopy) return optics;

  // Shortwave: square root of the leaf absorptivity (-).
  const float s = std::sqrt(1.0f - mp.leafScatteringSW);
  const float g = mp.leafOrientation * s;
  const CanopyOpticalDepth depth = canopyOpticalDepth(g, sv);
  optics.kx = depth.kx;
  const float td = diffuseTransmission(depth);
  // Reflectance of an infinitely deep canopy (-).
  const float r = (1.0f - s) / (1.0f + s);
  optics.r = r;
  optics.rr = r * r;
  // Multiple scattering between the leaves of a canopy of finite depth.
  optics.Taud = td * (1.0f - r * r) / (1.0f - r * r * td * td);
  optics.alphaD = r * (1.0f - td * td) / (1.0f - r * r * td * td);

  // Longwave: square root of the leaf absorptivity (-).
  const float sL = std::sqrt(1.0f - mp.leafScatteringLW);
  const float rL = (1.0f - sL) / (1.0f + sL);
  const float gL = sL * mp.leafOrientation;
  const float t = diffuseTransmission(canopyOpticalDepth(gL, sv));
  // Canopy transmissivity for longwave, with scattering between the leaves (-).
  optics.tauD = (t - t * rL * rL) / (1.0f - rL * rL * t * t);
  return optics;
}

CanopyTransmission canopyShortwaveTransmission(float cosZen, const CanopyOptics& optics) {
  CanopyTransmission tr{};
  if (!optics.canopy) {
    // No canopy: everything passes, nothing is reflected.
    tr.Taub = 1.0f;
    tr.Taud = 1.0f;
    tr.alphaB = 0.0f;
    tr.alphaD = 0.0f;
    return tr;
  }
  // Beam transmission along the sun's path; none with the sun down.
  float tb = 0.0f;
  if (cosZen > 0.0f) tb = std::exp(optics.kx / (0.0f - cosZen));
  // Multiple scattering between the leaves of a canopy of finite depth.
  const float r = optics.r;
  const float rr = optics.rr;
  tr.Taub = tb * (1.0f - rr) / (1.0f - rr * tb * tb);
  tr.alphaB = (1.0f - tb * tb) * r / (1.0f - rr * tb * tb);
  tr.Taud = optics.Taud;
  tr.alphaD = optics.alphaD;
  return tr;
}

CanopyTransmission canopyShortwaveTransmission(float cosZen, const SiteVars& sv, const ModelParams& mp) {
  return canopyShortwaveTransmission(cosZen, canopyOptics(sv, mp));
}

NetShortwave netShortwave(float albedo, float alphaB, float alphaD, float Taub, float Taud, float Qsib, float Qsid) {
  const float A = albedo;
  NetShortwave net{};
  // Multiple reflection between the snow and the underside of the canopy (-).
  const float D = 1.0f - (1.0f - Taud) * alphaD * A;
  net.Qsns = Qsib * (Taub * (1.0f - A) / D) + Qsid * (Taud * (1.0f - A) / D);
  if (Taub == 1.0f) {
    // No canopy: the canopy absorbs nothing.
    net.Qsnc = 0.0f;
  } else {
    // What is neither reflected back to the sky nor absorbed by the snow.
    net.Qsnc = (1.0f - (alphaB * (1.0f - A) + Taub * A * Taud) / D - Taub * (1.0f - A) / D) * Qsib +
               (1.0f - (alphaD * (1.0f - A) + A * Taud * Taud) / D - Taud * (1.0f - A) / D) * Qsid;
  }
  return net;
}

LongwaveExchange longwaveExchange(bool canopy, float tauD, float Tk, float fsc, float emisC, float emisS, float sigma,
                                  float Qli) {
  LongwaveExchange x{};
  x.canopy = canopy;
  x.Tk = Tk;
  x.emisS = emisS;
  x.emisSsigma = emisS * sigma;
  x.emisSQli = emisS * Qli;
  if (!canopy) return x;
  x.tauD = tauD;
  x.oneMinusTauD = 1.0f - tauD;
  x.oneMinusEmisS = 1.0f - emisS;
  // Snow on the canopy draws its emissivity toward the snow's (-).
  const float emisEff = emisC * (1.0f - fsc) + fsc * emisS;
  x.bareEmission = emisC * (1.0f - tauD) * sigma;
  x.snowyEmission = emisEff * (1.0f - tauD) * sigma;
  x.QliTauD = Qli * tauD;
  x.QliToCanopy = ((1.0f - tauD) + (1.0f - emisS) * tauD) * Qli;
  return x;
}

NetLongwave netLongwaveAt(const LongwaveExchange& x, float Ts, float Tc) {
  NetLongwave net{};
  // Emission of the snow surface (kJ/m2/hr); fourth power as two squarings.
  const float TsK = Ts + x.Tk;  // surface temperature (K)
  const float TsK2 = TsK * TsK;
  const float Ls = x.emisSsigma * (TsK2 * TsK2);
  if (!x.canopy) {
    net.Qlns = x.emisSQli - Ls;
    net.Qlnc = 0.0f;
    return net;
  }
  const float TcK = Tc + x.Tk;  // canopy temperature (K)
  const float TcK2 = TcK * TcK;
  const float T4 = TcK2 * TcK2;
  // Downward emission of the canopy with its bare emissivity (kJ/m2/hr).
  const float L0 = x.bareEmission * T4;
  // Upward emission of the canopy with its effective emissivity (kJ/m2/hr).
  const float Lce = x.snowyEmission * T4;

  net.Qlns = (x.QliTauD + L0) * x.emisS - Ls;
  net.Qlnc = (Ls + x.oneMinusEmisS * Lce) * x.oneMinusTauD + ((x.QliToCanopy - L0) - Lce);
  return net;
}

NetLongwave netLongwave(float Ts, float Tc, float Tk, float fsc, float emisC, float emisS, float sigma,
                        const SiteVars& sv, float Qli, const ModelParams& mp) {
  const CanopyOptics optics = canopyOptics(sv, mp);
  return netLongwaveAt(longwaveExchange(optics.canopy, optics.tauD, Tk, fsc, emisC, emisS, sigma, Qli), Ts, Tc);
}

namespace {

// Widens a single-precision value; the approximation's sums run in double.
constexpr double wide(float v) { return static_cast<double>(v); }

// Switch from the series to the rational approximation.
constexpr float seriesLimit = 1.0f;

}  // namespace

float expIntegralE1(float x) {
  // By rule, instead of the integral's infinity at 0.
  if (x == 0.0f) return 1.0f;
  const float x2 = x * x;
  const float x4 = x2 * x2;
  const float x3 = x * x2;
  const float x5 = x * x4;
  if (x <= seriesLimit) {
    // Series with the Euler constant and the logarithm.
    const double E1 =
        (((((wide(0.99999193f) * wide(x) - wide(0.57721566f)) - wide(0.24991055f) * wide(x2)) - wide(std::log(x))) +
          wide(0.00107857f) * wide(x5)) +
         wide(0.05519968f) * wide(x3)) -
        wide(0.00976004f) * wide(x4);
    return static_cast<float>(E1);
  }
  // Rational approximation of x exp(x) E1(x).
  const double N = (((wide(18.059017f) * wide(x2) + wide(0.26777375f)) + wide(8.634764f) * wide(x)) + wide(x4)) +
                   wide(8.5733287f) * wide(x3);
  const double D = (((((wide(9.5733223f) * wide(x3) + wide(3.9584969f)) + wide(25.632956f) * wide(x2)) +
                      wide(21.099653f) * wide(x)) +
                     wide(x4)) *
                    wide(x)) *
                   wide(std::exp(x));
  return static_cast<float>(N / D);
}

}  // namespace pointsnow
