// Saturation vapour pressure over water, over ice and by the sign of the
// temperature, against their function tables.
#include "model/physics/vapour_pressure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

void expectTable(const std::string& file, float (*es)(float)) {
  const FunctionTable t(file);
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    EXPECT_SAME_FLOAT(t.real(i, "es"), es(t.real(i, "T"))) << t.where(i);
  }
}

TEST(SaturationVapourPressure, OverWaterMatchesTable) { expectTable("svpWater.tsv", svpWater); }

TEST(SaturationVapourPressure, OverIceMatchesTable) { expectTable("svpIce.tsv", svpIce); }

TEST(SaturationVapourPressure, BySignMatchesTable) { expectTable("svp.tsv", svp); }

}  // namespace
}  // namespace pointsnow
