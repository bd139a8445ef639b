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

// Starts the built program as a child process and judges it from outside, by its exit status, its
// two output streams and the files it leaves behind. Most tests fill a Deck, change some of its
// text fields, write it to a scratch directory of their own, call run() there and compare the
// results. Changes to a Deck count only if they come before writeTo, which puts the text on disk.
// The output file is read back through steps(), whose zero-based indices then pick single numbers
// out of a record.
constexpr const char* previousOutput = "output of an earlier run\n";

// The file names in the arguments and in the control file are relative, so they resolve in the
// scratch directory. With the default empty input, a program that asks for a name meets the end of
// its input at once.
ProgramResult run(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(POINTSNOW_PROGRAM, args, dir.path(), input);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The output file as steps of 67 numbers.
std::vector<std::vector<std::string>> steps(const std::string& text) {
  const std::vector<std::string> numbers = testing::words(text);
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(0u, numbers.size() % 67) << "not a whole number of records";
  std::vector<std::vector<std::string>> result;
  // The bound keeps both iterators inside the vector when the count is not a multiple of 67: 70
  // numbers give one step, and the last three are left out after the failure above is recorded.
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
  // Calling back() on an empty vector is undefined, and the expectation above does not end the
  // function, so it has to return here.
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
                       "usage: pointsnow [--conserve-mass] [--accept-units] [--start-state FILE] [--save-state FILE]\n"
                       "                 [control-file]"))
      << result.out;
  EXPECT_TRUE(contains(result.out, "precipitation that reaches the ground (rain minus interception,\n"));
  EXPECT_TRUE(contains(result.out, "lets the mass-balance error grow\n                   under a canopy"));
  // The blanks on both sides belong to the search text, so that a digit elsewhere in the help
  // cannot match. 130 and 143 are 128 plus the numbers of SIGINT (2) and SIGTERM (15).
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
  // With a valid deck in place, the missing out.dat below shows that the arguments were refused
  // before any run began, not that input was lacking.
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
  // A copy of the control file under a name that starts with a dash; without the double dash it
  // would be taken for an option. It names the same forcing and output files, so the result is
  // again in out.dat.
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
  // The blanks in the name show that the whole line is read, not just its first word.
  const ProgramResult result = run(dir, {}, "my control file.dat\n");
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(" give filename of input files", lines(result.out).front());
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(CommandLine, TheTypedNameIsNotCut) {
  ScratchDir dir;
  Deck deck;
  deck.writeTo(dir);
  // 234 characters with the extension, which stays below the limit of 255 bytes that common file
  // systems set for a name.
  const std::string longName = std::string(230, 'c') + ".dat";
  writeFile(dir / longName, deck.control);
  // The carriage return of a Windows line end must not become part of the name, or the file would
  // not be found.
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
  // Starts at hour 22 of 31 December with steps of one hour, so the second step ends at hour 0 of
  // the next year and the test covers the change of day, month and year together.
  deck.header = "12 31 2005 22 1 -2000 0.2 0.5 0 -9999\n0 4 1\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  ASSERT_EQ(0, result.status) << result.err;
  const std::string output = readFile(dir / "out.dat");
  // Three lines for each of the three records.
  EXPECT_EQ(9u, lines(output).size());
  for (const std::string& line : lines(output)) EXPECT_EQ(' ', line.front());
  const auto records = steps(output);
  ASSERT_EQ(3u, records.size());
  // Date and hour of the end of each step; columns 1 to 3 as integers.
  const std::vector<std::vector<std::string>> times{
      {"2005", "12", "31", "23"}, {"2006", "1", "1", "0"}, {"2006", "1", "1", "1"}};
  for (std::size_t n = 0; n < 3; ++n) {
    // The comparison is of text, so a year or hour written with a decimal point would fail too.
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
  // The 3 after the start hour is the step in hours, and the 2 that opens the second line is the
  // number of records to skip.
  deck.header = "1 15 2006 6 3 -2000 0.2 0.5 0 -9999\n2 4 1\n";
  // The skipped lines hold seven numbers, while the deck's records have nine. Skipping nine values
  // for each would eat into the first real record and shift all that follow.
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
    // The second header also carries two records, exactly as many as it says to skip, so nothing
    // is left to run in that case either.
    deck.header = header;
    deck.records = "";
    deck.writeTo(dir);
    writeFile(dir / "out.dat", previousOutput);
    ProgramResult result = run(dir, {"control.dat"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(previousOutput, readFile(dir / "out.dat"));
    EXPECT_EQ(" TOTAL MASS BALANCE ERROR = 0\n", result.out);

    // The second run starts without an output file: where the first had to leave the old one
    // alone, this one has to create an empty one.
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
  // The ninth value is missing. The run drops such a record and still ends with status 0, unlike a
  // value that is not a number, which ends it with status 2.
  deck.records += "-7.0 0 1.0 0.8 10.3 0 -200 3.0";  // eight values, no line end
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(Run, MeasuredShortwaveAtNightIsReportedInThreeLines) {
  ScratchDir dir;
  Deck deck;
  // Placed in front of the deck's records so that it covers the step starting at midnight, when
  // its sixth item, a shortwave radiation of 5, cannot come from the sun.
  deck.records = "-4.8 0 1.0 0.80 10.3 5 -168.8 2.9 895.9\n" + deck.records;
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  ASSERT_EQ(0, result.status) << result.err;
  const std::vector<std::string> console = lines(result.out);
  // Fatal, because the indices below need the three warning lines; the fourth is the closing
  // mass-balance line.
  ASSERT_GE(console.size(), 4u);
  EXPECT_EQ(" Warning ! you have nonzero nightime", console[0]);
  EXPECT_EQ(" incident radiation of 5", console[1]);
  EXPECT_EQ(" at date 2006 1 15 0", console[2]);  // the start of the step
  const auto records = steps(readFile(dir / "out.dat"));
  ASSERT_EQ(4u, records.size());
  EXPECT_EQ("5", records[0][12]);  // Qsi is the measured value
}

TEST(Run, WriteFailuresAreFatal) {
  // On Linux this device can be opened but fails every write with ENOSPC, so the test reaches the
  // write error and not the open error.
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
  // The missing directory is not created; opening fails, with the same status 3 as a failed write.
  deck.control = "forcing.dat\nno-such-dir/out.dat\nparam.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(3, result.status);
  EXPECT_TRUE(contains(result.err, "cannot open the output file \"no-such-dir/out.dat\"")) << result.err;
}

// Bad input of the start-up: the cases are in one table with the others,
// tests/faults/failures_test.cpp (StartUpFailure).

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
  // This also shows that the earlier output was replaced: its five words in front of 3 * 67 = 201
  // numbers would make 206, which is not a multiple of 67.
  EXPECT_EQ(3u, steps(readFile(dir / "out.dat")).size());
}

TEST(Run, ANegativeDiurnalRangeIsRefusedWhereTheRadiationUsesIt) {
  Deck deck;
  deck.records += "-6.3 0 2.0 0.8 -2.5 0 -217.4 3.0 823.7\n";
  for (const char* option : {"0", "1", "2", "-1"}) {
    // A new directory for each option, so that the records counted below cannot come from the run
    // before.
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
  // The same forcing file with only the last line of the control file changed; now the fourth
  // record is used and written.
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
  // The replacement has the same length, so the rest of the parameter text keeps its place. If the
  // deck no longer held 450, find would return npos and replace would throw.
  deck.param.replace(deck.param.find("450"), 3, "900");
  // The initial energy state of -300, against -2000 in the other headers here, leaves less cold to
  // overcome before the pack melts.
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
  // The step that stops the model must not leave part of its three lines behind.
  EXPECT_EQ(0u, lines(output).size() % 3);
  const std::size_t written = steps(output).size();
  EXPECT_GE(written, 1u);
  // Fewer records than the eight supplied shows that the model stopped during the run; the exact
  // step is left open.
  EXPECT_LT(written, 8u);
}

}  // namespace
}  // namespace pointsnow
