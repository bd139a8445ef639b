// Radiation forcing: the four routines against their function tables, and the
// driver's choice of shortwave, longwave and net radiation by option.
#include "model/run/radiation_forcing.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

TEST(DayOfYear, MatchesTheTable) {
  FunctionTable table("dayOfYear.tsv");
  // An empty table would let the loop pass without a single comparison, so it counts as a failure.
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    EXPECT_EQ(table.integer(row, "dayOfYear"),
              dayOfYear(table.integer(row, "year"), table.integer(row, "month"), table.integer(row, "day")))
        << table.where(row);
  }
}

TEST(RadiationIndex, MatchesTheTable) {
  FunctionTable table("radiationIndex.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    // Both outputs start from a known marker, so an output that the routine leaves alone is still
    // compared with a defined value and not with an uninitialised one.
    float HRI = testing::keepMarker;
    float cosZen = testing::keepMarker;
    radiationIndex(table.integer(row, "year"), table.integer(row, "month"), table.integer(row, "day"),
                   table.real(row, "hour"), table.real(row, "dt"), table.real(row, "slope"), table.real(row, "aspect"),
                   table.real(row, "latitude"), HRI, cosZen);
    EXPECT_SAME_FLOAT(table.real(row, "HRI"), HRI) << table.where(row);
    EXPECT_SAME_FLOAT(table.real(row, "Cos(Zen)"), cosZen) << table.where(row);
  }
}

TEST(TransmissionFactor, MatchesTheTable) {
  FunctionTable table("transmissionFactor.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    const int month = table.integer(row, "month");
    std::array<float, 12> MonthlyRange{};
    // A table row carries the range of its own month only, so the other eleven stay zero. Months
    // count from 1 and the array from 0: January goes to index 0, December to index 11, and at()
    // throws for anything outside.
    MonthlyRange.at(static_cast<std::size_t>(month - 1)) = table.real(row, "MonthlyRange(month)");
    EXPECT_SAME_FLOAT(table.real(row, "ATF-BC"),
                      transmissionFactor(table.real(row, "diurnalRange"), month, MonthlyRange, table.real(row, "tfA"),
                                         table.real(row, "tfC")))
        << table.where(row);
  }
}

TEST(CloudFromTransmission, MatchesTheTable) {
  FunctionTable table("cloudFromTransmission.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    ModelParams mp{};
    mp.cloudyTransmission = table.real(row, "ModelParams(28)");
    mp.transmissionBand = table.real(row, "ModelParams(29)");
    float Cf = testing::keepMarker;
    cloudFromTransmission(mp, table.real(row, "ATF"), Cf);
    EXPECT_SAME_FLOAT(table.real(row, "Cf"), Cf) << table.where(row);
  }
}

TEST(IncomingLongwave, MatchesTheTable) {
  FunctionTable table("incomingLongwave.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    float Ema = testing::keepMarker;
    float Eacl = testing::keepMarker;
    float Qli = testing::keepMarker;
    // Tk and sigma come from the table and not from the constants. Note the order of the
    // arguments: the outputs Ema and Eacl stand before the input Cf.
    incomingLongwave(table.real(row, "Ta"), table.real(row, "RH"), table.real(row, "Tk"), table.real(row, "sigma"), Ema,
                     Eacl, table.real(row, "Cf"), Qli);
    EXPECT_SAME_FLOAT(table.real(row, "Ema"), Ema) << table.where(row);
    EXPECT_SAME_FLOAT(table.real(row, "Eacl"), Eacl) << table.where(row);
    EXPECT_SAME_FLOAT(table.real(row, "Qli"), Qli) << table.where(row);
  }
}

// The driver's per-step decision, with the console captured.
class StepRadiationTest : public ::testing::Test {
 protected:
  StepRadiationTest() {
    mp.cloudyTransmission = 0.25f;
    mp.transmissionBand = 0.5f;
    setting.geometry = SiteGeometry{0.0f, 0.0f, 45.3f};
    setting.transmission.tfA = 0.8f;
    setting.transmission.tfC = 2.4f;
    setting.transmission.MonthlyRange.fill(10.0f);
    record = ForcingRecord{-5.0f, 0.0f, 1.0f, 0.8f, 10.0f, 0.0f, -150.0f, 3.0f, 800.0f};
    // The shortwave and longwave start at different negative values, so a test that expects zero
    // or an estimate notices when a call has not written the field.
    forcing.Qsi = -1.0f;
    forcing.Qli = -2.0f;
  }

  // Runs one step with the fixture's state. The results land in forcing, flags and radiation,
  // which are not reset between calls: a second call in the same test starts from what the first
  // one left.
  void derive(int option, const ClockTime& start, float dt = 1.0f) {
    setting.option = option;
    deriveStepRadiation(setting, record, start, dt, mp, forcing, flags, radiation, &console);
  }

