// Shortwave and longwave radiation through the canopy against their function
// tables, and the sun test's handling of an undefined sun angle.
#include "model/physics/canopy_radiation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/physics/table_records.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

TEST(PartitionShortwave, MatchesTableBitForBit) {
  const FunctionTable t("partitionShortwave.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const ModelParams mp = testing::modelParamsOf(t, i);
    const ShortwavePartition p = partitionShortwave(t.real(i, "Qsi"), t.real(i, "ATF"), mp, t.real(i, "Cf"));
    EXPECT_SAME_FLOAT(t.real(i, "Taufb"), p.Taufb) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Taufd"), p.Taufd) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Qsib"), p.Qsib) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Qsid"), p.Qsid) << t.where(i);
  }
}

TEST(CanopyShortwaveTransmission, MatchesTableBitForBit) {
  const FunctionTable t("canopyShortwaveTransmission.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const ModelParams mp = testing::modelParamsOf(t, i);
    const SiteVars sv = testing::siteVarsOf(t, i);
    const CanopyTransmission c = canopyShortwaveTransmission(t.real(i, "cosZen"), sv, mp);
    EXPECT_SAME_FLOAT(t.real(i, "alphaB"), c.alphaB) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "alphaD"), c.alphaD) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Taub"), c.Taub) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Taud"), c.Taud) << t.where(i);
  }
}

// Only a sun angle known to be above the horizon lets beam light through: an
// undefined angle is treated like the sun down, so the canopy reflects the
// beam as a deep canopy would instead of spreading NaN into the fluxes.
TEST(CanopyShortwaveTransmission, UndefinedSunAngleGivesNoBeam) {
  const ModelParams mp = testing::typicalModelParams();
  const SiteVars sv = testing::typicalSiteVars();
  const CanopyTransmission down = canopyShortwaveTransmission(0.0f, sv, mp);
  const CanopyTransmission nan = canopyShortwaveTransmission(std::numeric_limits<float>::quiet_NaN(), sv, mp);
  EXPECT_SAME_FLOAT(0.0f, nan.Taub);
  EXPECT_SAME_FLOAT(down.alphaB, nan.alphaB);
  EXPECT_SAME_FLOAT(down.Taud, nan.Taud);
  EXPECT_SAME_FLOAT(down.alphaD, nan.alphaD);
  // With the sun down the beam reflectance is that of a deep canopy, (1 - s) / (1 + s).
  const float s = std::sqrt(1.0f - mp.leafScatteringSW);
  EXPECT_SAME_FLOAT((1.0f - s) / (1.0f + s), down.alphaB);
}

TEST(NetShortwave, MatchesTableBitForBit) {
  const FunctionTable t("netShortwave.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const NetShortwave n = netShortwave(t.real(i, "albedo"), t.real(i, "alphaB"), t.real(i, "alphaD"),
                                        t.real(i, "Taub"), t.real(i, "Taud"), t.real(i, "Qsib"), t.real(i, "Qsid"));
    EXPECT_SAME_FLOAT(t.real(i, "Qsns"), n.Qsns) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Qsnc"), n.Qsnc) << t.where(i);
  }
}

TEST(NetLongwave, MatchesTableBitForBit) {
  const FunctionTable t("netLongwave.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    const ModelParams mp = testing::modelParamsOf(t, i);
    const SiteVars sv = testing::siteVarsOf(t, i);
    const NetLongwave n =
        netLongwave(t.real(i, "Ts"), t.real(i, "Tc"), t.real(i, "Tk"), t.real(i, "fsc"), t.real(i, "emisC"),
                    t.real(i, "emisS"), t.real(i, "sigma"), sv, t.real(i, "Qli"), mp);
    EXPECT_SAME_FLOAT(t.real(i, "Qlns"), n.Qlns) << t.where(i);
    EXPECT_SAME_FLOAT(t.real(i, "Qlnc"), n.Qlnc) << t.where(i);
  }
}

TEST(ExpIntegralE1, MatchesTableBitForBit) {
  const FunctionTable t("expIntegralE1.tsv");
  ASSERT_GT(t.rowCount(), 0u);
  for (std::size_t i = 0; i < t.rowCount(); ++i) {
    EXPECT_SAME_FLOAT(t.real(i, "E1"), expIntegralE1(t.real(i, "x"))) << t.where(i);
  }
}

}  // namespace
}  // namespace pointsnow
