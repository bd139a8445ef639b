// Typical parameter and site values of a forest site: the deck the tests and
// benchmarks start from, and the values the function tables assume for every
// element they do not list.
#pragma once

#include "model/common/records.hpp"

namespace pointsnow::testing {

inline ModelParams typicalModelParams() {
  constexpr float values[ModelParams::count] = {3.0f,    -1.0f, 0.99f,   2.09f, 2.0f,  0.010f, 450.0f, 1700.0f,
                                                0.05f,   20.0f, 0.1f,    0.25f, 0.95f, 0.65f,  1.0f,   4.0f,
                                                0.0654f, 1.0f,  0.0f,    0.0f,  0.01f, 0.0f,   0.98f,  0.5f,
                                                0.0f,    0.5f,  0.0046f, 0.25f, 0.5f,  0.857f, 0.16f,  0.5f};
  ModelParams mp{};
  for (int n = 1; n <= ModelParams::count; ++n) mp(n) = values[n - 1];
  return mp;
}

// Canopy cover 0.8, height 15 m, leaf area index 2.5.
inline SiteVars typicalSiteVars() {
  constexpr float values[SiteVars::count] = {1.0f, 87000.0f, 0.0f, 0.1f, 0.8f, 15.0f, 2.5f, 6.6f, 1.0f};
  SiteVars sv{};
  for (int n = 1; n <= SiteVars::count; ++n) sv(n) = values[n - 1];
  return sv;
}

}  // namespace pointsnow::testing
