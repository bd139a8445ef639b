// Whole runs of pointsnow on a complete input deck (control.dat, param.dat,
// site.dat, tf.dat, forcing.dat in one folder, with the output and console
// expected of it), and their comparison with what was expected: every number
// of the output file must read back to the same 4-byte float (columns 1 to 3
// the same integers), and the console must show the same lines with the same
// words and numbers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pointsnow::testing {

constexpr int outputColumnCount = 67;
constexpr int driverOutputColumnCount = 16;  // columns the run driver writes itself, before the step routine's

// Column names of the output record, as coltab's header names them without units.
extern const std::array<const char*, outputColumnCount> outputColumnNames;

// What a run of the program gave.
struct RunOutcome {
  int status = -1;
  std::string output;   // out.dat
  std::string console;  // standard output
  std::string errors;   // standard error
};

// Runs `program` on a copy of the deck in `deck` (in a scratch directory),
// with --conserve-mass when asked.
RunOutcome runDeck(const std::filesystem::path& program, const std::filesystem::path& deck, bool conserveMass);

// deck/<stem><extension>, or deck/<stem>_conserve<extension> for a
// --conserve-mass run.
std::filesystem::path expectedFile(const std::filesystem::path& deck, std::string_view stem, std::string_view extension,
                                   bool conserveMass);

// A number of the output or the console: D exponents and a leading '+' allowed.
std::optional<float> asFloat(std::string_view text);
std::optional<int> asInteger(std::string_view text);

// Compares the output files number for number over columns 1 to `columns`
// and names the first differing step and column.
::testing::AssertionResult sameOutput(const std::string& expectedText, const std::string& actualText, int columns);

// The same console lines: the same words, numbers equal as 4-byte floats.
::testing::AssertionResult sameConsole(const std::string& expectedText, const std::string& actualText);

}  // namespace pointsnow::testing
