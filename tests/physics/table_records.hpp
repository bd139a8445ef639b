// Parameter and site records for the function tables: every element holds its
// typical value unless the table has a column ModelParams(n) or SiteVars(n)
// for it, which then sets it for the row.
#pragma once

#include <string>

#include "model/common/records.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow::testing {

inline ModelParams typicalModelParams() {
  ModelParams mp{};
  constexpr float typical[ModelParams::count] = {3.0f,    -1.0f, 0.99f,   2.09f, 2.0f,  0.010f, 450.0f, 1700.0f,
                                                 0.05f,   20.0f, 0.1f,    0.25f, 0.95f, 0.65f,  1.0f,   4.0f,
                                                 0.0654f, 1.0f,  0.0f,    0.0f,  0.01f, 0.0f,   0.98f,  0.5f,
                                                 0.0f,    0.5f,  0.0046f, 0.25f, 0.5f,  0.857f, 0.16f,  0.5f};
  for (int n = 1; n <= ModelParams::count; ++n) mp(n) = typical[n - 1];
  return mp;
}

inline SiteVars typicalSiteVars() {
  SiteVars sv{};
  constexpr float typical[SiteVars::count] = {1.0f, 87000.0f, 0.0f, 0.1f, 0.8f, 15.0f, 2.5f, 6.6f, 1.0f};
  for (int n = 1; n <= SiteVars::count; ++n) sv(n) = typical[n - 1];
  return sv;
}

// The parameters of one row: typical values overridden by the row's columns.
inline ModelParams modelParamsOf(const FunctionTable& table, std::size_t row) {
  ModelParams mp = typicalModelParams();
  for (int n = 1; n <= ModelParams::count; ++n) {
    const std::string name = "ModelParams(" + std::to_string(n) + ")";
    if (table.hasColumn(name)) mp(n) = table.real(row, name);
  }
  return mp;
}

inline SiteVars siteVarsOf(const FunctionTable& table, std::size_t row) {
  SiteVars sv = typicalSiteVars();
  for (int n = 1; n <= SiteVars::count; ++n) {
    const std::string name = "SiteVars(" + std::to_string(n) + ")";
    if (table.hasColumn(name)) sv(n) = table.real(row, name);
  }
  return sv;
}

}  // namespace pointsnow::testing
