// The plot: a well-formed standalone SVG with the expected panels, small for
// a long run, the energy week where the melt is, and clear refusals of
// tables it cannot draw.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tabulator/column_header.hpp"
#include "tests/support/observation_cases.hpp"
#include "tests/support/run_program.hpp"
#include "tests/tools/xml_check.hpp"
#include "tools/common/calendar.hpp"
#include "tools/common/file_output.hpp"
#include "tools/snowplot/coltab_table.hpp"
#include "tools/snowplot/observations.hpp"
#include "tools/snowplot/season_plot.hpp"
#include "tools/snowplot/svg_document.hpp"

namespace pt = pointsnow::tools;
namespace pts = pointsnow::testing;
namespace fs = std::filesystem;

namespace {

// The header line coltab writes.
const std::string coltabHeader(coltab::headerLine);

// Column positions (0-based) in that header.
enum Col {
  // The enum is unscoped so that these names index a row vector directly. Positions left out of
  // the list are columns the synthetic table keeps at zero. The numbers must follow the order of
  // the header, because a row is written purely by position.
  year = 0,
  month = 1,
  day = 2,
  hour = 3,
  Ta = 8,
  SWE = 17,
  Qh = 22,
  Qe = 23,
  Q = 27,
  Ts = 30,
  CumP = 31,
  CumE = 32,
  CumMelt = 33,
  Qsns = 45,
  Qlns = 47,
  SWEc = 56
};

// An hourly run from `start`: snow builds up for the first two thirds, then
// melts at a steady rate from `meltDay` (days after the start) on.
std::string syntheticTable(pt::CivilDate start, int hours, double meltDay) {
  std::string out = coltabHeader + "\n";
  double swe = 0.0, cumP = 0.0, cumMelt = 0.0;
  // Counts whole hours from midnight of the start date. Row i is stamped with the end of its step,
  // so row 0 reads 01:00 and row 23 reads 00:00 of the next day. A run of 20 * 24 rows from 1
  // January therefore ends on 21 January at 00:00.
  const long first = pt::hoursFromCalendar({start, 0});
  for (int i = 0; i < hours; ++i) {
    const pt::CalendarHour end = pt::calendarFromHours(first + i + 1);
    // Days from the start of the run to the beginning of the step, not to its stamped end. With
    // `meltDay` 20, rows 0 to 479 add snow and row 480 is the first that may melt.
    const double t = i / 24.0;
    // The parser expects 67 values in a row. Columns not set below stay 0, among them the last
    // one, which the heading reads as the mass-balance error.
    std::vector<double> row(67, 0.0);
    row[year] = end.date.year;
    row[month] = end.date.month;
    row[day] = end.date.day;
    row[hour] = end.hour;
    // A daily wave with its low at 03:00 and its high at 15:00, from -13 to 3 degrees at the
    // start, on top of a warming of 0.1 degree a day.
    row[Ta] = -5.0 + 8.0 * std::sin(2.0 * M_PI * (end.hour - 9) / 24.0) + t / 10.0;
    // The surface follows the air 2 degrees lower but stops at 0, as melting snow does.
    row[Ts] = std::min(0.0, row[Ta] - 2.0);
    double melt = 0.0;
    if (t < meltDay) {
      swe += 0.0002;
      cumP += 0.0002;
    } else {
      // Melt is limited to the snow that is left, so the store cannot go negative. It runs at five
      // times the rate of build-up: 15 days of snow, 360 * 0.2 = 72 mm, are gone after 72 hourly
      // steps.
      melt = std::min(swe, 0.001);
      swe -= melt;
    }
    cumMelt += melt;
    row[SWE] = swe;
    // Puts 2 mm in the canopy for the first 6 rows of each 48, so the canopy curve rises and falls
    // rather than lying on zero.
    row[SWEc] = (i % 48 < 6) ? 0.002 : 0.0;
    row[CumP] = cumP;
    row[CumMelt] = cumMelt;
    row[CumE] = i * 1e-7;
    // The negative half of the wave is cut off: zero through the night, above zero between 06:00
    // and 18:00, with 900 at noon.
    row[Qsns] = std::max(0.0, 900.0 * std::sin(2.0 * M_PI * (end.hour - 6) / 24.0));
    row[Qlns] = -250.0;
    row[Qh] = 40.0 * row[Ta];
    row[Qe] = -30.0;
    // The net flux is the sum of the four terms above, so the curves of the energy panel agree
    // with each other.
    row[Q] = row[Qsns] + row[Qlns] + row[Qh] + row[Qe];
    for (double v : row) {
      char text[32];
      // Six significant digits, so parsed values can differ slightly from the sums held here. The
      // blank in the format separates the columns and also leaves one at the end of the row.
      std::snprintf(text, sizeof text, "%g ", v);
      out += text;
    }
    out += "\n";
  }
  return out;
}

// For tests that do not look at warnings: they are collected and dropped. A refusal still reaches
// the caller as an exception. Tests that check warnings call `ColtabTable::parse` themselves.
pt::ColtabTable parse(const std::string& text) {
  std::vector<std::string> warnings;
  return pt::ColtabTable::parse(text, warnings);
}

// Parses the SVG back and looks up panels and curves by id, so the ids are part of what the plot
// must keep. The title holds characters that XML reserves, which makes it a check of escaping as
// well.
TEST(SnowPlot, DrawsAWellFormedSvgWithEveryPanel) {
  pt::PlotSettings settings;
  settings.title = "Alpine <meadow> & \"forest\"";
  const std::string svg = pt::drawSeasonPlot(parse(syntheticTable({2021, 10, 1}, 30 * 24, 20.0)), settings);
  const auto xml = pts::parseXml(svg);
  // Must be an assertion, since the lines below dereference the root and a failed parse leaves
  // none.
  ASSERT_TRUE(xml.root) << xml.error;
  EXPECT_EQ(xml.root->name, "svg");
  EXPECT_EQ(xml.root->attributes.at("xmlns"), "http://www.w3.org/2000/svg");
  EXPECT_TRUE(xml.root->findByName("script").empty());
  EXPECT_EQ(svg.find("href"), std::string::npos);  // nothing outside the file
  for (const char* panel : {"panel-swe", "panel-canopy", "panel-temperature", "panel-cumulative", "panel-energy"}) {
    const auto* element = xml.root->findById(panel);
    ASSERT_NE(element, nullptr) << panel;
    // An empty panel would still be found by its id, so a curve inside it is required too.
    EXPECT_FALSE(element->findByName("polyline").empty()) << panel << " draws no curve";
  }
  for (const char* series : {"series-SWE", "series-SWEc", "series-Ta", "series-Ts", "series-CumP", "series-CumMelt",
                             "series-Qsns", "series-Qlns", "series-Qh", "series-Qe", "series-Q"})
    EXPECT_NE(xml.root->findById(series), nullptr) << series;
  // The title survives escaping as the user wrote it.
  const auto titles = xml.root->findByName("title");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(xml.root->children.front()->name, "title");
  EXPECT_EQ(xml.root->children.front()->text, settings.title);
  // Dates on the time axis (weeks for a month's run), water in mm.
  EXPECT_NE(svg.find(">8 Oct<"), std::string::npos);
  // Snow builds up over the first 20 days: 480 steps of 0.0002 m make 0.096 m, shown as 96 mm.
  EXPECT_NE(svg.find("Peak snow water equivalent 96 mm"), std::string::npos);
}

// 273 days from 1 October reach 1 July, which is 6552 hourly rows, many more than a curve may have
// points. The test checks the reduction from both sides: the file and its curves stay small, yet
// the curves keep enough points to be useful.
TEST(SnowPlot, ALongRunIsSummarisedIntoASmallFile) {
  const std::string table = syntheticTable({2021, 10, 1}, 273 * 24, 180.0);
  pt::PlotSettings settings;
  settings.title = "season";
  const std::string svg = pt::drawSeasonPlot(parse(table), settings);
  EXPECT_LT(svg.size(), 200u * 1024u) << "an SVG of " << svg.size() << " bytes";
  const auto xml = pts::parseXml(svg);
  ASSERT_TRUE(xml.root) << xml.error;
  for (const char* series : {"series-SWE", "series-Ta", "series-CumP"}) {
    const auto* group = xml.root->findById(series);
    ASSERT_NE(group, nullptr);
    std::size_t points = 0;
    for (const auto* line : group->findByName("polyline")) {
      const std::string& list = line->attributes.at("points");
      // A point is written as "x,y", so the number of commas is the number of points. The sum runs
      // over all polylines of the group, because a curve may be drawn in several pieces.
      points += static_cast<std::size_t>(std::count(list.begin(), list.end(), ','));
    }
    EXPECT_LE(points, settings.maxPoints) << series;
    // The lower bound catches a reduction that discards far more than the limit requires.
    EXPECT_GT(points, settings.maxPoints / 2) << series;
  }
  // Months on the time axis of a season, with the year where it starts and turns.
  for (const char* label : {">Oct 2021<", ">Nov<", ">Jan 2022<", ">Jun<"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  // The energy week keeps every hourly step.
  const auto* week = xml.root->findById("series-Qsns");
  ASSERT_NE(week, nullptr);
  const std::string& list = week->findByName("polyline").front()->attributes.at("points");
  // Seven days of 24 steps make 168 points. Counting the first polyline alone also requires the
  // week to be drawn as one unbroken line.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 7 * 24);
}

TEST(SnowPlot, DefaultWeekIsTheOneWithTheMostMelt) {
  // Days since 1970 of hourly rows over 20 days; melt only on days 12 and 13.
  std::vector<double> days, cumMelt;
  double melt = 0.0;
  for (int i = 1; i <= 20 * 24; ++i) {
    const double d = 19000.0 + i / 24.0;
    // Open at the start and closed at the end, because a time is the end of its step: the step
    // ending at 19012.0 still belongs to the day before. This gives 48 melting steps, the last
    // ending at 19014.0, which is also where the week from 19007 ends.
    if (d > 19012.0 && d <= 19014.0) melt += 0.001;
    days.push_back(d);
    cumMelt.push_back(melt);
  }
  // Every week from day 7 to day 12 holds all the melt; the first of them wins.
  EXPECT_EQ(pt::weekOfMostMelt(days, cumMelt), 19007.0);
  // No melt at all: the first midnight.
  EXPECT_EQ(pt::weekOfMostMelt(days, std::vector<double>(days.size(), 0.0)), 19000.0);

  pt::PlotSettings settings;
  settings.title = "melt";
  const std::string svg = pt::drawSeasonPlot(parse(syntheticTable({2022, 4, 1}, 30 * 24, 15.0)), settings);
  // Melt runs for 72 steps from the end of 16 Apr 01:00 to 19 Apr 00:00: the
  // week from 12 Apr already holds the last of them.
  EXPECT_NE(svg.find("Energy at the snow surface, 12 Apr to 18 Apr 2022 (the week of most melt)"), std::string::npos)
      << svg.substr(svg.find("Energy at the snow surface"), 80);
  // A week chosen by the caller replaces the search. The "<" directly after the year in the
  // expected text shows that the remark about the most melt is then left out.
  settings.weekStart = pt::CivilDate{2022, 4, 3};
  const std::string chosen = pt::drawSeasonPlot(parse(syntheticTable({2022, 4, 1}, 30 * 24, 15.0)), settings);
  EXPECT_NE(chosen.find("Energy at the snow surface, 3 Apr to 9 Apr 2022<"), std::string::npos);
}

TEST(SnowPlot, TablesItCannotDrawAreRefusedNamingTheLine) {
  const std::string good = syntheticTable({2022, 1, 1}, 48, 30.0);
  std::vector<std::string> warnings;
  EXPECT_THROW(pt::ColtabTable::parse("", warnings), pt::ToolError);
  EXPECT_THROW(pt::ColtabTable::parse("Year Month Day\n1 2 3\n", warnings), pt::ToolError);
  // A short row in the middle is an error; a short last row (a cut-short run) is dropped with a warning.
  const std::size_t thirdRow = good.find('\n', good.find('\n', good.find('\n') + 1) + 1) + 1;
  std::string middle = good;
  middle.insert(thirdRow, "2022 1 1 3 0.5\n");
  try {
    pt::ColtabTable::parse(middle, warnings);
    // Reached only if nothing was thrown. The try block is used instead of `EXPECT_THROW` because
    // the message is compared as well.
    ADD_FAILURE() << "accepted a short row";
  } catch (const pt::ToolError& error) {
    EXPECT_EQ(std::string(error.what()), "line 4 holds 5 values, expected 67");
  }
  std::string text = good;
  // Twenty characters into that row lies the air temperature "-12.9917", just after its minus
  // sign. The insertion splits it into "-oops" and "12.9917", so the row holds a word that is not
  // a number.
  text.insert(thirdRow + 20, "oops ");
  EXPECT_THROW(pt::ColtabTable::parse(text, warnings), pt::ToolError);
  const auto cut = pt::ColtabTable::parse(good + "2022 1 3 1 0.5 0.2\n\n", warnings);
  EXPECT_EQ(cut.rowCount(), 48u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("line 50 holds 6 of 67 values"), std::string::npos) << warnings[0];
  // Non-finite numbers from a failed step are read and left undrawn.
  std::string withNan = good;
  // Start of the second line of the text, which is the first data row.
  const std::size_t secondRow = good.find('\n') + 1;
  // Steps over four blanks to the fifth value of the row, a column the synthetic table leaves at
  // "0", and replaces that single character. A longer value there would be overwritten only in
  // part.
  withNan.replace(withNan.find(' ', withNan.find(' ', withNan.find(' ', withNan.find(' ', secondRow) + 1) + 1) + 1) + 1,
                  1, "nan");
  // Uses `isnan` because a NaN compares unequal even to itself. Element 0 is the first data row.
  EXPECT_TRUE(std::isnan(parse(withNan).column("ATF-BC")[0]));
  EXPECT_THROW(parse(good).column("NoSuchColumn"), pt::ToolError);
}

// Runs the built program and checks exit status, exact error text and files left behind. A table
// or week that cannot be drawn gives status 1, while an option value that is not a date gives
// status 2.
TEST(SnowPlot, ProgramWritesTheSvgOrExplainsWhyNot) {
  pts::ScratchDir scratch;
  pts::writeFile(scratch / "table.txt", syntheticTable({2022, 1, 1}, 20 * 24, 10.0));
  const auto ok = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "plot.svg"}, scratch.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  const auto xml = pts::parseXml(pts::readFile(scratch / "plot.svg"));
  ASSERT_TRUE(xml.root) << xml.error;
  EXPECT_EQ(xml.root->children.front()->text, "pointsnow run: table.txt");

  // The last of the 480 rows ends on 21 January at 00:00, which is why the message gives that date
  // as the end of the run.
  const auto outside =
      pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "week.svg", "--week", "2023-01-01"}, scratch.path());
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err,
            "snowplot: table.txt: the week from 2023-01-01 lies outside the run (2022-01-01 to 2022-01-21)\n");
  // A refusal must not leave an empty or partial plot behind.
  EXPECT_FALSE(fs::exists(scratch / "week.svg"));

  pts::writeFile(scratch / "header.txt", coltabHeader + "\n");
  const auto empty = pts::runProgram(SNOWPLOT_PROGRAM, {"header.txt", "empty.svg"}, scratch.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "snowplot: header.txt: the table has no rows to draw\n");

  const auto badWeek = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "x.svg", "--week", "January"}, scratch.path());
  EXPECT_EQ(badWeek.status, 2);
}

}  // namespace

