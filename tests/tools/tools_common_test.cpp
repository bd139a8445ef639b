// The helpers every tool relies on: calendar arithmetic, the deterministic
// elementary functions, number text, the fields of a line, the command line
// and the forcing format.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tools/common/calendar.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/forcing_format.hpp"
#include "tools/common/net_radiation.hpp"
#include "tools/common/number_text.hpp"
#include "tools/common/portable_math.hpp"
#include "tools/common/text_fields.hpp"

namespace pt = pointsnow::tools;

namespace {

// Day numbers count from 1 January 1970 as day 0 and go negative before it.
TEST(Calendar, DayNumbersRoundTripThroughLeapDaysAndCenturies) {
  EXPECT_EQ(pt::daysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(pt::daysFromCivil({1969, 12, 31}), -1);
  // 1900 has no 29 February, 2000 has.
  EXPECT_EQ(pt::daysFromCivil({1900, 3, 1}) - pt::daysFromCivil({1900, 2, 28}), 1);
  // From 28 February to 1 March is two days here because the 29th lies between them.
  EXPECT_EQ(pt::daysFromCivil({2000, 3, 1}) - pt::daysFromCivil({2000, 2, 28}), 2);
  // The span takes in 1900 and 2100, which are not leap years, and 2000, which is. Steps of a week
  // keep the loop short while still landing on varied days of the month.
  for (long day = pt::daysFromCivil({1899, 12, 1}); day < pt::daysFromCivil({2101, 2, 1}); day += 7) {
    const pt::CivilDate date = pt::civilFromDays(day);
    ASSERT_TRUE(pt::isValidDate(date)) << day;
    ASSERT_EQ(pt::daysFromCivil(date), day);
  }
  EXPECT_EQ(pt::dayOfYear({2021, 12, 31}), 365);
  EXPECT_EQ(pt::dayOfYear({2024, 12, 31}), 366);
}

// Negative hours need division that rounds down. Hour -1 divided by 24 truncates to day 0, but it
// belongs to day -1 at hour 23; -24 is hour 0 of that same day, and -25 falls back to day -2.
TEST(Calendar, HoursBeforeTheEpochLandOnTheRightDayAndHour) {
  const pt::CalendarHour late{{1969, 12, 31}, 23};
  EXPECT_EQ(pt::hoursFromCalendar(late), -1);
  EXPECT_EQ(pt::calendarFromHours(-1), late);
  EXPECT_EQ(pt::calendarFromHours(-24), (pt::CalendarHour{{1969, 12, 31}, 0}));
  EXPECT_EQ(pt::calendarFromHours(-25), (pt::CalendarHour{{1969, 12, 30}, 23}));
}

TEST(Calendar, IsoDatesAreReadStrictly) {
  EXPECT_EQ(pt::parseIsoDate("2024-02-29"), (pt::CivilDate{2024, 2, 29}));
  // The cases are a day missing from its year, a month past 12, a month without its zero, wrong or
  // absent separators, trailing text and empty text. A lenient scan would accept several of them.
  for (const char* bad : {"2023-02-29", "2021-13-01", "2021-1-01", "2021/01/01", "20210101", "2021-01-01x", ""})
    EXPECT_FALSE(pt::parseIsoDate(bad)) << bad;
  EXPECT_EQ(pt::isoDate({2005, 7, 4}), "2005-07-04");
}

// The deterministic functions must also be accurate: compare with the C
// library over the ranges the generator uses.
TEST(PortableMath, AgreesWithTheLibraryToAFewUnitsInTheLastPlace) {
  // The tolerance is absolute for results below 1 and relative above. At exp(40), about 2.35e17,
  // it allows about 94, where neighbouring doubles lie 32 apart. Near a zero of sin or cos it does
  // not demand relative accuracy.
  auto close = [](double portable, double library) {
    return std::fabs(portable - library) <= 4e-16 * std::max(1.0, std::fabs(library));
  };
  for (double x = -40.0; x <= 40.0; x += 0.0137) {
    ASSERT_TRUE(close(pt::portable::exp(x), std::exp(x))) << "exp " << x;
    ASSERT_TRUE(close(pt::portable::sin(x), std::sin(x))) << "sin " << x;
    ASSERT_TRUE(close(pt::portable::cos(x), std::cos(x))) << "cos " << x;
  }
  // The argument grows by a factor instead of a step, which spreads about 2000 points evenly over
  // the fifteen decades from 1e-9 to 1e6.
  for (double x = 1e-9; x < 1e6; x *= 1.0173) ASSERT_TRUE(close(pt::portable::log(x), std::log(x))) << "log " << x;
  EXPECT_NEAR(pt::portable::pow(0.5, 3.4), std::pow(0.5, 3.4), 1e-15);
  // These values are compared exactly, because a tiny error at such plain arguments would show up
  // in printed output.
  EXPECT_EQ(pt::portable::exp(0.0), 1.0);
  EXPECT_EQ(pt::portable::log(1.0), 0.0);
  EXPECT_TRUE(std::isnan(pt::portable::log(-1.0)));
  // The true value is near 1e-347, below the smallest positive double, so the result must be plain
  // zero.
  EXPECT_EQ(pt::portable::exp(-800.0), 0.0);
}

TEST(NumberText, DecimalsAreRoundedTrimmedAndNeverNegativeZero) {
  // Three decimals give 12.550, and the trailing zero is then trimmed.
  EXPECT_EQ(pt::decimalText(12.549999999999955, 3), "12.55");
  EXPECT_EQ(pt::decimalText(2.0, 3), "2");
  // Rounding leaves a zero that still carries its minus sign, and the sign has to go as well.
  EXPECT_EQ(pt::decimalText(-0.0004, 3), "0");
  EXPECT_EQ(pt::decimalText(-9999.0, 3), "-9999");
  // Trimming must stop at the decimal point: the last zero of 1150 is part of the number.
  EXPECT_EQ(pt::decimalText(1150.2, 0), "1150");
  EXPECT_EQ(pt::significantText(9.9e-05, 6), "9.9e-05");
  EXPECT_EQ(pt::significantText(0.00125, 6), "0.00125");
  EXPECT_EQ(pt::significantText(-0.0, 6), "0");
  // The result is exactly the double that the text 0.12 reads back as, so a calculation can use
  // the same value that a reader of the file will get.
  EXPECT_EQ(pt::roundedAsPrinted(0.12345, 2), 0.12);
}

TEST(NumberText, OnlyPlainDecimalNumbersAreRead) {
  // A number may start or end with its decimal point, as Fortran programs write it.
  EXPECT_EQ(pt::parseDecimal(".275E-04"), 0.275e-4);
  EXPECT_EQ(pt::parseDecimal("87480."), 87480.0);
  EXPECT_EQ(pt::parseDecimal("+1.5"), 1.5);
  EXPECT_EQ(pt::parseDecimal("-999"), -999.0);
  // D exponents, as the model's readers take them (the one number grammar).
  EXPECT_EQ(pt::parseDecimal("4.5d0"), 4.5);
  EXPECT_EQ(pt::parseDecimal("1.5D-3"), 1.5e-3);
  EXPECT_EQ(pt::parseDecimal("+2D2"), 200.0);
  // The refused texts include words such as nan and inf, exponents without digits, doubled signs
  // and hexadecimal. 1e400 is well formed but too large for a double, and is refused instead of
  // becoming infinity.
  for (const char* bad : {"", "nan", "NaN", "inf", "-inf", "1e", "1.5x", "+-1", "--1", "-", ".", "1,5", "1e400", "1d",
                          "4_50", "\xd9\xa0", "0x10"})
    EXPECT_FALSE(pt::parseDecimal(bad)) << bad;
  EXPECT_EQ(pt::parseInteger("-12"), -12);
  EXPECT_FALSE(pt::parseInteger("1.0"));
}

// Shared by the command line tests. INPUT is required, while the false marks OUTPUT as one that
// may be left out.
pt::ToolDescription sampleTool() {
  pt::ToolDescription tool;
  tool.name = "sample";
  tool.summary = "A tool for the tests.";
  tool.positionals = {{"INPUT", "what to read"}, {"OUTPUT", "what to write", false}};
  // The second field is the one-letter form, 0 where there is none. An empty value name, as for
  // flag, makes the option a switch that refuses a value.
  tool.options = {{"seed", 0, "N", "a number"},
                  {"output", 'o', "FILE", "a file"},
                  {"flag", 0, "", "a switch"},
                  {"pair", 0, "A,B", "two numbers"}};
  return tool;
}

TEST(TextFields, OnlyTheGivenCharactersSeparateAndNoFieldIsEmpty) {
  using Fields = std::vector<std::string_view>;
  // A run of separators counts as one, and those at either end give no empty field. With \r among
  // them, a line ending in CR LF loses its CR here.
  EXPECT_EQ(pt::splitFields("  2019 1\t\t14  12.5\r", " \t\r"), (Fields{"2019", "1", "14", "12.5"}));
  EXPECT_EQ(pt::splitFields("1\v2\f3", " \t\r\v\f"), (Fields{"1", "2", "3"}));
  // The same text as above, now without \v and \f in the set, stays one field: no character
  // separates unless the caller lists it.
  EXPECT_EQ(pt::splitFields("1\v2\f3", " \t\r"), (Fields{"1\v2\f3"}));
  EXPECT_EQ(pt::splitFields("", " "), Fields{});
  EXPECT_EQ(pt::splitFields(" \t ", " \t"), Fields{});
}

TEST(CommandLine, OptionsTakeValuesInEitherFormAndPositionalsAreCounted) {
  const auto tool = sampleTool();
  // A value may follow an equals sign or be the next argument. The -2 inside "1.5,-2" is part of a
  // value and is not taken for an option.
  const auto parsed = pt::parseCommandLine({"in.txt", "--seed=7", "-o", "x", "--flag", "--pair", "1.5,-2"}, tool);
  EXPECT_EQ(parsed.integer("seed", 0), 7);
  EXPECT_EQ(parsed.text("output"), "x");
  EXPECT_TRUE(parsed.has("flag"));
  EXPECT_EQ(parsed.reals("pair", {0, 0}), (std::vector<double>{1.5, -2.0}));
  EXPECT_EQ(parsed.positionals(), (std::vector<std::string>{"in.txt"}));
  // A name that was not given, here not even declared, returns the fallback instead of throwing.
  EXPECT_EQ(parsed.real("missing-is-fallback", 3.5), 3.5);
  // "-" is a positional (standard input), "--" ends the options.
  EXPECT_EQ(pt::parseCommandLine({"--", "-o"}, tool).positionals(), (std::vector<std::string>{"-o"}));
  EXPECT_EQ(pt::parseCommandLine({"-"}, tool).positionals(), (std::vector<std::string>{"-"}));
}

TEST(CommandLine, WrongCommandLinesAreUsageErrorsNamingTheProblem) {
  const auto tool = sampleTool();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"in", "--colour", "red"}, "unknown option --colour"},
      {{"in", "-x"}, "unknown option -x"},
      {{"in", "--seed"}, "option --seed needs a value"},
      {{"in", "--flag=1"}, "option --flag takes no value"},
      {{}, "missing argument INPUT"},
      {{"a", "b", "c"}, "unexpected argument 'c'"},
  };
  // Each case must throw, and its message must match in full. The text has no tool name in front.
  for (const auto& c : cases) {
    try {
      pt::parseCommandLine(c.arguments, tool);
      // Reached only if the parser accepted the line. It records a failure without ending the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const pt::UsageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Parsing succeeds even though both values are bad: a value is checked when it is read by type.
  // "x7" is no integer, and three numbers are too many where two are wanted.
  const auto parsed = pt::parseCommandLine({"in", "--seed", "x7", "--pair", "1,2,3"}, tool);
  EXPECT_THROW(parsed.integer("seed", 0), pt::UsageError);
  EXPECT_THROW(parsed.reals("pair", {0, 0}), pt::UsageError);
}

TEST(ForcingFormat, HeaderAndRecordsAreWhatTheModelReads) {
  pt::ForcingHeader header;
  // The fields set here differ from one another, so two of them written in swapped places would
  // change the expected text.
  header.start = {{2005, 10, 1}, 7};
  header.SWE = 0.25;
  header.tsInitial = -2.5;
  header.conductionOption = 2;
  header.groundHeatOption = 3;
  // The date is written month, day, year, then hour. The second line ends with the conduction
  // option 2 and the ground heat option 3.
  EXPECT_EQ(pt::formatForcingHeader(header), "10 1 2005 7 1 0 0.25 0 0 -2.5\n0 2 3\n");
  std::string line;
  // The record is added to the end of the string with its own line end, so one string can collect
  // many records.
  pt::appendForcingRecord(line, {-4.344, 9.9e-05, 1.3, 0.775, 10.22, 0.0, -152.04, 2.544, 879.51});
  EXPECT_EQ(line, "-4.344 9.9e-05 1.3 0.775 10.22 0 -152.04 2.544 879.51\n");
}

TEST(ForcingFormat, DiurnalRangeIsThatOfEachCalendarDay) {
  const std::vector<pt::CalendarHour> times = {
      {{2020, 2, 28}, 22}, {{2020, 2, 28}, 23}, {{2020, 2, 29}, 0}, {{2020, 2, 29}, 12}, {{2020, 3, 1}, 0}};
  // 28 February has -3 and -5.5, a range of 2.5; the 29th has -6 and 2, a range of 8; 1 March has
  // one record, a range of 0. Each range is repeated for every record of its day. February's mean
  // is then (2.5 + 8) / 2 = 5.25.
  const std::vector<double> temperatures = {-3.0, -5.5, -6.0, 2.0, 1.0};
  EXPECT_EQ(pt::dailyTemperatureRanges(times, temperatures), (std::vector<double>{2.5, 2.5, 8.0, 8.0, 0.0}));
  // Monthly means count each day once, whatever its number of records.
  EXPECT_EQ(pt::formatTransmissionFile(0.8, 2.4, times, pt::dailyTemperatureRanges(times, temperatures)),
            "0.8 2.4\n2 5.25\n3 0\n");
}

TEST(ForcingFormat, HeaderOptionsAreCheckedAndApplied) {
  pt::ToolDescription tool;
  tool.name = "sample";
  tool.options = pt::forcingHeaderOptions();
  pt::ForcingHeader header;
  pt::applyForcingHeaderOptions(
      pt::parseCommandLine({"--initial-state", "-500,0.3,0.5,0.002,-4", "--conduction", "3"}, tool), header);
  // The five numbers of --initial-state fill the fields in the order checked here.
  EXPECT_EQ(header.Ub, -500.0);
  EXPECT_EQ(header.SWE, 0.3);
  EXPECT_EQ(header.tausn, 0.5);
  EXPECT_EQ(header.SWEc, 0.002);
  EXPECT_EQ(header.tsInitial, -4.0);
  EXPECT_EQ(header.conductionOption, 3);
  // --ground-heat was not given, so the header keeps the value it started with.
  EXPECT_EQ(header.groundHeatOption, 1);
  // The bad values are choices outside the accepted range, a negative SWE and a list of three
  // numbers where five are needed.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--conduction", "5"},
                                             {"--ground-heat", "0"},
                                             {"--initial-state", "0,-0.1,0,0,-9999"},
                                             {"--initial-state", "0,0,0"}}) {
    pt::ForcingHeader untouched;
    // Parsing and applying share one statement, so the error may come from either step.
    EXPECT_THROW(pt::applyForcingHeaderOptions(pt::parseCommandLine(bad, tool), untouched), pt::UsageError)
        << bad[0] << " " << bad[1];
  }
}

