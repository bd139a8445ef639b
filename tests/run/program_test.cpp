// pointsnow run as a user would: the command line, the prompt, the exit
// statuses and messages of bad input, and what the output file holds after
// every way out of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run/deck.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::Deck;
using testing::lines;
using testing::ProgramResult;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::writeFile;

constexpr const char* previousOutput = "output of an earlier run\n";

ProgramResult run(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(POINTSNOW_PROGRAM, args, dir.path(), input);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The output file as steps of 67 numbers.
std::vector<std::vector<std::string>> steps(const std::string& text) {
  const std::vector<std::string> numbers = testing::words(text);
  EXPECT_EQ(0u, numbers.size() % 67) << "not a whole number of records";
  std::vector<std::vector<std::string>> result;
  for (std::size_t n = 0; n + 67 <= numbers.size(); n += 67) {
    result.emplace_back(numbers.begin() + static_cast<std::ptrdiff_t>(n),
                        numbers.begin() + static_cast<std::ptrdiff_t>(n + 67));
  }
  return result;
}

// The last console line: " TOTAL MASS BALANCE ERROR = <value>".
float totalMassBalanceError(const std::string& out) {
  const std::vector<std::string> all = lines(out);
  EXPECT_FALSE(all.empty());
  if (all.empty()) return -1.0f;
  const std::string prefix = " TOTAL MASS BALANCE ERROR = ";
  EXPECT_EQ(prefix, all.back().substr(0, prefix.size())) << all.back();
  return testing::parseFloat(all.back().substr(prefix.size()));
}

TEST(CommandLine, HelpDescribesArgumentsAndExitStatuses) {
  ScratchDir dir;
  const ProgramResult result = run(dir, {"--help"});
  EXPECT_EQ(0, result.status);
  EXPECT_TRUE(contains(result.out,
                       "usage: pointsnow [--conserve-mass] [--start-state FILE] [--save-state FILE] [control-file]"))
      << result.out;
  EXPECT_TRUE(contains(result.out, "precipitation that reaches the ground (rain minus interception,\n"));
  EXPECT_TRUE(contains(result.out, "lets the mass-balance error grow\n                   under a canopy"));
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  130, 143  "})
    EXPECT_TRUE(contains(result.out, status)) << status;
  EXPECT_EQ("", result.err);
}

TEST(CommandLine, VersionComesFromTheProject) {
  ScratchDir dir;
  const ProgramResult result = run(dir, {"--version"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(std::string("pointsnow ") + POINTSNOW_VERSION + "\n", result.out);
}

TEST(CommandLine, UsageErrors) {
  ScratchDir dir;
  Deck().writeTo(dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fast"}, std::vector<std::string>{"-x", "control.dat"},
        std::vector<std::string>{"control.dat", "--conserve-mass"},
        std::vector<std::string>{"control.dat", "other.dat"}}) {
    const ProgramResult result = run(dir, args);
    EXPECT_EQ(2, result.status) << args[0];
    EXPECT_TRUE(contains(result.err, "pointsnow --help")) << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dat"));
  }
  EXPECT_TRUE(contains(run(dir, {"--fast"}).err, "unknown option --fast"));
}

TEST(CommandLine, OptionsEndAtDoubleDash) {
  ScratchDir dir;
  Deck deck;
  deck.writeTo(dir);
  writeFile(dir / "-control.dat", deck.control);
  const ProgramResult result = run(dir, {"--conserve-mass", "--", "-control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(CommandLine, WithoutAnArgumentTheNameIsAskedFor) {
  ScratchDir dir;
  Deck deck;
  deck.writeTo(dir);
  writeFile(dir / "my control file.dat", deck.control);
  const ProgramResult result = run(dir, {}, "my control file.dat\n");
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(" give filename of input files", lines(result.out).front());
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(CommandLine, TheTypedNameIsNotCut) {
  ScratchDir dir;
  Deck deck;
  deck.writeTo(dir);
  const std::string longName = std::string(230, 'c') + ".dat";
  writeFile(dir / longName, deck.control);
  const ProgramResult result = run(dir, {}, longName + "\r\n");
  EXPECT_EQ(0, result.status) << result.err;
}

TEST(CommandLine, TheEndOfTheInputBeforeANameIsFatal) {
  ScratchDir dir;
  const ProgramResult result = run(dir, {});
  EXPECT_EQ(2, result.status);
  EXPECT_TRUE(contains(result.err, "no control file name")) << result.err;
}

TEST(Run, WritesOneRecordPerStepAtTheEndOfTheStep) {
  ScratchDir dir;
  Deck deck;
  deck.header = "12 31 2005 22 1 -2000 0.2 0.5 0 -9999\n0 4 1\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  ASSERT_EQ(0, result.status) << result.err;
  const std::string output = readFile(dir / "out.dat");
  EXPECT_EQ(9u, lines(output).size());
  for (const std::string& line : lines(output)) EXPECT_EQ(' ', line.front());
  const auto records = steps(output);
  ASSERT_EQ(3u, records.size());
  // Date and hour of the end of each step; columns 1 to 3 as integers.
  const std::vector<std::vector<std::string>> times{
      {"2005", "12", "31", "23"}, {"2006", "1", "1", "0"}, {"2006", "1", "1", "1"}};
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(times[n], std::vector<std::string>(records[n].begin(), records[n].begin() + 4)) << "step " << n + 1;
  }
  // The record's own values: Ta, P, V, RH and QnetOb.
  EXPECT_EQ("-5.9", records[1][8]);
  EXPECT_EQ("0.001", records[1][9]);
  EXPECT_EQ("1.5", records[1][10]);
  EXPECT_EQ("0.78", records[1][11]);
  EXPECT_EQ("-201.5", records[1][14]);
  // The last record's mass-balance error is the total on the console.
  EXPECT_SAME_FLOAT(testing::parseFloat(records[2][66]), totalMassBalanceError(result.out));
}

TEST(Run, SkippedRecordsAdvanceTheClock) {
  ScratchDir dir;
  Deck deck;
  deck.header = "1 15 2006 6 3 -2000 0.2 0.5 0 -9999\n2 4 1\n";
  deck.records =
      "1 2 3 4 5 6 7\n"
      "11 12 13 14 15 16 17\n" +
      deck.records;
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  ASSERT_EQ(0, result.status) << result.err;
  const auto records = steps(readFile(dir / "out.dat"));
  ASSERT_EQ(3u, records.size());
  // The first step runs from 6 + 2 * 3 hours to 15 hours, with the third record.
  EXPECT_EQ("15", records[0][3]);
  EXPECT_EQ("-4.8", records[0][8]);
}

TEST(Run, AForcingFileWithoutRecordsLeavesTheOutputFileAsItWas) {
  for (const char* header : {"1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n",
                             "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n2 4 1\n1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n"}) {
    ScratchDir dir;
    Deck deck;
    deck.header = header;
    deck.records = "";
    deck.writeTo(dir);
    writeFile(dir / "out.dat", previousOutput);
    ProgramResult result = run(dir, {"control.dat"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(previousOutput, readFile(dir / "out.dat"));
    EXPECT_EQ(" TOTAL MASS BALANCE ERROR = 0\n", result.out);

    std::filesystem::remove(dir / "out.dat");
    result = run(dir, {"control.dat"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.dat"));
    EXPECT_EQ("", readFile(dir / "out.dat"));
  }
}

TEST(Run, AnIncompleteLastRecordIsNotUsed) {
  ScratchDir dir;
  Deck deck;
  deck.records += "-7.0 0 1.0 0.8 10.3 0 -200 3.0";  // eight values, no line end
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(Run, MeasuredShortwaveAtNightIsReportedInThreeLines) {
  ScratchDir dir;
  Deck deck;
  deck.records = "-4.8 0 1.0 0.80 10.3 5 -168.8 2.9 895.9\n" + deck.records;
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  ASSERT_EQ(0, result.status) << result.err;
  const std::vector<std::string> console = lines(result.out);
  ASSERT_GE(console.size(), 4u);
  EXPECT_EQ(" Warning ! you have nonzero nightime", console[0]);
  EXPECT_EQ(" incident radiation of 5", console[1]);
  EXPECT_EQ(" at date 2006 1 15 0", console[2]);  // the start of the step
  const auto records = steps(readFile(dir / "out.dat"));
  ASSERT_EQ(4u, records.size());
  EXPECT_EQ("5", records[0][12]);  // Qsi is the measured value
}

TEST(Run, WriteFailuresAreFatal) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  Deck deck;
  deck.control = "forcing.dat\n/dev/full\nparam.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(3, result.status);
  EXPECT_TRUE(contains(result.err, "cannot write the output file \"/dev/full\": No space left on device"))
      << result.err;
}

TEST(Run, AnOutputFileThatCannotBeOpenedIsFatal) {
  ScratchDir dir;
  Deck deck;
  deck.control = "forcing.dat\nno-such-dir/out.dat\nparam.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(3, result.status);
  EXPECT_TRUE(contains(result.err, "cannot open the output file \"no-such-dir/out.dat\"")) << result.err;
}

// Bad input of the start-up: a message on standard error naming the file and
// the value, status 2, and the output file neither created nor emptied.
struct BadInputCase {
  const char* name;
  void (*change)(Deck&);
  const char* message;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadStartUpInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadStartUpInput, IsFatalAndLeavesTheOutputFileAlone) {
  ScratchDir dir;
  Deck deck;
  GetParam().change(deck);
  deck.writeTo(dir);
  ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_TRUE(contains(result.err, GetParam().message)) << result.err;
  EXPECT_EQ("", result.out);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.dat"));

  writeFile(dir / "out.dat", previousOutput);
  result = run(dir, {"control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(previousOutput, readFile(dir / "out.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadStartUpInput,
    ::testing::Values(
        BadInputCase{"missing_control_file", [](Deck& d) { d.control = ""; },
                     "control.dat: end of file before item 1 (forcing file name)"},
        BadInputCase{"missing_parameter_file",
                     [](Deck& d) { d.control = "forcing.dat\nout.dat\nnone.dat\nsite.dat\ntf.dat\n1\n"; },
                     "pointsnow: cannot open the parameter file \"none.dat\": No such file or directory"},
        BadInputCase{"missing_forcing_file",
                     [](Deck& d) { d.control = "none.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n1\n"; },
                     "cannot open the forcing file \"none.dat\""},
        BadInputCase{"parameter_not_a_number", [](Deck& d) { d.param.replace(d.param.find("450"), 3, "4x0"); },
                     "param.dat:1: item 7 (snowDensity): expected a real number, found \"4x0\""},
        BadInputCase{"site_file_without_geometry", [](Deck& d) { d.site = "1 87000 0 0.1 0 0 0 6.6 1 0 0 45.3\n"; },
                     "site.dat:1: end of file before item 1 (slope)"},
        BadInputCase{"dt_zero", [](Deck& d) { d.header = "1 15 2006 0 0 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                     "forcing.dat:1: item 5 (dt): the time step 0 hours is not supported"},
        BadInputCase{"dt_25", [](Deck& d) { d.header = "1 15 2006 0 25 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                     "forcing.dat:1: item 5 (dt): the time step 25 hours is not supported"},
        BadInputCase{"dt_not_a_number", [](Deck& d) { d.header = "1 15 2006 0 one -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                     "forcing.dat:1: item 5 (dt): expected a real number, found \"one\""},
        BadInputCase{"header_month_13", [](Deck& d) { d.header = "13 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                     "forcing.dat:1: item 1 (month): the month 13 is not a month of the year (1 to 12)"},
        BadInputCase{"transmission_month_13", [](Deck& d) { d.tf = "0.8 2.4\n13 10.8\n"; },
                     "tf.dat:2: item 1 (month): the month 13 is not a month of the year (1 to 12)"},
        BadInputCase{"slope_90", [](Deck& d) { d.site = "1 87000 0 0.1 0 0 0 6.6 1\n90 0 45.3\n"; },
                     "site.dat: slope = 90 degrees is not supported"},
        BadInputCase{"leaves_without_height", [](Deck& d) { d.site = "1 87000 0 0.1 0.8 0 2.5 6.6 1\n0 0 45.3\n"; },
                     "site.dat: canopyHeight (item 6) = 0 is not supported with leafAreaIndex (item 7) = 2.5"},
        BadInputCase{"displacement_reaches_height",
                     [](Deck& d) { d.site = "1 87000 0 0.1 0.8 15 2.5 6.6 20\n0 0 45.3\n"; },
                     "site.dat: the canopy's displacement height d = "},
        BadInputCase{"roughness_not_positive", [](Deck& d) { d.site = "1 87000 0 0.1 1 15 800 6.6 -19\n0 0 45.3\n"; },
                     "site.dat: the canopy's roughness length z0c = "},
        BadInputCase{"rain_threshold_below_snow_threshold", [](Deck& d) { d.param.replace(0, 8, "-2.0 -1.0"); },
                     "param.dat: rainThreshold (item 1) = -2 must exceed snowThreshold (item 2) = -1"},
        BadInputCase{"zero_snow_density", [](Deck& d) { d.param.replace(d.param.find("450"), 3, "0"); },
                     "param.dat:1: item 7 (snowDensity): 0 is not a possible value: expected above 0 and below 917 "
                     "kg/m3"},
        BadInputCase{"zero_soil_heat_capacity", [](Deck& d) { d.param.replace(d.param.find("1700"), 4, "0"); },
                     "param.dat:1: item 8 (soilDensity): 0 is not a possible value: expected above 0 kg/m3"},
        BadInputCase{"end_of_file_in_skipped_record",
                     [](Deck& d) { d.header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n4 4 1\n"; },
                     "forcing.dat:5: end of file before item 1 (Ta) of skipped record 4"}),
    [](const ::testing::TestParamInfo<BadInputCase>& testCase) { return std::string(testCase.param.name); });

TEST(Run, AMissingControlFileIsFatal) {
  ScratchDir dir;
  const ProgramResult result = run(dir, {"nowhere.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow: cannot open the control file \"nowhere.dat\": No such file or directory\n", result.err);
}

// Bad input in a later record: status 2, and the complete records before it
// stay in the output file.
TEST(Run, BadInputInALaterRecordKeepsTheRecordsBeforeIt) {
  ScratchDir dir;
  Deck deck;
  deck.records += "-6.3 0 2.0 n/a 10.3 0 -217.4 3.0 823.7\n";
  deck.writeTo(dir);
  writeFile(dir / "out.dat", previousOutput);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow: forcing.dat:6: item 4 (RH): expected a real number, found \"n/a\"\n", result.err);
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(Run, ANegativeDiurnalRangeIsRefusedWhereTheRadiationUsesIt) {
  Deck deck;
  deck.records += "-6.3 0 2.0 0.8 -2.5 0 -217.4 3.0 823.7\n";
  for (const char* option : {"0", "1", "2", "-1"}) {
    ScratchDir dir;
    deck.control = std::string("forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n") + option + "\n";
    deck.writeTo(dir);
    const ProgramResult result = run(dir, {"control.dat"});
    EXPECT_EQ(2, result.status) << option;
    EXPECT_EQ(
        "pointsnow: forcing.dat:6: record 4, item 5 (diurnalRange): a negative diurnal temperature range (-2.5 C) "
        "gives no atmospheric transmission factor\n",
        result.err)
        << option;
    EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size()) << option;
  }
  // Net radiation does not use the diurnal range.
  ScratchDir dir;
  deck.control = "forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n3\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(4u, steps(readFile(dir / "out.dat")).size());
}

TEST(Run, TheModelStoppingKeepsTheCompleteRecordsBeforeIt) {
  // Snow nearly as dense as ice holds less pore space than its liquid water
  // holding capacity: once the pack warms to melting, the outflow turns
  // negative and the model stops.
  ScratchDir dir;
  Deck deck;
  deck.param.replace(deck.param.find("450"), 3, "900");
  deck.header = "4 15 2006 10 1 -300 0.3 0.5 0 -9999\n0 4 1\n";
  deck.records.clear();
  for (int n = 0; n < 8; ++n) deck.records += "8 0.002 3.0 0.9 10 600 0 2.9 895.9\n";
  deck.writeTo(dir);
  writeFile(dir / "out.dat", previousOutput);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(" FMELT is NEGATIVE!", lines(result.out).back());
  EXPECT_FALSE(contains(result.out, "TOTAL MASS BALANCE ERROR"));
  // Snow this dense is possible but seldom: one warning, on standard error.
  EXPECT_EQ(
      "pointsnow: warning: param.dat: snowDensity (item 7) = 900 is possible but seldom (plausible: from 50 to 700 "
      "kg/m3)\n",
      result.err);
  const std::string output = readFile(dir / "out.dat");
  EXPECT_EQ(0u, lines(output).size() % 3);
  const std::size_t written = steps(output).size();
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, 8u);
}

}  // namespace
}  // namespace pointsnow
