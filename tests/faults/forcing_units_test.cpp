// A forcing wrong in most records, as a quantity given in another unit than
// the deck's is, is refused before the run (status 2, the unit that explains
// it, a few lines, no output file); --accept-units runs it as it is, and a
// forcing with only a few odd records keeps the warning of each quantity.
// The decks are the examples' with their records changed here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProgram;
using testing::lines;
using testing::ProgramResult;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::words;
using testing::writeFile;

const fs::path examples = POINTSNOW_EXAMPLES;

// Item `item` (1 to 9) of the chosen records becomes value * factor + offset.
struct Change {
  int item;
  double factor;
  double offset = 0.0;
  std::size_t first = 1;     // the first record changed
  std::size_t last = 99999;  // the last
};

// Writes the example deck `name` into `dir`, its records changed.
void writeChangedDeck(const std::string& name, const std::vector<Change>& changes, const ScratchDir& dir) {
  for (const char* file : {"control.dat", "param.dat", "site.dat", "tf.dat"}) {
    writeFile(dir / file, readFile(examples / name / file));
  }
  const std::vector<std::string> all = lines(readFile(examples / name / "forcing.dat"));
  std::string text = all.at(0) + "\n" + all.at(1) + "\n";  // the header
  for (std::size_t n = 2; n < all.size(); ++n) {
    std::vector<std::string> values = words(all[n]);
    const std::size_t record = n - 1;
    for (const Change& change : changes) {
      if (record < change.first || record > change.last) continue;
      std::string& value = values.at(static_cast<std::size_t>(change.item - 1));
      char changed[32];
      std::snprintf(changed, sizeof changed, "%.9g", std::stod(value) * change.factor + change.offset);
      value = changed;
    }
    std::string line;
    for (const std::string& value : values) line += (line.empty() ? "" : " ") + value;
    text += line + "\n";
  }
  writeFile(dir / "forcing.dat", text);
}

