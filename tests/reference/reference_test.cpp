// End-to-end runs of pointsnow on the reference decks of tests/data/reference:
// every number of the output file must read back to the same 4-byte float as
// the expected output (columns 1 to 3 the same integers), and the console must
// show the same lines with the same words and numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/deck_comparison.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::outputColumnCount;
using testing::readFile;
using testing::RunOutcome;
using testing::sameConsole;
using testing::sameOutput;

struct ReferenceCase {
  const char* folder;
  bool conserveMass;  // run with --conserve-mass against the *_conserve expectations
};

std::string caseName(const ReferenceCase& c) {
  std::string name = c.folder;
  if (c.conserveMass) name += "_conserve_mass";
  return name;
}

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << caseName(c); }

fs::path deckDir(const ReferenceCase& c) { return fs::path(POINTSNOW_TEST_DATA) / "reference" / c.folder; }

RunOutcome runCase(const ReferenceCase& c) { return testing::runDeck(POINTSNOW_PROGRAM, deckDir(c), c.conserveMass); }

fs::path expectedFile(const ReferenceCase& c, const char* stem, const char* extension) {
  return testing::expectedFile(deckDir(c), stem, extension, c.conserveMass);
}

class ReferenceRun : public ::testing::TestWithParam<ReferenceCase> {};

// Columns 1 to 16 are the driver's own: clock, radiation forcing, the record.
TEST_P(ReferenceRun, DriverColumnsMatch) {
  const RunOutcome outcome = runCase(GetParam());
  ASSERT_EQ(0, outcome.status) << outcome.errors;
  EXPECT_TRUE(sameOutput(readFile(expectedFile(GetParam(), "expected_out", ".dat")), outcome.output,
                         testing::driverOutputColumnCount));
}

TEST_P(ReferenceRun, OutputMatchesBitForBit) {
  const RunOutcome outcome = runCase(GetParam());
  ASSERT_EQ(0, outcome.status) << outcome.errors;
  EXPECT_TRUE(
      sameOutput(readFile(expectedFile(GetParam(), "expected_out", ".dat")), outcome.output, outputColumnCount));
}

TEST_P(ReferenceRun, ConsoleMatches) {
  const RunOutcome outcome = runCase(GetParam());
  ASSERT_EQ(0, outcome.status) << outcome.errors;
  EXPECT_TRUE(sameConsole(readFile(expectedFile(GetParam(), "expected_console", ".txt")), outcome.console));
}

INSTANTIATE_TEST_SUITE_P(
    Decks, ReferenceRun,
    ::testing::Values(ReferenceCase{"open_hourly_rad1", false}, ReferenceCase{"forest_spring_rad2", false},
                      ReferenceCase{"forest_dt3_rad0_cond2", false}, ReferenceCase{"open_dt6_rad3_ground2", false},
                      ReferenceCase{"slope_south_ground3_cond1", false}, ReferenceCase{"forest_daily_loaded", false},
                      ReferenceCase{"freeformat_layout", false}, ReferenceCase{"forest_spring_rad2", true},
                      ReferenceCase{"forest_dt3_rad0_cond2", true}, ReferenceCase{"forest_daily_loaded", true}),
    [](const ::testing::TestParamInfo<ReferenceCase>& testCase) { return caseName(testCase.param); });

}  // namespace
}  // namespace pointsnow