namespace {

// The accepted text mixes what the reader has to tolerate: comments, also after blanks, an empty
// line, a Windows line end, commas and tabs between values, and days out of order. The refused
// texts are each compared with the whole message, including the line number.
TEST(SnowPlotObservations, AreReadDayByDayAndRefusedNamingTheLine) {
  const auto days = pt::parseObservations(
      "# site 3, snow pillow\n\n2022 1 16 0.120\n2022 1 15 0.1\r\n   # a comment after blanks\n2022,1,17,\t0.125\n",
      "obs.txt");
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].date, (pt::CivilDate{2022, 1, 15}));  // in date order
  EXPECT_EQ(days[0].swe, 0.1);
  EXPECT_EQ(days[2].date, (pt::CivilDate{2022, 1, 17}));
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      // The reader pointsnow-ensemble --observed uses: its messages, the file's name in front.
      {"2022 1 15\n",
       "obs.txt:1: 3 values: expected 4 or 5, the year, month, day, snow water equivalent (m) and snow depth (m, "
       "optional) of one day"},
      {"2022 1 15 0.1 0.7 7\n",
       "obs.txt:1: 6 values: expected 4 or 5, the year, month, day, snow water equivalent (m) and snow depth (m, "
       "optional) of one day"},
      {"2022 1 15 350\n",
       "obs.txt:1: item 4 (swe): a snow water equivalent above 20 m, found \"350\": beyond any snowpack; it looks like "
       "mm (350 mm is 0.35 m)"},
      {"# header\n2022 2 30 0.1\n", "obs.txt:2: item 3 (day): the day 30 is not a day of 2022-02 (1 to 28)"},
      {"2022 1.5 15 0.1\n", "obs.txt:1: item 2 (month): expected an integer, found \"1.5\""},
      {"2022 1 15 n/a\n",
       "obs.txt:1: item 4 (swe): expected a real number, found \"n/a\" (leave out the days without an observation)"},
      {"2022 1 15 nan\n",
       "obs.txt:1: item 4 (swe): expected a finite real number, found \"nan\" (leave out the days without an "
       "observation)"},
      {"2022 1 15 -9999\n",
       "obs.txt:1: item 4 (swe): a negative snow water equivalent, found \"-9999\" (leave out the days without an "
       "observation)"},
      {"2022 1 15 0.1\n2022 1 15 0.2\n", "obs.txt:2: 2022-01-15 is already observed on line 1: give each day once"},
  };
  for (const auto& c : refused) {
    try {
      pt::parseObservations(c.text, "obs.txt");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const pt::ToolError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(SnowPlotObservations, EveryValueTextReadsAsAtEveryOtherDoor) {
  // The table every door of the reader is given (tests/ensemble, python/tests too).
  const auto cases = pts::observationCases(std::string(POINTSNOW_TEST_DATA) + "/observations/value_texts.tsv");
  // Guards against a table that is missing its cases: the loop below would pass without checking
  // anything.
  ASSERT_GT(cases.size(), 30u);
  pts::ScratchDir scratch;
  for (const pts::ObservationCase& c : cases) {
    SCOPED_TRACE(c.name);
    pts::writeFile(scratch / "obs.txt", c.text);
    // The same text is read once from memory and once from a file, and both must give the same
    // value or refusal.
    for (const bool fromFile : {false, true}) {
      try {
        const auto days =
            fromFile ? pt::readObservations((scratch / "obs.txt").string()) : pt::parseObservations(c.text, "obs.txt");
        // Getting here means the text was accepted, so a case that names a refusal fails at this
        // point.
        EXPECT_EQ(c.refusal, "") << "read";
        ASSERT_TRUE(c.swe.has_value());
        ASSERT_EQ(days.size(), 1u);
        EXPECT_EQ(days[0].swe, *c.swe);
        EXPECT_EQ(days[0].date, (pt::CivilDate{2006, 1, 15}));
      } catch (const pt::ToolError& error) {
        std::string message = error.what();
        const std::string path = (scratch / "obs.txt").string();
        // Messages from the file start with its full scratch path. Cutting that down to "obs.txt"
        // lets one expected text serve both ways of reading.
        if (message.rfind(path, 0) == 0) message = "obs.txt" + message.substr(path.size());
        // A case without a refusal can still throw: it then has no expected value either, and the
        // message must say that snow water equivalent is absent.
        if (c.refusal.empty()) {
          EXPECT_FALSE(c.swe.has_value()) << message;  // a file of depths: no SWE to draw
          EXPECT_NE(message.find("no snow water equivalent"), std::string::npos) << message;
        } else {
          EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        }
      }
    }
  }
}

// Covers two refusals through the program: a value in the wrong unit, and an input that never
// ends. For the second, the reader has to give up at a bounded line length, since waiting for a
// line end or the end of the file would never finish.
TEST(SnowPlot, ProgramRefusesAnObservationFileWithoutEndAtOnce) {
  pts::ScratchDir scratch;
  pts::writeFile(scratch / "table.txt", syntheticTable({2022, 1, 1}, 2 * 24, 6.0));
  pts::writeFile(scratch / "mm.txt", "2022 1 2 98\n");
  const auto mm = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "mm.svg", "--observed", "mm.txt"}, scratch.path());
  EXPECT_EQ(mm.status, 1);
  EXPECT_EQ(mm.err,
            "snowplot: mm.txt:1: item 4 (swe): a snow water equivalent above 20 m, found \"98\": beyond any snowpack; "
            "it looks like mm (98 mm is 0.098 m)\n");
  EXPECT_FALSE(fs::exists(scratch / "mm.svg"));
  const std::string zero = (scratch / "zero").string();
  // On Linux this device number is the zero device, which delivers null bytes without end and
  // without a line break. Creating it needs privileges, so the rest is skipped where that is
  // refused; the checks above have run by then.
  if (::mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) GTEST_SKIP() << "mknod is not permitted here";
  const auto endless = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "z.svg", "--observed", "zero"}, scratch.path());
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err,
            "snowplot: zero:1: a line longer than 4096 bytes: not an observation file (one day per line)\n");
}