TEST(NetRadiation, SnowSurfaceIsNeverWarmerThanMelting) {
  // Above 0 C the surface stays at 0 C: only the absorbed shortwave and the
  // incoming longwave change.
  EXPECT_EQ(pt::snowNetRadiation(0.0, 1000.0, 5.0), pt::snowNetRadiation(0.0, 1000.0, 0.0));
  // With no shortwave, net radiation is the incoming longwave less what the surface emits, so
  // subtracting it from the incoming 1000 leaves the emission alone.
  const double emittedAtZero = 1000.0 - pt::snowNetRadiation(0.0, 1000.0, 0.0);
  // The factor 3.6 turns W/m2 into kJ/m2/hr, since one watt is 3600 J in an hour.
  EXPECT_NEAR(emittedAtZero, 0.99 * 5.670374e-8 * 3.6 * std::pow(273.15, 4.0), 0.1);  // about 1124 kJ/m2/hr
  // Emission is the same in both terms and cancels. Of 1000 units of shortwave 200 remain, so the
  // snow absorbs a fifth.
  EXPECT_NEAR(pt::snowNetRadiation(1000.0, 0.0, -10.0) - pt::snowNetRadiation(0.0, 0.0, -10.0), 200.0, 1e-9);
  // A colder surface emits less and therefore keeps more of the same incoming longwave.
  EXPECT_GT(pt::snowNetRadiation(0.0, 1000.0, -10.0), pt::snowNetRadiation(0.0, 1000.0, 0.0));
}

