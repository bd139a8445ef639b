// The model's clock against its function tables, and the edges of the
// calendar that runs cross.
#include "model/run/clock.hpp"

#include <gtest/gtest.h>

#include "tests/support/function_table.hpp"

namespace pointsnow {
namespace {

using testing::FunctionTable;

// Year and length are both integers, so plain equality is enough here.
TEST(FebruaryLength, MatchesTheTable) {
  FunctionTable table("februaryLength.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    EXPECT_EQ(table.integer(row, "februaryLength"), februaryLength(table.integer(row, "year"))) << table.where(row);
  }
}

// The Gregorian rule: a year divisible by 4 is a leap year, but a century only if 400 divides it.
// So 2000 has 29 days, while 1900 and 2100 have 28 although 4 divides them.
TEST(FebruaryLength, CenturyYears) {
  EXPECT_EQ(29, februaryLength(2000));
  EXPECT_EQ(28, februaryLength(1900));
  EXPECT_EQ(28, februaryLength(2100));
  EXPECT_EQ(29, februaryLength(2004));
  EXPECT_EQ(28, februaryLength(2001));
}

// Checks the form of advanceClock that takes year, month, day and hour as separate variables.
TEST(AdvanceClock, MatchesTheTable) {
  FunctionTable table("advanceClock.tsv");
  ASSERT_GT(table.rowCount(), 0u);
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    // These start as the row's time before the step and are overwritten by the call, so they must
    // be read again for each row.
    int year = table.integer(row, "year");
    int month = table.integer(row, "month");
    int day = table.integer(row, "day");
    float hour = table.real(row, "hour");
    advanceClock(year, month, day, hour, table.real(row, "dt"));
    EXPECT_EQ(table.integer(row, "year_out"), year) << table.where(row);
    EXPECT_EQ(table.integer(row, "month_out"), month) << table.where(row);
    EXPECT_EQ(table.integer(row, "day_out"), day) << table.where(row);
    EXPECT_SAME_FLOAT(table.real(row, "hour_out"), hour) << table.where(row);
  }
}

// One step of the clock, with the time before and after it. The name becomes part of the test's
// name, so it must be unique in the list and hold only letters, digits and underscores.
struct ClockCase {
  const char* name;
  ClockTime before;
  float dt;  // (hr)
  ClockTime after;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockEdges : public ::testing::TestWithParam<ClockCase> {};

// Uses the form of advanceClock that changes a ClockTime in place, hence the copy of the
// parameter, which is const.
TEST_P(ClockEdges, Advance) {
  ClockTime time = GetParam().before;
  advanceClock(time, GetParam().dt);
  EXPECT_EQ(GetParam().after.year, time.year);
  EXPECT_EQ(GetParam().after.month, time.month);
  EXPECT_EQ(GetParam().after.day, time.day);
  EXPECT_SAME_FLOAT(GetParam().after.hour, time.hour);
}

// Across midnight, 22.5 + 3 = 25.5 hours becomes 1.5 on the next day. Day 32 of January becomes 1
// February although the hour only goes from 3 to 4, so a day past the month's end is carried
// without a midnight. Day 70 gives 70 - 31 = 39, then 39 - 31 = 8, in March; taking February's 28
// days the second time would give 11.
INSTANTIATE_TEST_SUITE_P(
    Calendar, ClockEdges,
    ::testing::Values(ClockCase{"new_year_2000", {1999, 12, 31, 23.0f}, 1.0f, {2000, 1, 1, 0.0f}},
                      ClockCase{"leap_day_2000", {2000, 2, 28, 23.0f}, 1.0f, {2000, 2, 29, 0.0f}},
                      ClockCase{"no_leap_day_1900", {1900, 2, 28, 23.0f}, 1.0f, {1900, 3, 1, 0.0f}},
                      ClockCase{"no_leap_day_2001", {2001, 2, 28, 23.0f}, 1.0f, {2001, 3, 1, 0.0f}},
                      ClockCase{"no_leap_day_2100", {2100, 2, 28, 23.0f}, 1.0f, {2100, 3, 1, 0.0f}},
                      ClockCase{"dt3_across_midnight", {2005, 11, 3, 22.5f}, 3.0f, {2005, 11, 4, 1.5f}},
                      ClockCase{"daily_step", {2005, 12, 20, 0.0f}, 24.0f, {2005, 12, 21, 0.0f}},
                      ClockCase{"day_32_of_january", {2001, 1, 32, 3.0f}, 1.0f, {2001, 2, 1, 4.0f}},
                      // 31 subtracted twice: the length of the month at entry.
                      ClockCase{"day_70_of_january", {2001, 1, 70, 3.0f}, 1.0f, {2001, 3, 8, 4.0f}}),
    [](const ::testing::TestParamInfo<ClockCase>& testCase) { return std::string(testCase.param.name); });

// 366 * 24 = 8784 steps end exactly at the next new year; a missed 29 February would end a day
// later. Whole hours are exact in a float, so the hour can be compared with 0 without a tolerance.
TEST(AdvanceClock, HourlyStepsThroughALeapYear) {
  ClockTime time{2004, 1, 1, 0.0f};
  for (int step = 0; step < 366 * 24; ++step) advanceClock(time, 1.0f);
  EXPECT_EQ(2005, time.year);
  EXPECT_EQ(1, time.month);
  EXPECT_EQ(1, time.day);
  EXPECT_SAME_FLOAT(0.0f, time.hour);
}

}  // namespace
}  // namespace pointsnow