TEST(SnowPlotObservations, TheModelsDayIsItsLastStepAndMidnightBelongsToTheNewDay) {
  // Steps of 6 hours ending at 06, 12, 18 and 00: the step ending at 00:00 of
  // 16 Jan is the first of that day, so 15 Jan's value is the step ending at 18:00.
  const double day15 = static_cast<double>(pt::daysFromCivil({2022, 1, 15}));
  // The fourth step ends at exactly 16 January 00:00. If it were counted to 15 January, that day
  // would take 0.200 m instead of 0.120 m and be off by 85 mm rather than 5 mm.
  const std::vector<double> ends{day15 + 0.25, day15 + 0.5, day15 + 0.75, day15 + 1.0, day15 + 1.25};
  const std::vector<double> swe{0.100, 0.110, 0.120, 0.200, 0.210};  // m
  const auto comparison = pt::compareDaily(ends, swe,
                                           {{{2022, 1, 14}, 0.5},      // before the run: not compared
                                            {{2022, 1, 15}, 0.115},    // model 0.120: +5 mm
                                            {{2022, 1, 16}, 0.225}});  // model 0.210: -15 mm
  ASSERT_TRUE(comparison);
  EXPECT_EQ(comparison->days, 2);
  // Model minus observation, in mm although the inputs are in m: (5 - 15) / 2 = -5. A negative
  // bias means the model holds too little snow.
  EXPECT_NEAR(comparison->bias, -5.0, 1e-9);
  EXPECT_NEAR(comparison->rmse, std::sqrt((25.0 + 225.0) / 2.0), 1e-9);
  // Without a single shared day there is no result at all, rather than errors of zero.
  EXPECT_FALSE(pt::compareDaily(ends, swe, {{{2023, 1, 1}, 0.1}}));
}

