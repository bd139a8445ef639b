// Heat advected by precipitation against its function table.
#include "model/physics/precipitation_heat.hpp"

#include <gtest/gtest.h>

#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

TEST(PrecipitationHeat, MatchesTableBitForBit) {
  const FunctionTable t("precipitationHeat.tsv");
  // A table without rows would let the loop end without one comparison, so the test fails here
  // instead of passing.
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    // The eight arguments all come from t.real, so the compiler cannot catch two in the wrong
    // order.
    const float Qp = precipitationHeat(t.real(i, "Prain"), t.real(i, "Ta"), t.real(i, "T0"), t.real(i, "Psnow"),
                                       t.real(i, "rhow"), t.real(i, "Hf"), t.real(i, "Cw"), t.real(i, "Ci"));
    EXPECT_SAME_FLOAT(t.real(i, "Qp"), Qp) << t.where(i);
  }
}

}  // namespace
}  // namespace pointsnow