ProgramResult runPointsnow(const ScratchDir& dir, std::vector<std::string> args) {
  args.emplace_back("control.dat");
  return runProgram(POINTSNOW_PROGRAM, args, dir.path());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr double perWatt = 1.0 / 3.6;  // a kJ/m2/hr value given in W/m2

struct UnitCase {
  const char* name;
  const char* deck;
  std::vector<Change> changes;
  std::vector<const char*> said;  // parts of the refusal
  // With --accept-units: the exit status and a part of standard error ("": any).
  int statusWithOption;
  const char* saidWithOption;
};

void PrintTo(const UnitCase& c, std::ostream* out) { *out << c.name; }

class ForcingInAnotherUnit : public ::testing::TestWithParam<UnitCase> {};

TEST_P(ForcingInAnotherUnit, IsRefusedBeforeTheRunWithTheUnitAndRunsWithTheOption) {
  const UnitCase& c = GetParam();
  ScratchDir dir;
  writeChangedDeck(c.deck, c.changes, dir);
  const ProgramResult refused = runPointsnow(dir, {});
  EXPECT_EQ(2, refused.status);
  for (const char* part : c.said) EXPECT_TRUE(contains(refused.err, part)) << part << "\n" << refused.err;
  EXPECT_LE(lines(refused.out).size() + lines(refused.err).size(), 30u) << refused.out;
  EXPECT_FALSE(fs::exists(dir / "out.dat")) << "a run refused at start-up creates no output file";

  const ProgramResult accepted = runPointsnow(dir, {"--accept-units"});
  EXPECT_EQ(c.statusWithOption, accepted.status) << accepted.err.substr(0, 2000);
  EXPECT_FALSE(contains(accepted.err, "not run: the forcing is wrong in most records")) << accepted.err;
  EXPECT_TRUE(contains(accepted.err, c.saidWithOption)) << accepted.err.substr(0, 2000);
  if (c.statusWithOption == 0) {
    EXPECT_EQ(0u, lines(accepted.out).back().rfind(" TOTAL MASS BALANCE ERROR =", 0));
    EXPECT_EQ(3u * 6552u, lines(readFile(dir / "out.dat")).size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decks, ForcingInAnotherUnit,
    ::testing::Values(
        // An open site with measured shortwave and longwave, both in W/m2.
        UnitCase{"radiation_in_watts",
                 "alpine_meadow",
                 {{6, perWatt}, {9, perWatt}},
                 {"forcing.dat: not run: the forcing is wrong in most records, as in another unit than the deck's: ",
                  "QsiObs (item 6): the season's largest shortwave, 1036.3611 kJ/m2/hr (record 6348, line 6350, the "
                  "step from 2022-06-22 hour 11), is 0.23 of the top of the atmosphere at its time",
                  "QliObs (item 9): its effective sky emissivity QliObs / (sigma (Ta + 273.15)^4) is below 0.40, less "
                  "than any sky's, in 6552 of 6552 records",
                  "it looks like W m-2 (W/m2) where kJ/m2/hr are expected (1 W/m2 is 3.6 kJ/m2/hr)",
                  "if the values are right as they are, --accept-units (Python: accept_units=True) runs the deck"},
                 0,
                 "QliObs (item 9): 3003 records with a value possible but seldom"},
        // A forest site with measured shortwave alone: the range cannot tell, the sun can.
        UnitCase{"shortwave_in_watts",
                 "conifer_forest",
                 {{6, perWatt}},
                 {"QsiObs (item 6): the season's largest shortwave", "it looks like W m-2"},
                 0,
                 ""},
        // The longwave alone: its values lie mostly inside the plausible range.
        UnitCase{"longwave_in_watts",
                 "alpine_meadow",
                 {{9, perWatt}},
                 {"QliObs (item 9): its effective sky emissivity", "it looks like W m-2"},
                 0,
                 ""},
        // Wind of a windy ridge in km/h.
        UnitCase{"wind_in_km_per_hour",
                 "alpine_meadow",
                 {{3, 3.6, 36.0}},
                 {"V (item 3): 5291 of 6552 records lie outside the plausible range (from 0 to 40 m/s), the first "
                  "record 8, line 10 (41.4); it looks like km/h (m/s are expected: 1 km/h is 1/3.6 m/s)"},
                 0,
                 "V (item 3): 5291 records with a value possible but seldom"},
        // Precipitation in mm/hr: the option runs it up to the first rate no
        // storm gives, which stays refused.
        UnitCase{"precipitation_in_mm",
                 "alpine_meadow",
                 {{2, 1000.0}},
                 {"P (item 2): 1518 of 1564 records with precipitation lie outside the plausible range (from 0 to 0.1 "
                  "m/hr), the first record 93, line 95 (0.32), 432 of them values no measurement can take (refused "
                  "also with the option); it looks like mm/hr"},
                 2,
                 "forcing.dat:104: record 102, item 2 (P): 1.1 is not a possible value"},
        // A steady drizzle of 0.05 mm/hr in mm: every value lies inside the
        // plausible range, the season's total does not.
        UnitCase{"drizzle_in_mm",
                 "alpine_meadow",
                 {{2, 0.0, 0.05}},
                 {"P (item 2): its mean over 6552 records, 0.05 m/hr, is more than the wettest month measured on Earth",
                  "it looks like mm/hr"},
                 0,
                 ""},
        // Values no measurement can take: refused before the run too; with
        // the option the run refuses the first record, with the unit.
        UnitCase{"temperature_in_kelvin",
                 "alpine_meadow",
                 {{1, 1.0, 273.15}},
                 {"Ta (item 1): 6552 of 6552 records lie outside the plausible range (from -60 to 45 C), the first "
                  "record 1, line 3 (274.12), 6552 of them values no measurement can take (refused also with the "
                  "option); it looks like kelvin (degrees C are expected: C = K - 273.15)"},
                 2,
                 "forcing.dat:3: record 1, item 1 (Ta): 274.12 is not a possible value: expected from -100 to 70 C; it "
                 "looks like kelvin"},
        UnitCase{"humidity_in_percent",
                 "conifer_forest",
                 {{4, 100.0}},
                 {"RH (item 4): 6552 of 6552 records lie outside the plausible range (from 0.02 to 1)",
                  "it looks like percent (a fraction is expected: 0.85 for 85 %)"},
                 2,
                 "forcing.dat:3: record 1, item 4 (RH): 92.1 is not a possible value"}),
    [](const ::testing::TestParamInfo<UnitCase>& testCase) { return std::string(testCase.param.name); });

// A few odd records are not a unit: the run goes on with the quantity's warning.
TEST(ForcingInAnotherUnit, AFewOddRecordsKeepTheWarning) {
  ScratchDir dir;
  // Five longwave values a fifth of the measured, and the shortwave of the
  // records before the season's largest in W/m2.
  writeChangedDeck("alpine_meadow", {{9, 0.2, 0.0, 100, 104}, {6, perWatt, 0.0, 100, 4000}}, dir);
  const ProgramResult result = runPointsnow(dir, {});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(
      "pointsnow: warning: forcing.dat: QliObs (item 9): 5 records with a value possible but seldom (plausible: from "
      "250 to 1800 kJ/m2/hr): the first record 100, line 102 (216.3), the worst record 104, line 106 (215.62); it "
      "looks like W/m2 (kJ/m2/hr are expected: 1 W/m2 is 3.6 kJ/m2/hr)\n",
      result.err);
}

// A continued run is judged from the saved clock: the season's largest
// shortwave is compared with the sun at its own time.
TEST(ForcingInAnotherUnit, AContinuedRunIsJudgedAtTheSavedClock) {
  ScratchDir dir;
  writeChangedDeck("conifer_forest", {}, dir);
  const std::vector<std::string> all = lines(readFile(dir / "forcing.dat"));
  constexpr std::size_t firstPart = 3000;  // records: the first part ends on 2022-02-03 at hour 0
  std::string first = all[0] + "\n" + all[1] + "\n";
  for (std::size_t n = 2; n < 2 + firstPart; ++n) first += all[n] + "\n";
  writeFile(dir / "forcing.dat", first);
  ASSERT_EQ(0, runPointsnow(dir, {"--save-state", "state.txt"}).status);

  ScratchDir rest;
  writeChangedDeck("conifer_forest", {{6, perWatt}}, rest);
  const std::vector<std::string> changed = lines(readFile(rest / "forcing.dat"));
  std::string second = "2 3 2022 0 1 0 0 0 0 -9999\n" + changed[1] + "\n";
  for (std::size_t n = 2 + firstPart; n < changed.size(); ++n) second += changed[n] + "\n";
  writeFile(rest / "forcing.dat", second);
  writeFile(rest / "state.txt", readFile(dir / "state.txt"));
  const ProgramResult refused = runPointsnow(rest, {"--start-state", "state.txt"});
  EXPECT_EQ(2, refused.status);
  EXPECT_TRUE(contains(refused.err,
                       "QsiObs (item 6): the season's largest shortwave, 1036.3611 kJ/m2/hr (record 3348, line 3350, "
                       "the step from 2022-06-22 hour 11), is 0.23 of the top of the atmosphere at its time"))
      << refused.err;
  EXPECT_EQ(0, runPointsnow(rest, {"--accept-units", "--start-state", "state.txt"}).status);
}

// A forcing that is a pipe can be read only once: it is run as it comes,
// unjudged, as before.
TEST(ForcingInAnotherUnit, AForcingFromAPipeIsNotJudged) {
  ScratchDir dir;
  writeChangedDeck("conifer_forest", {{6, perWatt}}, dir);
  fs::rename(dir / "forcing.dat", dir / "records.txt");
  ASSERT_EQ(0, ::mkfifo((dir / "forcing.dat").c_str(), 0600));
  BackgroundProgram writer("/bin/sh", {"-c", "cat records.txt > forcing.dat"}, dir.path(), dir / "writer.out",
                           dir / "writer.err");
  const ProgramResult result = runPointsnow(dir, {});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(0, writer.wait());
  EXPECT_EQ(3u * 6552u, lines(readFile(dir / "out.dat")).size());
}

// Each member of pointsnow-ensemble is checked as pointsnow checks its deck.
TEST(ForcingInAnotherUnit, FailsEachEnsembleMemberUnlessTheOptionIsGiven) {
  ScratchDir dir;
  writeChangedDeck("conifer_forest", {{6, perWatt}}, dir);
  writeFile(dir / "members.csv", "member,snowDensity\na,300\nb,400\n");
  const ProgramResult refused =
      runProgram(POINTSNOW_ENSEMBLE_PROGRAM, {"control.dat", "members.csv", "summary.csv"}, dir.path());
  EXPECT_EQ(1, refused.status) << refused.err;
  const std::vector<std::string> rows = lines(readFile(dir / "summary.csv"));
  ASSERT_EQ(3u, rows.size());
  for (std::size_t n = 1; n < rows.size(); ++n) {
    EXPECT_TRUE(contains(rows[n], ",failed,")) << rows[n];
    EXPECT_TRUE(contains(rows[n], "QsiObs (item 6): the season's largest shortwave")) << rows[n];
    EXPECT_TRUE(contains(rows[n], "it looks like W m-2")) << rows[n];
  }
  const ProgramResult accepted = runProgram(
      POINTSNOW_ENSEMBLE_PROGRAM, {"--accept-units", "control.dat", "members.csv", "summary.csv"}, dir.path());
  EXPECT_EQ(0, accepted.status) << accepted.err;
  for (const std::string& row : lines(readFile(dir / "summary.csv"))) EXPECT_FALSE(contains(row, ",failed,")) << row;
}

}  // namespace
}  // namespace pointsnow