TEST(SnowPlotObservations, AreDrawnOnTheFirstPanelWithTheDailyErrorsInTheHeadings) {
  const auto table = parse(syntheticTable({2022, 1, 1}, 10 * 24, 6.0));
  // The synthetic run gains 0.2 mm an hour for 6 days: 24 * 0.2 = 4.8 mm a day.
  pt::PlotSettings settings;
  settings.title = "with observations";
  settings.observedName = "pillow.txt";
  // The third observation lies a month before the run. It must affect neither the errors nor the
  // count of days nor the markers.
  settings.observed = {{{2022, 1, 2}, 0.0098}, {{2022, 1, 3}, 0.0124}, {{2021, 12, 1}, 0.3}};
  const std::string svg = pt::drawSeasonPlot(table, settings);
  const auto xml = pts::parseXml(svg);
  ASSERT_TRUE(xml.root) << xml.error;
  // Day 2 ends with 47 hours of snow (9.4 mm), day 3 with 71 (14.2 mm): -0.4 mm and +1.8 mm.
  const std::string errors = "daily RMSE 1.3 mm, bias 0.7 mm";
  // Bias is (-0.4 + 1.8) / 2 = 0.7 mm, and the RMSE is the root of (0.16 + 3.24) / 2 = 1.7, about
  // 1.3 mm.
  EXPECT_EQ(xml.root->children.front()->text, "with observations (observed snow water equivalent: " + errors + ")");
  EXPECT_NE(svg.find("Snow water equivalent on the ground: " + errors + "<"), std::string::npos);
  EXPECT_NE(svg.find("Observed snow water equivalent (pillow.txt), 2 days of the run: " + errors), std::string::npos);
  const auto* markers = xml.root->findById("series-observed-SWE");
  ASSERT_NE(markers, nullptr);
  EXPECT_EQ(markers->findByName("circle").size(), 2u);  // the day before the run is not drawn

  // With only a day outside the run left, the plot is still drawn, but with a sentence in place of
  // the errors and without the marker group.
  settings.observed = {{{2021, 12, 1}, 0.3}};
  const std::string none = pt::drawSeasonPlot(table, settings);
  EXPECT_NE(none.find("Observed snow water equivalent (pillow.txt): no observed day is a day of the run."),
            std::string::npos);
  EXPECT_EQ(pts::parseXml(none).root->findById("series-observed-SWE"), nullptr);
}