  static constexpr ClockTime midnight{2006, 1, 15, 0.0f};
  static constexpr ClockTime noon{2006, 1, 15, 12.0f};

  ModelParams mp{};
  RadiationSetting setting;
  ForcingRecord record;
  StepForcing forcing{};
  RunFlags flags;
  StepRadiation radiation;
  testing::ConsoleCapture console;
};

TEST_F(StepRadiationTest, OptionZeroEstimatesEverythingFromTheDiurnalRange) {
  derive(0, noon);
  float HRI = 0.0f;
  float cosZen = 0.0f;
  // The expected values are built by calling the four routines in the order in which their results
  // depend on each other: HRI, then ATF from the diurnal range, Cf from ATF, and the longwave from
  // Cf.
  radiationIndex(2006, 1, 15, 12.0f, 1.0f, 0.0f, 0.0f, 45.3f, HRI, cosZen);
  const float ATF = transmissionFactor(10.0f, 1, setting.transmission.MonthlyRange, 0.8f, 2.4f);
  float Cf = 0.0f;
  cloudFromTransmission(mp, ATF, Cf);
  float Ema = 0.0f, Eacl = 0.0f, Qli = 0.0f;
  incomingLongwave(-5.0f, 0.8f, Tk, sigma, Ema, Eacl, Cf, Qli);
  EXPECT_EQ(0, flags.netRadiationGiven);
  EXPECT_SAME_FLOAT(HRI, radiation.HRI);
  EXPECT_SAME_FLOAT(cosZen, forcing.cosZen);  // a horizontal site: Cos(Zen) equals HRI
  EXPECT_SAME_FLOAT(HRI, forcing.cosZen);
  EXPECT_SAME_FLOAT(ATF, radiation.ATF);
  EXPECT_SAME_FLOAT(Cf, radiation.Cf);
  // The brackets matter. Float products depend on the order of multiplication, and the comparison
  // asks for the identical float.
  EXPECT_SAME_FLOAT((ATF * 4914.0f) * HRI, forcing.Qsi);
  EXPECT_SAME_FLOAT(Eacl, radiation.Eacl);
  EXPECT_SAME_FLOAT(Ema, radiation.Ema);
  EXPECT_SAME_FLOAT(Qli, forcing.Qli);
  EXPECT_EQ("", console.text());
}

TEST_F(StepRadiationTest, OptionZeroAtNightHasNoShortwave) {
  derive(0, midnight);
  EXPECT_SAME_FLOAT(0.0f, radiation.HRI);
  // The field held -1 before the call, so this zero was written by it.
  EXPECT_SAME_FLOAT(0.0f, forcing.Qsi);
}

TEST_F(StepRadiationTest, OptionOneCapsTheMeasuredTransmission) {
  record.QsiObs = 5000.0f;  // above 0.9 of the top-of-atmosphere value
  derive(1, noon);
  // The measured 5000 is far too large for the hour, so it is replaced by 0.9 of the value at the
  // top of the atmosphere for this HRI.
  EXPECT_SAME_FLOAT((radiation.HRI * 4914.0f) * 0.9f, forcing.Qsi);
  // With measured shortwave the cloud fraction is expected straight from the ratio of ATF to tfA,
  // here 0.8: an ATF of 0.6 would give 1 - 0.75 = 0.25.
  EXPECT_SAME_FLOAT(1.0f - radiation.ATF / 0.8f, radiation.Cf);
  EXPECT_GT(radiation.Eacl, 0.0f);
}

TEST_F(StepRadiationTest, OptionOneScalesTheMeasuredShortwaveToTheSlope) {
  setting.geometry.slope = 25.0f;
  setting.geometry.aspect = 180.0f;
  record.QsiObs = 300.0f;
  derive(1, noon);
  float hriFlat = 0.0f;
  float cosZenFlat = 0.0f;
  // The measurement is taken as made on a horizontal surface, so its transmission is found with
  // the index for slope 0. An aspect has no effect on a flat surface.
  radiationIndex(2006, 1, 15, 12.0f, 1.0f, 0.0f, 180.0f, 45.3f, hriFlat, cosZenFlat);
  // The ratio in the second bracket is the measured transmission, which is then applied to the sun
  // on the slope. If the slope's index were twice the flat one, 300 would become 600, as long as
  // the limit of 0.9 is not reached.
  EXPECT_SAME_FLOAT((radiation.HRI * 4914.0f) * (300.0f / (hriFlat * 4914.0f)), forcing.Qsi);
  EXPECT_GT(radiation.HRI, hriFlat);  // a south slope in winter gets more sun than the flat
}

