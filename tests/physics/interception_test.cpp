// Interception and unloading of canopy snow against its function table.
#include "model/physics/interception.hpp"

#include <gtest/gtest.h>

#include "tests/physics/table_records.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

// Each row carries both the inputs and the three expected rates, so nothing is recomputed here and
// a failure names its row.
TEST(Interception, MatchesTableBitForBit) {
  const FunctionTable t("interception.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const ModelParams mp = testing::modelParamsOf(t, i);
    SiteVars sv = testing::siteVarsOf(t, i);
    // interception() receives the leaf area index twice, as an argument and inside sv. Taking both
    // from the lai column keeps them equal; without this line sv would keep the value siteVarsOf
    // gave it.
    sv.leafAreaIndex = t.real(i, "lai");
    const InterceptionRates r = interception(t.real(i, "Ta"), t.real(i, "lai"), t.real(i, "P"), t.real(i, "SWEc"),
                                             t.real(i, "dt"), t.real(i, "Inmax"), mp, sv);
    EXPECT_SAME_FLOAT(t.real(i, "ieff"), r.ieff) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Ur"), r.Ur) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "int"), r.intercept) << t.where(i);
  }
}

}  // namespace
}  // namespace pointsnow
