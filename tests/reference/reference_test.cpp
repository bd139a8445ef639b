// End-to-end runs of pointsnow on the reference decks of tests/data/reference:
// every number of the output file must read back to the same 4-byte float as
// the expected output (columns 1 to 3 the same integers), and the console must
// show the same lines with the same words and numbers.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;

constexpr int columnCount = 67;
constexpr int driverColumnCount = 16;  // columns the run driver writes itself, before the step routine's

constexpr std::array<const char*, columnCount> columnNames{
    "Year",   "Month",  "Day",   "Hour",    "ATF-BC",  "HRI",      "Eacl",     "Ema",       "Ta",    "P",
    "V",      "RH",     "Qsi",   "Qli",     "QnetOb",  "Cos(Zen)", "Ub",       "SWE",       "tausn", "Prain",
    "Psnow",  "Albedo", "Qh",    "Qe",      "E",       "Melt",     "Qm",       "Q",         "dM/dt", "Tave",
    "Ts",     "CumP",   "CumE",  "CumMelt", "NetRads", "Smelt",    "refDep",   "totRefDep", "Cf",    "Taufb",
    "Taufd",  "Qsib",   "Qsid",  "Taub",    "Taud",    "Qsns",     "Qsnc",     "Qlns",      "Qlnc",  "Vz",
    "Rkinsc", "Rkinc",  "Inmax", "int",     "ieff",    "Ur",       "SWEc",     "Tc",        "Tac",   "QHc",
    "QEc",    "Ec",     "Qpc",   "Qmc",     "Mc",      "FMc",      "MassError"};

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

// What a run of the program gave.
struct RunOutcome {
  int status = -1;
  std::string output;   // out.dat
  std::string console;  // standard output
  std::string errors;   // standard error
};

RunOutcome runCase(const ReferenceCase& c) {
  const fs::path deck = fs::path(POINTSNOW_TEST_DATA) / "reference" / c.folder;
  ScratchDir dir;
  for (const char* file : {"control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"}) {
    fs::copy_file(deck / file, dir / file);
  }
  std::vector<std::string> args;
  if (c.conserveMass) args.push_back("--conserve-mass");
  args.push_back("control.dat");
  const testing::ProgramResult result = runProgram(POINTSNOW_PROGRAM, args, dir.path());
  RunOutcome outcome;
  outcome.status = result.status;
  outcome.console = result.out;
  outcome.errors = result.err;
  if (fs::exists(dir / "out.dat")) outcome.output = readFile(dir / "out.dat");
  return outcome;
}

fs::path expectedFile(const ReferenceCase& c, const char* stem, const char* extension) {
  return fs::path(POINTSNOW_TEST_DATA) / "reference" / c.folder /
         (std::string(stem) + (c.conserveMass ? "_conserve" : "") + extension);
}

// A number of the output or the console: D exponents and a leading '+' allowed.
std::optional<float> asFloat(std::string_view text) {
  std::string s(text);
  for (char& ch : s) {
    if (ch == 'D' || ch == 'd') ch = 'e';
  }
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::optional<int> asInteger(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Compares the output files number for number over `columns` (1 to n) and
// names the first differing step and column.
::testing::AssertionResult sameOutput(const std::string& expectedText, const std::string& actualText, int columns) {
  const std::vector<std::string> expected = words(expectedText);
  const std::vector<std::string> actual = words(actualText);
  if (expected.size() % columnCount != 0)
    return ::testing::AssertionFailure() << "expected output is not whole records";
  if (actual.size() % columnCount != 0) {
    return ::testing::AssertionFailure() << "the output holds " << actual.size()
                                         << " numbers, not a whole number of 67-number records";
  }
  const std::size_t expectedSteps = expected.size() / columnCount;
  const std::size_t actualSteps = actual.size() / columnCount;
  for (std::size_t step = 0; step < std::min(expectedSteps, actualSteps); ++step) {
    for (int column = 0; column < columns; ++column) {
      const std::size_t at = step * columnCount + static_cast<std::size_t>(column);
      bool same = false;
      if (column < 3) {
        const auto e = asInteger(expected[at]);
        const auto a = asInteger(actual[at]);
        same = e && a && *e == *a;
      } else {
        const auto e = asFloat(expected[at]);
        const auto a = asFloat(actual[at]);
        same = e && a && testing::bitsOf(*e) == testing::bitsOf(*a);
      }
      if (!same) {
        return ::testing::AssertionFailure() << "first difference at step " << step + 1 << ", column " << column + 1
                                             << " (" << columnNames[static_cast<std::size_t>(column)] << "): expected "
                                             << expected[at] << ", actual " << actual[at];
      }
    }
  }
  if (expectedSteps != actualSteps) {
    return ::testing::AssertionFailure() << expectedSteps << " steps expected, " << actualSteps << " written";
  }
  return ::testing::AssertionSuccess();
}

// The same console lines: the same words, numbers equal as 4-byte floats.
::testing::AssertionResult sameConsole(const std::string& expectedText, const std::string& actualText) {
  const std::vector<std::string> expected = lines(expectedText);
  const std::vector<std::string> actual = lines(actualText);
  for (std::size_t n = 0; n < std::min(expected.size(), actual.size()); ++n) {
    const std::vector<std::string> e = words(expected[n]);
    const std::vector<std::string> a = words(actual[n]);
    bool same = e.size() == a.size();
    for (std::size_t w = 0; same && w < e.size(); ++w) {
      const auto ev = asFloat(e[w]);
      const auto av = asFloat(a[w]);
      if (ev && av) {
        same = *ev == *av || (std::isnan(*ev) && std::isnan(*av));
      } else {
        same = e[w] == a[w];
      }
    }
    if (!same) {
      return ::testing::AssertionFailure()
             << "console line " << n + 1 << " differs:\n  expected: " << expected[n] << "\n  actual:   " << actual[n];
    }
  }
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << expected.size() << " console lines expected, " << actual.size()
                                         << " printed";
  }
  return ::testing::AssertionSuccess();
}

class ReferenceRun : public ::testing::TestWithParam<ReferenceCase> {};

// Columns 1 to 16 are the driver's own: clock, radiation forcing, the record.
TEST_P(ReferenceRun, DriverColumnsMatch) {
  const RunOutcome outcome = runCase(GetParam());
  ASSERT_EQ(0, outcome.status) << outcome.errors;
  EXPECT_TRUE(
      sameOutput(readFile(expectedFile(GetParam(), "expected_out", ".dat")), outcome.output, driverColumnCount));
}

TEST_P(ReferenceRun, OutputMatchesBitForBit) {
  const RunOutcome outcome = runCase(GetParam());
  ASSERT_EQ(0, outcome.status) << outcome.errors;
  EXPECT_TRUE(sameOutput(readFile(expectedFile(GetParam(), "expected_out", ".dat")), outcome.output, columnCount));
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
