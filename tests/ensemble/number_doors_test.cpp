// One number grammar at every door: the same text as a value of a parameter
// file, a members cell, a state file's value and the grammar itself (which
// Python binds) gives the same float, or is refused by all of them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/run/free_format.hpp"
#include "model/run/state_file.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/state.hpp"
#include "support/number_grammar.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::ScratchDir;
using testing::writeFile;

std::optional<std::uint32_t> bitsOf(std::optional<float> value) {
  if (!value) return std::nullopt;
  return std::bit_cast<std::uint32_t>(*value);
}

std::optional<float> throughTheGrammar(const std::string& text) {
  float value = 0.0f;
  if (!convertReal(text, value).empty()) return std::nullopt;
  return value;
}

std::optional<float> throughAFile(const std::string& text) {
  const ScratchDir scratch;
  writeFile(scratch / "values.dat", text + "\n");
  try {
    FreeFormatReader reader((scratch / "values.dat").string(), "parameter file");
    reader.startRead("the read");
    return reader.real("value");
  } catch (const InputError&) {
    return std::nullopt;
  }
}

std::optional<float> throughAMembersCell(const std::string& text) {
  try {
    const std::vector<Member> members =
        parseMembers(parseMembersTable("member,snowDensity\nm1," + text + "\n", "m.csv"));
    return members.at(0).overrides.at(0).value;
  } catch (const InputError&) {
    return std::nullopt;
  }
}

std::optional<float> throughAStateValue(const std::string& text) {
  SavedState saved;
  saved.TsHistory.assign(24, -9999.0f);  // a run of dt 1 hr
  saved.TaveHistory.assign(24, -9999.0f);
  std::istringstream lines(stateText(saved));
  std::string state;
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (number == stateLine("Ub")) {  // a value of any sign: the number grammar alone decides
      // name, value, unit and meaning: the value replaced.
      const std::size_t valueStart = line.find_first_not_of(' ', line.find(' '));
      const std::size_t valueEnd = line.find(' ', valueStart);
      line = line.substr(0, valueStart) + text + line.substr(valueEnd);
    }
    state += line + "\n";
  }
  try {
    return parseState(state, "state.txt").state.Ub;
  } catch (const InputError&) {
    return std::nullopt;
  }
}

TEST(NumberGrammar, EveryDoorGivesTheSameFloatOrTheSameRefusal) {
  const std::vector<std::string> texts = {"0.25",  "+1.5D-3",      "-2.5e+02", "1.0000001", "3.4028235e38",
                                          "1e-45", "0.1234567891", ".5",       "5.",        "1d",
                                          "+-1",   "--1",          "abc",      "1e39",      "-1e39",
                                          "nan",   "inf",          "-inf",     "1.5.2",     "0x10",
                                          "1e",    "e5",           "+",        "-",         "1_000",
                                          "١",     "2;5",          "0000001",  "-0",        "1E-400"};
  for (const std::string& text : texts) {
    const auto expected = bitsOf(throughTheGrammar(text));
    EXPECT_EQ(expected, bitsOf(throughAFile(text))) << "a parameter file's value " << text;
    EXPECT_EQ(expected, bitsOf(throughAMembersCell(text))) << "a members cell " << text;
    if (text != "inf" && text != "-inf") {
      // A state holds the run's own infinities; every other text as the files read it.
      EXPECT_EQ(expected, bitsOf(throughAStateValue(text))) << "a state value " << text;
    }
  }
}

TEST(NumberGrammar, NamesWhatWasExpected) {
  float value = 0.0f;
  EXPECT_EQ(convertReal("abc", value), "expected a real number");
  EXPECT_EQ(convertReal("1e39", value), "expected a real number within the range of a 4-byte real");
  EXPECT_EQ(convertReal("nan", value), "expected a finite real number");
  double wide = 0.0;
  EXPECT_EQ(convertReal("1e309", wide), "expected a real number within the range of an 8-byte real");
  int whole = 0;
  EXPECT_EQ(convertInteger("2147483648", whole), "expected an integer within the range of a 4-byte integer");
  EXPECT_EQ(convertInteger("+-1", whole), "expected an integer");
  EXPECT_EQ(convertInteger("+7", whole), "");
  EXPECT_EQ(whole, 7);
}

// A number given in memory (a double of Python) gives the member the float
// the members file gives for the shortest text of the double, or the same
// refusal: over doubles of every exponent a float takes and around it, and
// over the doubles lying halfway between two floats and their neighbours,
// where rounding the double once and reading its text can part.
TEST(NumberGrammar, ANumberInMemoryGivesTheFloatOfItsShortestText) {
  std::mt19937_64 random(20);
  std::vector<double> numbers = {0.0,
                                 -0.0,
                                 0.1,
                                 1.0 + 0x1p-24,
                                 16777217.0,
                                 3.4028235677973366e38,
                                 1e-45,
                                 7e-46,
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 3e9,
                                 -2147483648.0,
                                 2147483647.0};
  for (int n = 0; n < 200000; ++n) {
    // A float's neighbourhood: a random float, the half-way point above it, and the doubles next to both.
    const auto floatBits = static_cast<std::uint32_t>(random());
    const float f = std::bit_cast<float>(floatBits);
    if (!std::isfinite(f)) continue;
    const double near = f;
    const double half = (near + static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()))) / 2.0;
    for (const double x :
         {near, half, std::nextafter(half, 0.0), std::nextafter(half, 1e300), std::nextafter(near, 0.0)})
      numbers.push_back(x);
    numbers.push_back(std::bit_cast<double>(random()));  // any double, most far beyond a float
  }
  for (const double x : numbers) {
    float byNumber = 0.0f;
    float byText = 0.0f;
    const std::string numberProblem = convertNumber(x, byNumber);
    const std::string textProblem = convertReal(shortestText(x), byText);
    ASSERT_EQ(numberProblem, textProblem) << shortestText(x);
    if (textProblem.empty()) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(byNumber), std::bit_cast<std::uint32_t>(byText)) << shortestText(x);
    }
  }
  int whole = 0;
  EXPECT_EQ(convertNumber(2.0, whole), "");
  EXPECT_EQ(whole, 2);
  EXPECT_EQ(convertNumber(1.5, whole), "expected an integer");
  EXPECT_EQ(convertNumber(3e9, whole), "expected an integer within the range of a 4-byte integer");
  EXPECT_EQ(integerText(3e9), "3000000000");
}

}  // namespace
}  // namespace pointsnow
