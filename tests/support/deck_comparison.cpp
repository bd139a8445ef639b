/*
 * Runs a program on a copy of an input deck and judges its output and console text against
 * expected text. runDeck gathers the text of one run while its scratch directory still exists, and
 * expectedFile names the file that holds the expected text. The two comparers cut both texts into
 * tokens with words and lines, read numbers through asFloat and asInteger, and return at the first
 * difference with a message that locates it. They take plain strings, so they do not depend on how
 * the text was produced.
 */
#include "tests/support/deck_comparison.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow::testing {

namespace fs = std::filesystem;

// Entries stand in record order, because sameOutput indexes this array with the zero-based column
// to name a difference. Moving an entry would leave the comparison unchanged but mislabel its
// message.
const std::array<const char*, outputColumnCount> outputColumnNames{
    "Year",   "Month",  "Day",   "Hour",    "ATF-BC",  "HRI",      "Eacl",     "Ema",       "Ta",    "P",
    "V",      "RH",     "Qsi",   "Qli",     "QnetOb",  "Cos(Zen)", "Ub",       "SWE",       "tausn", "Prain",
    "Psnow",  "Albedo", "Qh",    "Qe",      "E",       "Melt",     "Qm",       "Q",         "dM/dt", "Tave",
    "Ts",     "CumP",   "CumE",  "CumMelt", "NetRads", "Smelt",    "refDep",   "totRefDep", "Cf",    "Taufb",
    "Taufd",  "Qsib",   "Qsid",  "Taub",    "Taud",    "Qsns",     "Qsnc",     "Qlns",      "Qlnc",  "Vz",
    "Rkinsc", "Rkinc",  "Inmax", "int",     "ieff",    "Ur",       "SWEc",     "Tc",        "Tac",   "QHc",
    "QEc",    "Ec",     "Qpc",   "Qmc",     "Mc",      "FMc",      "MassError"};

// The program runs inside a scratch copy, so what it writes in its working directory does not land
// in the deck. The directory is removed on return, so out.dat must be read into the outcome before
// that.
RunOutcome runDeck(const fs::path& program, const fs::path& deck, bool conserveMass) {
  ScratchDir dir;
  // copy_file throws when a source file is missing, so an incomplete deck ends here, before the
  // program starts.
  for (const char* file : {"control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"}) {
    fs::copy_file(deck / file, dir / file);
  }
  std::vector<std::string> args;
  if (conserveMass) args.push_back("--conserve-mass");
  args.push_back("control.dat");
  const ProgramResult result = runProgram(program, args, dir.path());
  RunOutcome outcome;
  outcome.status = result.status;
  outcome.console = result.out;
  outcome.errors = result.err;
  // A run that wrote no out.dat leaves output empty, just as an empty file does; status and errors
  // help to tell the two apart.
  if (fs::exists(dir / "out.dat")) outcome.output = readFile(dir / "out.dat");
  return outcome;
}

// With stem "expected_out" and extension ".dat", a conserving run gives
// "expected_out_conserve.dat". The extension must bring its own dot.
fs::path expectedFile(const fs::path& deck, std::string_view stem, std::string_view extension, bool conserveMass) {
  std::string name(stem);
  if (conserveMass) name += "_conserve";
  name += extension;
  return deck / name;
}

// The whole text must be one number: "1.5D+00" becomes "1.5e+00" and gives 1.5, while "1.5abc"
// gives nullopt.
std::optional<float> asFloat(std::string_view text) {
  std::string s(text);
  for (char& ch : s) {
    if (ch == 'D' || ch == 'd') ch = 'e';
  }
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars takes a leading minus but not a plus, so the plus is skipped first.
  if (first != last && *first == '+') ++first;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(first, last, value);
  // A value beyond the float range, such as 1e39, sets error and so counts as no number.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// Stricter than asFloat: "3.0" stops at the dot and "+3" at the sign, so both give nullopt.
std::optional<int> asInteger(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

::testing::AssertionResult sameOutput(const std::string& expectedText, const std::string& actualText, int columns) {
  const std::vector<std::string> expected = words(expectedText);
  const std::vector<std::string> actual = words(actualText);
  // An empty text passes this test as zero records; the step counts compared at the end then
  // decide.
  if (expected.size() % outputColumnCount != 0)
    return ::testing::AssertionFailure() << "expected output is not whole records";
  if (actual.size() % outputColumnCount != 0) {
    return ::testing::AssertionFailure() << "the output holds " << actual.size()
                                         << " numbers, not a whole number of 67-number records";
  }
  const std::size_t expectedSteps = expected.size() / outputColumnCount;
  const std::size_t actualSteps = actual.size() / outputColumnCount;
  // The steps both texts have are compared first, so a wrong value is reported ahead of a run that
  // is too short or too long.
  for (std::size_t step = 0; step < std::min(expectedSteps, actualSteps); ++step) {
    for (int column = 0; column < columns; ++column) {
      // Tokens lie in one flat list: step 2, column 5 (both from zero) is token 2 * 67 + 5 = 139.
      const std::size_t at = step * outputColumnCount + static_cast<std::size_t>(column);
      bool same = false;
      // Year, month and day are compared as integers. A token that does not parse counts as a
      // difference, even if both texts hold the same one.
      if (column < 3) {
        const auto e = asInteger(expected[at]);
        const auto a = asInteger(actual[at]);
        same = e && a && *e == *a;
      } else {
        const auto e = asFloat(expected[at]);
        const auto a = asFloat(actual[at]);
        // Comparing bits accepts "1.0" against "1.00", but tells 0 from -0 and matches NaNs only
        // when their bits agree.
        same = e && a && bitsOf(*e) == bitsOf(*a);
      }
      if (!same) {
        return ::testing::AssertionFailure() << "first difference at step " << step + 1 << ", column " << column + 1
                                             << " (" << outputColumnNames[static_cast<std::size_t>(column)]
                                             << "): expected " << expected[at] << ", actual " << actual[at];
      }
    }
  }
  if (expectedSteps != actualSteps) {
    return ::testing::AssertionFailure() << expectedSteps << " steps expected, " << actualSteps << " written";
  }
  return ::testing::AssertionSuccess();
}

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
        // Looser than sameOutput: 0 equals -0 here, and two NaNs match whatever their bits.
        same = *ev == *av || (std::isnan(*ev) && std::isnan(*av));
      } else {
        // Unless both tokens are numbers, the text itself must match, so a number against a word
        // is a difference.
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

}  // namespace pointsnow::testing
