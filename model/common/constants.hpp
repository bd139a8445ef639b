// Physical constants of the model, the same value wherever they appear.
// All model arithmetic is single precision, so every constant is a float.
#pragma once

namespace pointsnow {

constexpr float Tk = 273.15f;             // temperature of 0 degrees C (K)
constexpr float T0 = 0.0f;                // melting point, reference temperature (degrees C)
constexpr float rhow = 1000.0f;           // density of water (kg/m3)
constexpr float Ci = 2.09f;               // specific heat of ice, used for snow (kJ/kg/K)
constexpr float Cw = 4.18f;               // specific heat of water (kJ/kg/K)
constexpr float Hf = 333.5f;              // latent heat of fusion (kJ/kg)
constexpr float lambdaS = 2834.0f;        // latent heat of sublimation, also used for evaporation (kJ/kg)
constexpr float sigma = 2.0747e-7f;       // Stefan-Boltzmann constant (kJ/m2/hr/K^4)
constexpr float Rd = 287.0f;              // gas constant of dry air (J/kg/K)
constexpr float cp = 1.005f;              // specific heat of air (kJ/kg/K)
constexpr float karman = 0.4f;            // von Karman constant (-)
constexpr float gravity = 9.81f;          // acceleration of gravity (m/s2)
constexpr float omegaDay = 0.261799f;     // angular frequency of the daily cycle, 2 pi / 24 (rad/hr)
constexpr float solarConstant = 4914.0f;  // solar constant (kJ/m2/hr)

// Products that the formulas use as such.
constexpr float rhowCi = 2090.0f;    // rhow * Ci, volumetric heat capacity of ice-equivalent water (kJ/m3/K)
constexpr float rhowHf = 333500.0f;  // rhow * Hf, energy to melt one metre of water equivalent (kJ/m3)

}  // namespace pointsnow
