// Aerodynamic conductances and turbulent fluxes against their function tables.
// Every output starts at the keep marker: a branch that does not write an
// output must leave the marker in place, which is what the tables expect.
#include "model/physics/turbulence.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <utility>

#include "tests/physics/table_records.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;
using testing::keepMarker;

// Each row builds its parameters, site and output record afresh, so no value written for one row
// can pass for an output of the next.
TEST(AerodynamicConductances, MatchesTableBitForBit) {
  const FunctionTable t("aerodynamicConductances.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const ModelParams mp = testing::modelParamsOf(t, i);
    const SiteVars sv = testing::siteVarsOf(t, i);
    // One marker for each of the eleven outputs compared below. They must be set before the call,
    // which fills c in place; an output that the call leaves alone then still holds the marker
    // when it is compared.
    Conductances c{keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker,
                   keepMarker, keepMarker, keepMarker, keepMarker, keepMarker};
    aerodynamicConductances(t.real(i, "V"), t.real(i, "Ta"), t.real(i, "Ts"), mp, sv, c);
    // Pairs each column name of the table with the field that must match it. An output added to
    // Conductances needs a marker above, an entry here and a new array size, or it goes unchecked.
    const std::array<std::pair<std::string_view, float>, 11> outputs{{{"d", c.d},
                                                                      {"z0c", c.z0c},
                                                                      {"Vz", c.Vz},
                                                                      {"R2", c.R2},
                                                                      {"R1", c.R1},
                                                                      {"Rsum", c.Rsum},
                                                                      {"Rc", c.Rc},
                                                                      {"Rkinc", c.Rkinc},
                                                                      {"gRef", c.gRef},
                                                                      {"Rkinsc", c.Rkinsc},
                                                                      {"gLeaf", c.gLeaf}}};
    for (const auto& [name, value] : outputs) {
      // All eleven comparisons fail at this one line, so the message adds the output's name to the
      // row.
      EXPECT_SAME_FLOAT(t.real(i, name), value) << t.where(i) << ", output " << name;
    }
  }
}

// Works as the conductance test above, with vapour pressures and canopy state as further inputs.
// Some outputs, such as d, z0c and Rkinc, carry the same names as conductances, but here they are
// checked as turbulentFluxes leaves them in its own record.
TEST(TurbulentFluxes, MatchesTableBitForBit) {
  const FunctionTable t("turbulentFluxes.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const ModelParams mp = testing::modelParamsOf(t, i);
    const SiteVars sv = testing::siteVarsOf(t, i);
    // Sixteen markers, one for each output compared below, again set anew for every row.
    TurbulentFluxes f{keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker,
                      keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker, keepMarker};
    // The inputs stand on both sides of the two records: fsc, esTs and esTc follow sv, and the
    // output record f comes last.
    turbulentFluxes(t.real(i, "SWEc"), t.real(i, "Tc"), t.real(i, "Ta"), t.real(i, "Ts"), t.real(i, "RH"),
                    t.real(i, "V"), t.real(i, "P"), mp, sv, t.real(i, "fsc"), t.real(i, "esTs"), t.real(i, "esTc"), f);
    // The last three columns are named as sums, while their fields are QhSum, QeSum and ESum. They
    // are compared as fields of their own, because adding Qh and QHc here would leave QhSum itself
    // unchecked.
    const std::array<std::pair<std::string_view, float>, 16> outputs{{{"ea", f.ea},
                                                                      {"d", f.d},
                                                                      {"z0c", f.z0c},
                                                                      {"Vz", f.Vz},
                                                                      {"Rkinc", f.Rkinc},
                                                                      {"Rkinsc", f.Rkinsc},
                                                                      {"Tac", f.Tac},
                                                                      {"QHc", f.QHc},
                                                                      {"QEc", f.QEc},
                                                                      {"Ec", f.Ec},
                                                                      {"Qh", f.Qh},
                                                                      {"Qe", f.Qe},
                                                                      {"E", f.E},
                                                                      {"Qh+QHc", f.QhSum},
                                                                      {"Qe+QEc", f.QeSum},
                                                                      {"E+Ec", f.ESum}}};
    for (const auto& [name, value] : outputs) {
      EXPECT_SAME_FLOAT(t.real(i, name), value) << t.where(i) << ", output " << name;
    }
  }
}

}  // namespace
}  // namespace pointsnow
