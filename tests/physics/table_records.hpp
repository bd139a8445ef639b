// Parameter and site records for the function tables: every element holds its
// typical value unless the table has a column ModelParams(n) or SiteVars(n)
// for it, which then sets it for the row.
#pragma once

#include <string>

#include "model/common/records.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow::testing {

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