// Whole-file output replaces a regular file through a temporary file, but a
// pipe or a device must be written in place (renaming over it would replace
// it, as root even /dev/null), and a symbolic link must keep pointing where it did.
TEST(FileOutput, WritesPipesInPlaceAndReplacesTheFileALinkNames) {
  namespace fs = std::filesystem;
  pointsnow::testing::ScratchDir dir;

  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  // The reader runs in its own thread and starts first, because opening a pipe for writing blocks
  // until someone opens it for reading. In a single thread the write would wait for ever.
  std::thread reader([&] { received = pointsnow::testing::readFile(pipe); });
  pt::writeWholeFile(pipe, "through the pipe\n");
  // The join must come before received is looked at, since the thread writes to it by reference.
  reader.join();
  EXPECT_EQ(received, "through the pipe\n");
  // symlink_status looks at the path itself, so a regular file renamed over the pipe would be
  // noticed.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));

  const fs::path target = dir / "table.txt";
  const fs::path link = dir / "latest.txt";
  pointsnow::testing::writeFile(target, "old\n");
  fs::create_symlink(target, link);
  pt::writeWholeFile(link, "new\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  // The target is read by its own name, which shows that the new text went through the link into
  // the file behind it.
  EXPECT_EQ(pointsnow::testing::readFile(target), "new\n");
  // No temporary file may remain, whether it would be named after the link or after its target.
  EXPECT_FALSE(fs::exists(dir / "latest.txt.partial"));
  EXPECT_FALSE(fs::exists(dir / "table.txt.partial"));
}

}  // namespace
