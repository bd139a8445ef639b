// The step layer's pure functions against the independently computed tables,
// bit for bit.
#include <gtest/gtest.h>

#include "model/rates/rates.hpp"
#include "model/step/albedo.hpp"
#include "model/step/step_snowpack.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

// Each row is one independent case: the input columns go in as arguments and the result is
// compared with the row's output column.
TEST(FunctionTables, SnowAlbedo) {
  const FunctionTable table("snowAlbedo.tsv");
  // Without this check a table with no rows would skip the loop and pass; the fatal assertion ends
  // the test instead.
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    // Adds the row's location to a failure message, needed because a mismatch does not stop the
    // loop and several rows may fail.
    SCOPED_TRACE(table.where(row));
    // Arguments are matched to columns by position, so two swapped reals would still compile and
    // show up only as mismatches.
    const float albedo = snowAlbedo(table.real(row, "tausn"), table.real(row, "cosZen"), table.real(row, "depth"),
                                    table.real(row, "SiteVars(4)"), table.real(row, "ModelParams(12)"),
                                    table.real(row, "ModelParams(13)"), table.real(row, "ModelParams(14)"));
    EXPECT_SAME_FLOAT(table.real(row, "Albedo"), albedo);
  }
}

TEST(FunctionTables, UpdateSnowAge) {
  const FunctionTable table("updateSnowAge.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    SCOPED_TRACE(table.where(row));
    // The age is updated in place, so each row starts from its own input value and nothing carries
    // over from the row before.
    float tausn = table.real(row, "tausn");
    updateSnowAge(tausn, table.real(row, "dt"), table.real(row, "Ts"), table.real(row, "Psnow"),
                  table.real(row, "ModelParams(21)"));
    EXPECT_SAME_FLOAT(table.real(row, "tausn_out"), tausn);
  }
}

TEST(FunctionTables, PartitionPrecip) {
  const FunctionTable table("partitionPrecip.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    SCOPED_TRACE(table.where(row));
    const float snow = partitionPrecip(table.real(row, "P"), table.real(row, "Ta"), table.real(row, "ModelParams(1)"),
                                       table.real(row, "ModelParams(2)"));
    EXPECT_SAME_FLOAT(table.real(row, "Psnow_raw"), snow);
  }
}

TEST(FunctionTables, MeltOutflow) {
  const FunctionTable table("meltOutflow.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    SCOPED_TRACE(table.where(row));
    // A fresh record per row; fields other than the two set from the table keep their typical
    // values.
    ModelParams mp = testing::typicalModelParams();
    mp.liquidHoldingCapacity = table.real(row, "ModelParams(9)");
    mp.saturatedConductivity = table.real(row, "ModelParams(10)");
    const float FM = meltOutflow(table.real(row, "Ub"), table.real(row, "SWE"), table.real(row, "Prain"),
                                 table.real(row, "poreRatio"), mp);
    EXPECT_SAME_FLOAT(table.real(row, "FM"), FM);
  }
}

}  // namespace
}  // namespace pointsnow
