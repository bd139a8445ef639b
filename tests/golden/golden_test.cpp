// The bit-identity guard. Every deck under tests/data/golden covers a mix of
// the model's options (radiation options 0 to 3, the conduction methods, the
// ground heat options, time steps of 1 to 24 hours, open, forest and sloped
// sites, a loaded canopy); its expected output and console were recorded with
// the straightforward build, before any change made for speed. A change that
// makes the program faster must leave every number of the output and of the
// console as it was: each output number read back as a 4-byte float bit for
// bit, the console the same words with numbers equal as floats. The forest
// decks are run again with --conserve-mass, against expected_out_conserve.dat
// and expected_console_conserve.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deck_comparison.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::expectedFile;
using testing::outputColumnCount;
using testing::readFile;

struct GoldenCase {
  std::string folder;
  bool conserveMass;  // run with --conserve-mass against the *_conserve expectations
};

std::string caseName(const GoldenCase& c) { return c.folder + (c.conserveMass ? "_conserve_mass" : ""); }

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << caseName(c); }

fs::path goldenDir() { return fs::path(POINTSNOW_TEST_DATA) / "golden"; }

// The decks, each a folder of tests/data/golden; those marked true are run
// twice, the second time with --conserve-mass.
struct GoldenDeck {
  const char* folder;
  bool alsoConserveMass;
};

constexpr GoldenDeck goldenDecks[] = {
    {"open_rad0_cond4_dt1", false},
    {"open_rad2_cond3_ground3_dt1", false},
    {"open_rad3_cond0_dt6", false},
    {"open_rad1_cond2_ground2_dt6", false},
    {"forest_rad1_cond1_ground2_dt1", true},
    {"forest_rad3_cond4_ground3_dt1", true},
    {"forest_rad2_cond3_dt3", true},
    {"forest_rad1_cond4_dt2", true},
    {"forest_loaded_rad0_cond2_dt24", true},
    {"forest_loaded_rad3_cond5_dt24", true},
    {"forest_sparse_rad0_cond4_dt3", true},
    {"forest_no_cover_rad1_cond4_dt1", true},
    {"slope_north_forest_rad0_cond3_dt1", true},
    {"slope_east_rad1_cond4_ground3_dt1", false},
    {"slope_west_polar_rad0_cond2_dt1", false},
    {"slope_south_forest_southern_rad2_dt1", true},
    {"example_alpine_meadow", false},
    {"example_conifer_forest", true},
};

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  for (const GoldenDeck& deck : goldenDecks) {
    cases.push_back({deck.folder, false});
    if (deck.alsoConserveMass) cases.push_back({deck.folder, true});
  }
  return cases;
}

class GoldenRun : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRun, OutputAndConsoleAsRecorded) {
  const GoldenCase& c = GetParam();
  const fs::path deck = goldenDir() / c.folder;
  const testing::RunOutcome outcome = testing::runDeck(POINTSNOW_PROGRAM, deck, c.conserveMass);
  ASSERT_EQ(0, outcome.status) << outcome.errors;
  EXPECT_TRUE(testing::sameOutput(readFile(expectedFile(deck, "expected_out", ".dat", c.conserveMass)), outcome.output,
                                  outputColumnCount));
  EXPECT_TRUE(
      testing::sameConsole(readFile(expectedFile(deck, "expected_console", ".txt", c.conserveMass)), outcome.console));
}

INSTANTIATE_TEST_SUITE_P(Decks, GoldenRun, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& testCase) { return caseName(testCase.param); });

}  // namespace
}  // namespace pointsnow