TEST(SnowPlot, TheHeadingGivesTheMassBalanceErrorAndTheNote) {
  std::string text = syntheticTable({2022, 1, 1}, 48, 30.0);
  pt::PlotSettings settings;
  settings.title = "run";
  // The first blank is where the line has to break; the word of 100 letters stays whole and keeps
  // the short words after it on its line.
  settings.note = std::string(40, 'a') + " " + std::string(100, 'b') + " <c> & d";
  const std::string plain = pt::drawSeasonPlot(parse(text), settings);
  EXPECT_NE(plain.find("; mass-balance error at the end below 0.1 mm (rounding level).<"), std::string::npos);
  // The note wrapped at its blanks, escaped.
  EXPECT_NE(plain.find(">" + std::string(40, 'a') + "</text>"), std::string::npos);
  EXPECT_NE(plain.find(">" + std::string(100, 'b') + " &lt;c&gt; &amp; d</text>"), std::string::npos);
  // A table whose last row holds a mass-balance error of -0.066 m.
  const std::size_t lastRow = text.rfind('\n', text.size() - 2) + 1;
  // Takes the last row with its line end. The search for its start begins one character before the
  // final line end, and so finds the one that closes the row before.
  std::string row = text.substr(lastRow);
  std::vector<std::string> values = pts::words(row);
  // The last of the 67 columns, in metres: -0.066 m appears in the heading as -66 mm.
  values[66] = "-0.06600432";
  row.clear();
  for (const auto& value : values) row += value + " ";
  // Splitting into words loses the line end, so it is added again here.
  text = text.substr(0, lastRow) + row + "\n";
  EXPECT_NE(pt::drawSeasonPlot(parse(text), settings).find("; mass-balance error at the end -66 mm.<"),
            std::string::npos);
}

