// Shortwave and longwave radiation through a single-layer forest canopy to the
// snow beneath it. Fluxes in kJ/m2/hr, temperatures in degrees C.
#pragma once

#include "model/common/records.hpp"

namespace pointsnow {

struct ShortwavePartition {
  float Taufb;  // atmospheric transmission of the beam part (-)
  float Taufd;  // atmospheric transmission of the diffuse part (-)
  float Qsib;   // beam incoming shortwave above the canopy (kJ/m2/hr)
  float Qsid;   // diffuse incoming shortwave above the canopy (kJ/m2/hr)
};

struct CanopyTransmission {
  float alphaB;  // canopy reflection coefficient for beam shortwave (-)
  float alphaD;  // canopy reflection coefficient for diffuse shortwave (-)
  float Taub;    // canopy transmissivity for beam shortwave (-)
  float Taud;    // canopy transmissivity for diffuse shortwave (-)
};

struct NetShortwave {
  float Qsns;  // shortwave absorbed by the snow (kJ/m2/hr)
  float Qsnc;  // shortwave absorbed by the canopy (kJ/m2/hr)
};

struct NetLongwave {
  float Qlns;  // net longwave of the snow surface (kJ/m2/hr)
  float Qlnc;  // net longwave of the canopy (kJ/m2/hr)
};

// Split of the incoming shortwave Qsi into beam and diffuse parts by the
// transmission factor ATF and the cloudiness Cf (0 clear, 1 overcast).
ShortwavePartition partitionShortwave(float Qsi, float ATF, const ModelParams& mp, float Cf);

// Canopy transmissivities and reflectances for the sun at cosZen.
CanopyTransmission canopyShortwaveTransmission(float cosZen, const SiteVars& sv, const ModelParams& mp);

// Shortwave absorbed by snow of albedo `albedo` and by the canopy.
NetShortwave netShortwave(float albedo, float alphaB, float alphaD, float Taub, float Taud, float Qsib, float Qsid);

// Net longwave of snow at Ts and canopy at Tc (C); fsc snow-covered fraction of
// the canopy; emisC bare-canopy and emisS snow emissivity; Qli incoming longwave.
NetLongwave netLongwave(float Ts, float Tc, float Tk, float fsc, float emisC, float emisS, float sigma,
                        const SiteVars& sv, float Qli, const ModelParams& mp);

// The canopy's optical properties: they depend on the parameters and the site
// values only, so a run computes them once.
struct CanopyOptics {
  bool canopy;  // leaf area index not 0
  // Shortwave.
  float kx;      // optical depth of the canopy (-)
  float r;       // reflectance of an infinitely deep canopy (-)
  float rr;      // r * r (-)
  float Taud;    // canopy transmissivity for diffuse shortwave (-)
  float alphaD;  // canopy reflection coefficient for diffuse shortwave (-)
  // Longwave.
  float tauD;  // canopy transmissivity for longwave (-)
};

CanopyOptics canopyOptics(const SiteVars& sv, const ModelParams& mp);

// canopyShortwaveTransmission with the optics computed beforehand.
CanopyTransmission canopyShortwaveTransmission(float cosZen, const CanopyOptics& optics);

// The terms of the net longwave that stay fixed while the surface and canopy
// temperatures are tried: emissivities, incoming longwave, the canopy's
// transmissivity.
struct LongwaveExchange {
  bool canopy;          // leaf area index not 0
  float Tk;             // 0 C in K, as the caller passes it (K)
  float emisS;          // snow emissivity (-)
  float emisSsigma;     // emisS * sigma (kJ/m2/hr/K^4)
  float emisSQli;       // emisS * Qli, the incoming longwave the open snow absorbs (kJ/m2/hr)
  float tauD;           // canopy transmissivity for longwave (-)
  float oneMinusTauD;   // 1 - tauD (-)
  float oneMinusEmisS;  // 1 - emisS (-)
  float bareEmission;   // emisC * (1 - tauD) * sigma, downward emission per K^4 (kJ/m2/hr/K^4)
  float snowyEmission;  // emisEff * (1 - tauD) * sigma, upward emission per K^4 (kJ/m2/hr/K^4)
  float QliTauD;        // Qli * tauD, incoming longwave through the canopy (kJ/m2/hr)
  float QliToCanopy;    // ((1 - tauD) + (1 - emisS) * tauD) * Qli, incoming longwave the canopy meets (kJ/m2/hr)
};

// tauD is CanopyOptics::tauD (unused without a canopy).
LongwaveExchange longwaveExchange(bool canopy, float tauD, float Tk, float fsc, float emisC, float emisS, float sigma,
                                  float Qli);

// netLongwave for snow at Ts and canopy at Tc (C) with the exchange held fixed.
NetLongwave netLongwaveAt(const LongwaveExchange& x, float Ts, float Tc);

// Exponential integral E1(x) for x >= 0, E1(0) = 1 by rule. Powers, ln and exp
// in single precision, products and sums in double, result in single.
float expIntegralE1(float x);

}  // namespace pointsnow
