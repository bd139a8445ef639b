// Average temperature of snow and soil layer against its function table.
#include "model/physics/average_temperature.hpp"

#include <gtest/gtest.h>

#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

TEST(ComputeTave, MatchesTableBitForBit) {
  const FunctionTable t("computeTave.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const float Tave =
        computeTave(t.real(i, "Ub"), t.real(i, "SWE"), t.real(i, "rhow"), t.real(i, "Ci"), t.real(i, "T0"),
                    t.real(i, "rhog"), t.real(i, "De"), t.real(i, "Cg"), t.real(i, "Hf"));
    EXPECT_SAME_FLOAT(t.real(i, "Tave"), Tave) << t.where(i);
  }
}

}  // namespace
}  // namespace pointsnow