TEST(SnowPlot, TextXmlCannotCarryIsReplaced) {
  // Valid sequences of two, three and four bytes must pass through unchanged.
  EXPECT_EQ(pt::escapeXml("Zu\xcc\x88rich \xe2\x80\x93 \xf0\x9f\x8f\x94"),
            "Zu\xcc\x88rich \xe2\x80\x93 \xf0\x9f\x8f\x94");
  const std::string replacement = "\xef\xbf\xbd";
  // The literal is in two parts because a hex escape takes in all hex digits that follow, and the
  // "b" would become part of it. The control byte and the delete character are replaced, although
  // XML 1.0 would permit the latter; the tab is kept.
  EXPECT_EQ(pt::escapeXml(std::string("a\x01"
                                      "b\x7f\tc",
                                      6)),
            "a" + replacement + "b" + replacement + "\tc");
  // One replacement for each bad byte: the lone 0xff, the 0xc3 whose second byte is missing, and
  // both bytes of the sequence cut off at the end. The bracket after 0xc3 is ordinary text and
  // survives.
  EXPECT_EQ(pt::escapeXml("\xff\xc3(\xe2\x82"), replacement + replacement + "(" + replacement + replacement);
  EXPECT_EQ(pt::escapeXml("\xed\xa0\x80"), replacement + replacement + replacement);  // a surrogate half
  pt::PlotSettings settings;
  // The explicit length of 18 covers the whole literal, with its escape character and the byte
  // 0xfe, neither of which may reach the SVG as it is.
  settings.title = std::string("binary \x1b[0m\xfe title", 18);
  const auto xml = pts::parseXml(pt::drawSeasonPlot(parse(syntheticTable({2022, 1, 1}, 24, 30.0)), settings));
  EXPECT_TRUE(xml.root) << xml.error;
}

