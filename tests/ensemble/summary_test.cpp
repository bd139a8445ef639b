// The summary of a member: the observation file, the daily snow water
// equivalent folded from the steps (the last step of each calendar day, hour
// 0 on the new day), the peak (earliest of ties), the melt-out after it, the
// comparison with observations, and the table's text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "ensemble/daily_summary.hpp"
#include "ensemble/summary_cells.hpp"
#include "pointsnow/ensemble.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using ensemble::DailySummary;
using ensemble::ObservedSeries;
using testing::inputErrorOf;

// ---- the observation file

struct RefusedObservations {
  // Becomes part of the test's name through the last argument of the instantiation, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  const char* text;
  // The complete refusal, compared for equality, so a change of wording in the reader must be
  // repeated here.
  const char* message;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the struct; without it
// a failing case would be printed as raw bytes.
void PrintTo(const RefusedObservations& c, std::ostream* os) { *os << c.name; }

// Has no members of its own: it ties the test to the type of its parameter.
class RefusedObservationFile : public ::testing::TestWithParam<RefusedObservations> {};

// The lambda needs no capture because GetParam is a static member of the fixture. The text is
// parsed from memory, and "obs.txt" serves only as the prefix of the message.
TEST_P(RefusedObservationFile, NamesTheLineAndTheItem) {
  EXPECT_EQ(GetParam().message, inputErrorOf([] { parseObservedText(GetParam().text, "obs.txt"); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedObservationFile,
    ::testing::Values(
        RefusedObservations{"three_values", "2006 1 1 0.1\n2006 1 2\n",
                            "obs.txt:2: 3 values: expected 4 or 5, the year, month, day, snow water equivalent (m) "
                            "and snow depth (m, optional) of one day"},
        RefusedObservations{"six_values", "# header\n2006 1 1 0.1 0.2 0.3\n",
                            "obs.txt:2: 6 values: expected 4 or 5, the year, month, day, snow water equivalent (m) "
                            "and snow depth (m, optional) of one day"},
        RefusedObservations{"year_not_an_integer", "2006.5 1 1 0.1\n",
                            "obs.txt:1: item 1 (year): expected an integer, found \"2006.5\""},
        RefusedObservations{"month_13", "2006 13 1 0.1\n",
                            "obs.txt:1: item 2 (month): the month 13 is not a month of the year (1 to 12)"},
        RefusedObservations{"february_29_of_a_common_year", "2006 2 29 0.1\n",
                            "obs.txt:1: item 3 (day): the day 29 is not a day of 2006-02 (1 to 28)"},
        RefusedObservations{"day_0", "2004 2 0 0.1\n",
                            "obs.txt:1: item 3 (day): the day 0 is not a day of 2004-02 (1 to 29)"},
        RefusedObservations{"missing_value_marker", "2006 1 1 n/a\n",
                            "obs.txt:1: item 4 (swe): expected a real number, found \"n/a\" (leave out the days "
                            "without an observation)"},
        RefusedObservations{"not_finite", "2006 1 1 nan\n",
                            "obs.txt:1: item 4 (swe): expected a finite real number, found \"nan\" (leave out the days "
                            "without an observation)"},
        RefusedObservations{"negative_swe", "2006 1 1 -99\n",
                            "obs.txt:1: item 4 (swe): a negative snow water equivalent, found \"-99\" (leave out the "
                            "days without an observation)"},
        RefusedObservations{"day_twice", "2006 1 1 0.1\n2006 1 2 0.1\n2006 01 01 0.2\n",
                            "obs.txt:3: 2006-01-01 is already observed on line 1: give each day once"}),
    [](const ::testing::TestParamInfo<RefusedObservations>& c) { return std::string(c.param.name); });

TEST(ObservationFile, SkipsCommentsAndBlankLinesAndTakesBlanksTabsAndCommas) {
  // The text mixes line ends with and without a carriage return, a comma followed by a tab that
  // must count as one separator, and a last line without a newline.
  const std::vector<ObservedDay> days = parseObservedText(
      "# year month day swe\n\n  # indented comment\n2005 10 1 0.0000\r\n2005,10,2,\t0.25\n"
      "2006 2 28 1.5D-2\n2004 2 29 +0.5",
      "obs.txt");
  // The two comments and the blank line give no day, and the four days keep the order of the file,
  // in which 2004 comes last.
  ASSERT_EQ(4u, days.size());
  EXPECT_EQ(2005, days[0].year);
  EXPECT_EQ(10, days[1].month);
  EXPECT_EQ(2, days[1].day);
  EXPECT_EQ(0.25, days[1].swe);
  // A Fortran exponent: 1.5D-2 is read as 1.5e-2, and must give the same double as the literal
  // 0.015.
  EXPECT_EQ(0.015, days[2].swe);
  // 29 February is accepted here because 2004 is a leap year; the refused cases above hold the
  // same day in 2006.
  EXPECT_EQ(29, days[3].day);
  EXPECT_EQ(0.5, days[3].swe);
}

TEST(ObservationFile, AMissingFileIsNamed) {
  // The end of the message is the system's own text for a file that does not exist, so the reason
  // for the failure reaches the user.
  EXPECT_EQ("cannot open the observation file \"no/obs.txt\": No such file or directory",
            inputErrorOf([] { readObservedFile("no/obs.txt"); }));
}

// ---- the daily series and its statistics

ClockTime at(int year, int month, int day, float hour) { return {year, month, day, hour}; }

// Runs the steps through a DailySummary in the order given, which the tests keep in order of time,
// and asks for the statistics once the last step is in. The observations are passed by pointer,
// null for none, and have to outlive the call.
MemberSummary folded(const std::vector<std::pair<ClockTime, float>>& steps, const ObservedSeries* observed = nullptr) {
  DailySummary daily(observed);
  for (const auto& [end, SWE] : steps) daily.step(end, SWE);
  MemberSummary row;
  // DailySummary is not asked for the number of steps here; the helper counts them, and whatever
  // fill does not set keeps its default.
  row.steps = static_cast<long long>(steps.size());
  daily.fill(row);
  return row;
}

TEST(DailySummary, ADayIsItsLastStepAndHourZeroBelongsToTheNewDay) {
  // Six-hourly steps: the step ending at hour 0 of 2 January holds the
  // largest value of the run, but it is the first step of 2 January, whose
  // last step (hour 18) is lower; 1 January's value is its hour-18 step.
  const MemberSummary row = folded({{at(2006, 1, 1, 6), 0.30f},
                                    {at(2006, 1, 1, 12), 0.50f},
                                    {at(2006, 1, 1, 18), 0.20f},
                                    {at(2006, 1, 2, 0), 0.90f},
                                    {at(2006, 1, 2, 6), 0.25f},
                                    {at(2006, 1, 2, 18), 0.22f}});
  // The days are worth 0.20 and 0.22. Had hour 0 closed 1 January, that day would be worth 0.90
  // and would hold the peak instead.
  EXPECT_EQ(0.22f, row.peakSwe);
  EXPECT_EQ((Date{2006, 1, 2}), row.peakDate);
  EXPECT_FALSE(row.meltOutDate.has_value());  // never below 0.001 m after the peak
}

TEST(DailySummary, APeakTiedLaterKeepsTheEarliestDay) {
  const MemberSummary row = folded({{at(2006, 3, 1, 12), 0.4f},
                                    {at(2006, 3, 2, 12), 0.6f},
                                    {at(2006, 3, 3, 12), 0.5f},
                                    {at(2006, 3, 4, 12), 0.6f},
                                    {at(2006, 3, 5, 12), 0.0f}});
  EXPECT_EQ(0.6f, row.peakSwe);
  // Only a strictly higher day may replace the peak: 4 March equals the 0.6 of 2 March and so
  // changes nothing.
  EXPECT_EQ((Date{2006, 3, 2}), row.peakDate);
  // The fallback date makes a missing melt-out fail as an unequal date, where reading an empty
  // optional would be undefined.
  EXPECT_EQ((Date{2006, 3, 5}), row.meltOutDate.value_or(Date{}));
}

TEST(DailySummary, MeltOutIsTheFirstDayBelowAMillimetreAfterThePeak) {
  // Bare before the peak (ignored), a melt-out after a first maximum that a
  // later, higher peak replaces, exactly 0.001 m (not below), then below.
  const MemberSummary row = folded({{at(2006, 1, 1, 0), 0.0f},
                                    {at(2006, 1, 2, 0), 0.0f},
                                    {at(2006, 1, 3, 0), 0.2f},
                                    {at(2006, 1, 4, 0), 0.0f},
                                    {at(2006, 1, 5, 0), 0.3f},
                                    {at(2006, 1, 6, 0), 0.001f},
                                    {at(2006, 1, 7, 0), 0.0009999f},
                                    {at(2006, 1, 8, 0), 0.0f}});
  EXPECT_EQ(0.3f, row.peakSwe);
  // The 0.3 of 5 January exceeds the 0.2 of 3 January, so the melt-out found on 4 January has to
  // be forgotten when the peak moves.
  EXPECT_EQ((Date{2006, 1, 5}), row.peakDate);
  // 6 January stands at the threshold of 0.001 and does not count; 0.0009999 on the 7th is the
  // first value below it. The bare 8th must not replace that date.
  EXPECT_EQ((Date{2006, 1, 7}), row.meltOutDate.value_or(Date{}));
}

TEST(DailySummary, ARunThatNeverHoldsSnowPeaksOnItsFirstDay) {
  const MemberSummary row = folded({{at(2006, 6, 1, 12), 0.0f}, {at(2006, 6, 2, 12), 0.0f}});
  EXPECT_EQ(0.0f, row.peakSwe);
  // With all days at 0 the rule for ties applies and the first day stays the peak.
  EXPECT_EQ((Date{2006, 6, 1}), row.peakDate);
  // The search starts on the day after the peak. The first day is below the threshold too, but as
  // the peak day it cannot be its own melt-out.
  EXPECT_EQ((Date{2006, 6, 2}), row.meltOutDate.value_or(Date{}));
}

TEST(DailySummary, ComparesTheDaysInBothSeriesInDoublePrecision) {
  // Observations in another order, one day the run does not reach, one day
  // of the run without an observation.
  const ObservedSeries observed({{2006, 1, 3, 0.35}, {2006, 1, 1, 0.1}, {2006, 1, 9, 1.0}, {2006, 1, 2, 0.25}});
  // 1 January has two steps, and only the later one, 0.15, may enter the comparison, as for the
  // peak.
  const MemberSummary row = folded({{at(2006, 1, 1, 12), 0.125f},
                                    {at(2006, 1, 1, 23), 0.15f},
                                    {at(2006, 1, 2, 23), 0.2f},
                                    {at(2006, 1, 3, 23), 0.4f},
                                    {at(2006, 1, 4, 23), 0.3f}},
                                   &observed);
  // The days 1 to 3 January are common to both. The 4th has no observation and the 9th lies beyond
  // the run, so neither counts.
  EXPECT_EQ(3, row.daysCompared);
  // (model - observed) x 1000 in double, from the floats of the model.
  const double d1 = (static_cast<double>(0.15f) - 0.1) * 1000.0;
  // The float is widened before the subtraction: 0.2f is not exactly 0.2 as a double, and the
  // expected value has to carry the same small difference as the model's.
  const double d2 = (static_cast<double>(0.2f) - 0.25) * 1000.0;
  const double d3 = (static_cast<double>(0.4f) - 0.35) * 1000.0;
  // Floating-point sums depend on their order, so exact equality also requires the days to be
  // added by date, although the observations were given as 3, 1, 9, 2.
  EXPECT_EQ(((d1 + d2) + d3) / 3.0, row.sweBiasMm);
  EXPECT_EQ(std::sqrt(((d1 * d1 + d2 * d2) + d3 * d3) / 3.0), row.sweRmseMm);
  // A check by plain numbers: the differences are about 50, -50 and 50 mm, whose mean is 50 / 3.
  EXPECT_NEAR(16.6667, row.sweBiasMm, 1e-3);
}

TEST(DailySummary, WithoutACommonDayNothingIsCompared) {
  const ObservedSeries observed({{2007, 1, 1, 0.1}});
  const MemberSummary row = folded({{at(2006, 1, 1, 12), 0.1f}}, &observed);
  EXPECT_EQ(0, row.daysCompared);
  // The 0 is a placeholder and not a perfect match; daysCompared tells the two apart, and the
  // table leaves the cell empty when it is 0.
  EXPECT_EQ(0.0, row.sweRmseMm);
}

TEST(DailySummary, ObservationsGivingADayTwiceAreRefused) {
  EXPECT_EQ("the observations give the day 2006-01-02 twice", inputErrorOf([] {
              // The two entries for 2 January are not neighbours and differ in value, so the check
              // must cover the whole list. Without a file there are no line numbers to name.
              ObservedSeries({{2006, 1, 2, 0.1}, {2006, 1, 1, 0.1}, {2006, 1, 2, 0.2}});
            }));
}

// ---- the table

TEST(SummaryCsv, ColumnsRowsAndTheShortestNumbers) {
  MemberSummary ok;
  // Hyphen, dot and underscore need no quotes in the table, as the expected row shows.
  ok.member = "m-1.a_b";
  ok.steps = 6552;
  // Printed with the fewest digits that read back as the same float, here eight; widening to
  // double first would bring out digits the float does not determine.
  ok.peakSwe = 0.50135344f;
  ok.peakDate = {2022, 3, 3};
  ok.meltOutDate = Date{2022, 5, 11};
  ok.cumPrecip = 1.36381f;
  ok.cumSublimation = -0.005442262f;
  ok.cumCanopySublimation = 0.1f;
  ok.cumMelt = 1e-7f;
  ok.massBalanceError = -9.611249e-07f;
  ok.daysCompared = 3;
  ok.sweRmseMm = 0.1;
  ok.sweBiasMm = -12.5;
  // A stopped member keeps its statistics up to the stop, so the copy of ok serves as its row;
  // only what must differ is changed below.
  MemberSummary stopped = ok;
  stopped.member = "s";
  stopped.status = MemberStatus::stopped;
  stopped.message = "the model stopped the run in step 8 (ending 2006-04-20 at hour 10): negative melt outflow";
  stopped.meltOutDate.reset();
  // sweRmseMm and sweBiasMm still hold the copied values 0.1 and -12.5. The expected row has both
  // cells empty, so the count of days decides and not the values.
  stopped.daysCompared = 0;
  MemberSummary failed;
  failed.member = "f";
  failed.status = MemberStatus::failed;
  // Holds a comma and quotation marks, so the cell must be put in quotes and each mark inside
  // doubled, as in ""above"".
  failed.message = "param.dat, changed by m.csv:4: snowDensity (item 7) = 0 must be \"above\" 0";
  MemberSummary interrupted;
  interrupted.member = "i";
  interrupted.status = MemberStatus::interrupted;
  interrupted.message = "not run";

  const std::string header =
      "member,status,message,steps,peak_swe_m,peak_date,melt_out_date,cum_precip_m,cum_sublimation_m,"
      "cum_canopy_sublimation_m,cum_melt_m,mass_balance_error_m,peak_depth_m";
  // Failed and interrupted members have 0 steps and nine empty cells after it, although their
  // numbers default to 0: an empty cell says that there is no result. The peak depth of ok was
  // never set, and is printed as 0 because that member has results.
  EXPECT_EQ(header +
                "\n"
                "m-1.a_b,ok,,6552,0.50135344,2022-03-03,2022-05-11,1.36381,-0.005442262,0.1,1e-07,-9.611249e-07,0\n"
                "s,stopped,the model stopped the run in step 8 (ending 2006-04-20 at hour 10): negative melt outflow,"
                "6552,0.50135344,2022-03-03,,1.36381,-0.005442262,0.1,1e-07,-9.611249e-07,0\n"
                "f,failed,\"param.dat, changed by m.csv:4: snowDensity (item 7) = 0 must be \"\"above\"\" 0\",0,,,,,,"
                ",,,\n"
                "i,interrupted,not run,0,,,,,,,,,\n",
            summaryCsv({ok, stopped, failed, interrupted}, false));
  // The stopped row shows 0 days compared and two empty cells, while the interrupted row leaves
  // the count empty as well, since it has no results at all.
  EXPECT_EQ(header +
                ",days_compared,swe_rmse_mm,swe_bias_mm\n"
                "m-1.a_b,ok,,6552,0.50135344,2022-03-03,2022-05-11,1.36381,-0.005442262,0.1,1e-07,-9.611249e-07,0,3,"
                "0.1,-12.5\n"
                "s,stopped,the model stopped the run in step 8 (ending 2006-04-20 at hour 10): negative melt outflow,"
                "6552,0.50135344,2022-03-03,,1.36381,-0.005442262,0.1,1e-07,-9.611249e-07,0,0,,\n"
                "i,interrupted,not run,0,,,,,,,,,,,,\n",
            summaryCsv({ok, stopped, interrupted}, true));

  // The cells of the text, before quoting: one per column, "" where the file has an empty cell.
  for (const bool withObserved : {false, true}) {
    const std::vector<std::string_view> names = ensemble::summaryColumnNames(withObserved);
    // The comparison with observations adds three columns, 13 + 3 = 16, and they come last, so the
    // positions of the others do not depend on it.
    ASSERT_EQ(names.size(), withObserved ? 16u : 13u);
    EXPECT_EQ(names[4], "peak_swe_m");
    EXPECT_EQ(names.back(), withObserved ? "swe_bias_mm" : "peak_depth_m");
    for (const MemberSummary& row : {ok, stopped, failed, interrupted}) {
      // Rows without results must also give one cell per column, or the later cells would slip
      // under the wrong names.
      EXPECT_EQ(ensemble::summaryCells(row, withObserved).size(), names.size()) << row.member;
    }
  }
  // Quoting belongs to the writing of the text; a caller of summaryCells gets the message with its
  // comma and single quotation marks intact.
  EXPECT_EQ(ensemble::summaryCells(failed, false)[2], failed.message);  // not quoted
  EXPECT_EQ(ensemble::summaryCells(stopped, true)[6], "");              // no melt-out
  EXPECT_EQ(ensemble::summaryCells(stopped, true)[14], "");             // no RMSE without days compared
  // The same position filled, which shows that 14 is the RMSE column and that the empty cell above
  // comes from the missing days.
  EXPECT_EQ(ensemble::summaryCells(ok, true)[14], "0.1");
}

}  // namespace
}  // namespace pointsnow