TEST_F(StepRadiationTest, MeasuredShortwaveAtNightIsUsedAsItIs) {
  // A measured value of zero at night is normal and gives no warning; only the nonzero value
  // further down does.
  derive(1, midnight);
  EXPECT_SAME_FLOAT(0.0f, forcing.Qsi);
  EXPECT_EQ("", console.text());

  record.QsiObs = 5.0f;
  // The start at half past ten shows that the warning prints the hour with its fraction, not cut
  // to an integer.
  derive(1, ClockTime{2006, 1, 15, 22.5f});
  EXPECT_SAME_FLOAT(5.0f, forcing.Qsi);
  EXPECT_EQ(
      " Warning ! you have nonzero nightime\n"
      " incident radiation of 5\n"
      " at date 2006 1 15 22.5\n",
      console.text());
}

TEST_F(StepRadiationTest, NegativeOptionsMeasureShortwaveLikeOptionOne) {
  record.QsiObs = 300.0f;
  derive(1, noon);
  // Copies are needed because the next call writes its results into the same two members.
  const StepForcing optionOne = forcing;
  const StepRadiation radiationOne = radiation;
  derive(-4, noon);
  EXPECT_SAME_FLOAT(optionOne.Qsi, forcing.Qsi);
  EXPECT_SAME_FLOAT(optionOne.Qli, forcing.Qli);
  EXPECT_SAME_FLOAT(radiationOne.Cf, radiation.Cf);
  EXPECT_SAME_FLOAT(radiationOne.Ema, radiation.Ema);
}

TEST_F(StepRadiationTest, OptionTwoTakesTheMeasuredLongwave) {
  record.QsiObs = 300.0f;
  derive(2, noon);
  EXPECT_EQ(0, flags.netRadiationGiven);
  // The longwave is the last value of the record, taken unchanged. Eacl and Ema belong to the
  // estimate, which is not made here, so they stay at zero.
  EXPECT_SAME_FLOAT(800.0f, forcing.Qli);
  EXPECT_SAME_FLOAT(0.0f, radiation.Eacl);
  EXPECT_SAME_FLOAT(0.0f, radiation.Ema);
  EXPECT_SAME_FLOAT(1.0f - radiation.ATF / 0.8f, radiation.Cf);
  EXPECT_GT(forcing.Qsi, 0.0f);
}

TEST_F(StepRadiationTest, NetRadiationOptionsComputeNothingElse) {
  // Option 7 is tested beside 3 because options above 3 are treated as given net radiation too.
  for (int option : {3, 7}) {
    // The constructor's negative start values are cleared, so the zeros expected below hold
    // whether the call leaves these two fields alone or sets them to zero.
    forcing.Qsi = 0.0f;
    forcing.Qli = 0.0f;
    derive(option, noon);
    EXPECT_EQ(1, flags.netRadiationGiven);
    EXPECT_SAME_FLOAT(-150.0f, forcing.QnetOb);
    EXPECT_SAME_FLOAT(0.0f, forcing.Qsi);
    EXPECT_SAME_FLOAT(0.0f, forcing.Qli);
    EXPECT_SAME_FLOAT(0.0f, radiation.ATF);
    EXPECT_SAME_FLOAT(0.0f, radiation.Cf);
    EXPECT_SAME_FLOAT(0.0f, radiation.Eacl);
    EXPECT_SAME_FLOAT(0.0f, radiation.Ema);
    EXPECT_GT(radiation.HRI, 0.0f);  // the sun geometry still goes to the output
    EXPECT_SAME_FLOAT(radiation.HRI, forcing.cosZen);
  }
}

TEST_F(StepRadiationTest, TheStepIsTakenFromItsStartForItsLength) {
  // A step from 23 h over 2 hours counts only its part before midnight.
  setting.geometry.latitude = 80.0f;  // polar day in June: the sun is up at midnight
  derive(0, ClockTime{2006, 6, 21, 23.0f}, 2.0f);
  float HRI = 0.0f;
  float cosZen = 0.0f;
  radiationIndex(2006, 6, 21, 23.0f, 2.0f, 0.0f, 0.0f, 80.0f, HRI, cosZen);
  EXPECT_SAME_FLOAT(HRI, radiation.HRI);
  float firstHour = 0.0f;
  // Only the index of this call is of interest; its second output overwrites cosZen, which is not
  // used again.
  radiationIndex(2006, 6, 21, 23.0f, 1.0f, 0.0f, 0.0f, 80.0f, firstHour, cosZen);
  // The sun between 23 h and midnight is spread over the full two hours, so the index is half that
  // of a step of one hour. The two results come from different divisions, hence a tolerance
  // instead of identical floats.
  EXPECT_NEAR(firstHour / 2.0f, HRI, 1e-6f);
}

}  // namespace
}  // namespace pointsnow