// Uses the run and the two observed days of the drawing test above, so the same errors of 1.3 mm
// and 0.7 mm are expected, this time through the option and a file.
TEST(SnowPlot, ProgramReadsObservationsOrExplainsWhyNot) {
  pts::ScratchDir scratch;
  pts::writeFile(scratch / "table.txt", syntheticTable({2022, 1, 1}, 10 * 24, 6.0));
  pts::writeFile(scratch / "obs.txt", "# pillow\n2022 1 2 0.0098\n2022 1 3 0.0124\n");
  const auto ok = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "plot.svg", "--observed", "obs.txt"}, scratch.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_NE(pts::readFile(scratch / "plot.svg").find("daily RMSE 1.3 mm, bias 0.7 mm"), std::string::npos);

  pts::writeFile(scratch / "bad.txt", "2022 1 2 0.0098\n2022 1 3 lots\n");
  const auto bad = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "bad.svg", "--observed", "bad.txt"}, scratch.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "snowplot: bad.txt:2: item 4 (swe): expected a real number, found \"lots\" (leave out the days without an "
            "observation)\n");
  EXPECT_FALSE(fs::exists(scratch / "bad.svg"));

  // Readable observations from another year are no error: the plot is made, the status stays 0,
  // and a warning on the error stream tells the user that nothing was compared.
  pts::writeFile(scratch / "other.txt", "2019 1 2 0.1\n2019 1 3 0.2\n");
  const auto other =
      pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "other.svg", "--observed", "other.txt"}, scratch.path());
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.err, "snowplot: other.txt: warning: none of its 2 days is a day of the run\n");

  const auto missing =
      pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "m.svg", "--observed", "none.txt"}, scratch.path());
  EXPECT_EQ(missing.status, 1);
  // The text after the file name is the system's own description of the failed open.
  EXPECT_EQ(missing.err, "snowplot: cannot open none.txt: No such file or directory\n");
}

}  // namespace
