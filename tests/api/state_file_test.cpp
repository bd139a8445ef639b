// The state file: every value read back to the bits written, damaged states
// refused naming the line and the value, and a file replaced only whole.
#include "model/run/state_file.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "pointsnow/errors.hpp"
#include "pointsnow/state.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::inputErrorOf;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// Compares the bit patterns because == would not do: it takes -0.0 and 0.0 as equal and finds a
// NaN unequal to itself, and the sample state holds both a -0.0 and a NaN.
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// A state whose floats are hard to keep in text: the smallest subnormal, the largest float, a NaN
// with its own bits, a negative zero. The tests below also search the written text for some of
// these values literally, so a change to dt, SWE, Ub, hour or the history length here must be
// carried into their patterns and line numbers.
SavedState sampleState() {
  SavedState s;
  s.dt = 0.1f;
  s.conductionMethod = 3;
  s.groundHeatOption = 2;
  s.radiationOption = -1;
  s.conserveMass = true;
  // The hour is a float next to 23.9, so a text of six significant digits would read back as a
  // different value.
  s.clock = {2006, 2, 28, 23.900002f};
  // Larger than 32 bits can hold, so a step count narrowed on the way out or in would show.
  s.steps = 123456789012LL;
  // The refreezing depth may be infinite or not a number (a run whose liquid
  // holding capacity is 0 leaves it so): a NaN with a payload.
  s.state = {-1234.5f, 0.1f, 0.33333334f, 1.0e-45f, std::bit_cast<float>(0x7fc01234u), 3.4028235e38f};
  // 240 entries is one day of steps at dt 0.1 (24 / 0.1), the stepsPerDay that the text states
  // before the histories.
  s.TsHistory.assign(240, -9999.0f);
  s.TaveHistory.assign(240, -9999.0f);
  s.TsHistory[0] = -0.0f;
  // The text counts history entries from 1, so this is the TsHistory(2) that a damaged case below
  // looks up as -3.4028235e+38.
  s.TsHistory[1] = -std::numeric_limits<float>::max();
  // The last entries differ from the -9999 fill, so a history that loses or shifts its end does
  // not pass unnoticed.
  s.TsHistory.back() = -3.1415927f;
  s.TaveHistory.back() = 1.17549435e-38f;
  s.totals = {1.3638101f, -0.005442262f, 0.0352916f, 1.3999649f};
  s.SWE0 = 0.3f;
  s.SWEc0 = 0.002f;
  s.MassError = -0.06600432f;
  s.groundHeatFlux = 2.9f;
  s.Qsi = 0.0f;
  s.Qli = 1267.4717f;
  return s;
}

TEST(StateText, EveryValueReadsBackToTheBitsWritten) {
  const SavedState a = sampleState();
  // The second argument is only the name that messages put before the line number; the text itself
  // comes from memory.
  const SavedState b = parseState(stateText(a), "state.txt");
  EXPECT_TRUE(sameBits(a.dt, b.dt));
  EXPECT_EQ(a.conductionMethod, b.conductionMethod);
  EXPECT_EQ(a.groundHeatOption, b.groundHeatOption);
  EXPECT_EQ(a.radiationOption, b.radiationOption);
  EXPECT_EQ(a.conserveMass, b.conserveMass);
  EXPECT_EQ(a.clock.year, b.clock.year);
  EXPECT_EQ(a.clock.month, b.clock.month);
  EXPECT_EQ(a.clock.day, b.clock.day);
  EXPECT_TRUE(sameBits(a.clock.hour, b.clock.hour));
  EXPECT_EQ(a.steps, b.steps);
  // The members are listed by hand here and in the two loops like it below, so a float added to
  // one of these structs is compared only once it is added to the list.
  for (float StateVars::*m : {&StateVars::Ub, &StateVars::SWE, &StateVars::tausn, &StateVars::SWEc, &StateVars::refDep,
                              &StateVars::totRefDep}) {
    EXPECT_TRUE(sameBits(a.state.*m, b.state.*m));
  }
  // These must stop the test on a mismatch, since the loop below indexes both states by the size
  // of a.TsHistory.
  ASSERT_EQ(a.TsHistory.size(), b.TsHistory.size());
  ASSERT_EQ(a.TaveHistory.size(), b.TaveHistory.size());
  for (std::size_t n = 0; n < a.TsHistory.size(); ++n) {
    EXPECT_TRUE(sameBits(a.TsHistory[n], b.TsHistory[n])) << n;
    EXPECT_TRUE(sameBits(a.TaveHistory[n], b.TaveHistory[n])) << n;
  }
  for (float RunTotals::*m : {&RunTotals::cumP, &RunTotals::cumE, &RunTotals::cumEc, &RunTotals::cumMelt}) {
    EXPECT_TRUE(sameBits(a.totals.*m, b.totals.*m));
  }
  for (float SavedState::*m : {&SavedState::SWE0, &SavedState::SWEc0, &SavedState::MassError,
                               &SavedState::groundHeatFlux, &SavedState::Qsi, &SavedState::Qli}) {
    EXPECT_TRUE(sameBits(a.*m, b.*m));
  }
  // The text is the same when written again.
  EXPECT_EQ(stateText(a), stateText(b));
}

TEST(StateText, NamesEachValueWithItsUnitOnALineOfItsOwn) {
  const std::string text = stateText(sampleState());
  EXPECT_EQ(0u, text.find("# pointsnow state 1\n"));
  // The name is padded to 18 characters and the value to 16. The edits in the damaged-state test
  // match this spacing exactly.
  EXPECT_NE(std::string::npos, text.find("\nUb                -1234.5         kJ/m2     energy content"));
  EXPECT_NE(std::string::npos, text.find("\nrefDep            nan(0x7fc01234) m"));
  EXPECT_EQ(2, stateLine("dt"));
  EXPECT_EQ(10, stateLine("hour"));
  const std::vector<std::string> lines = testing::lines(text);
  EXPECT_EQ("end", lines.back());
  // Subtracting 1 turns the line number into an index, and the blank after the name makes sure
  // that the whole name matched.
  EXPECT_EQ(0u, lines[static_cast<std::size_t>(stateLine("MassError") - 1)].find("MassError "));
}

// Damaged states: each edit of a whole state's text, and the start of the message it gives.
TEST(StateText, ADamagedStateIsRefusedNamingTheLineAndTheValue) {
  const std::string good = stateText(sampleState());
  // Patterns start with a line end to match a name only at the start of its line. When a pattern
  // is absent, the check reports it and replace then throws std::out_of_range, as the position is
  // npos.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "state.txt:1: the state ends before its first line"},
      {"pointsnow-state 1\n", "state.txt:1: not a state file: expected \"# pointsnow state 1\" on the first line"},
      {replaced("# pointsnow state 1", "# pointsnow state 2"),
       "state.txt:1: a state file of format version 2: this program reads version 1"},
      {replaced("\ndt                0.1 ", "\ndt                x1 "),
       "state.txt:2: dt: expected a real number, found \"x1\""},
      {replaced("\nhour              23.900002", "\nhour              23.9oo"),
       "state.txt:10: hour: expected a real number, found \"23.9oo\""},
      {replaced("\nmonth             2 ", "\nmonth             2.5 "),
       "state.txt:8: month: expected an integer, found \"2.5\""},
      {replaced("\nconserveMass      1 ", "\nconserveMass      yes "),
       "state.txt:6: conserveMass: expected 0 or 1, found \"yes\""},
      {replaced("\nSWE               0.1             m", "\nSWE               0.1             kg"),
       "state.txt:13: expected \"SWE <value> m\" for the value SWE"},
      {replaced("\nSWEc ", "\nSWEC "), "state.txt:15: expected the value SWEc (\"SWEc <value> m\"), found \"SWEC\""},
      {replaced("\nstepsPerDay       240 ", "\nstepsPerDay       0 "),
       "state.txt:28: stepsPerDay: expected a count of history entries, found \"0\""},
      {replaced("\nTaveHistory(2)    -9999", "\nTaveHistory(2)    \x01\xff"),
       "state.txt:270: TaveHistory(2): expected a real number, found \"\\x01\\xff\""},
      {good.substr(0, good.size() - 4), "state.txt:509: the state ends before its last line \"end\""},
      {good.substr(0, good.size() / 2), "state.txt:"},
      {good + "more\n", "state.txt:510: unexpected text after the last line \"end\" of the state"},
      {replaced("\nSWE               0.1 ", "\nSWE               -1 "),
       "state.txt:13: SWE: -1 is not a possible value: expected from 0 to 100 m"},
      // The snow a run starts from keeps the forcing header's domain.
      {replaced("\nSWE               0.1 ", "\nSWE               1e6 "),
       "state.txt:13: SWE: 1e+06 is not a possible value: expected from 0 to 100 m"},
      {replaced("\nSWEc0             0.002 ", "\nSWEc0             2 "),
       "state.txt:23: SWEc0: 2 is not a possible value: expected from 0 to 1 m"},
      {replaced("\nUb                -1234.5 ", "\nUb                nan(0x7fc00000) "),
       "state.txt:12: Ub: nan is not a possible value: expected a finite number"},
      {replaced("\nUb                -1234.5 ", "\nUb                inf "),
       "state.txt:12: Ub: inf is not a possible value: expected a finite number"},
      {replaced("\nTsHistory(2)      -3.4028235e+38", "\nTsHistory(2)      nan(0x7fc00000)"),
       "state.txt:30: TsHistory(2): nan is not a possible value: expected a finite number"},
      {replaced("\nQli ", "\n" + std::string(100, 'x') + " "),
       "state.txt:27: expected the value Qli (\"Qli <value> kJ/m2/hr\"), found \"" + std::string(40, 'x') + "...\""},
  };
  for (const Case& c : cases) {
    const std::string message = inputErrorOf([&] { parseState(c.text, "state.txt"); });
    // With position 0, rfind matches only at the start, so the message may go on after the
    // expected part.
    EXPECT_EQ(0u, message.rfind(c.message, 0)) << message;
    EXPECT_LT(message.size(), 200u) << message;  // a long or binary token is quoted short
  }
}

TEST(StateFile, IsReplacedWholeOrNotAtAll) {
  ScratchDir dir;
  const fs::path file = dir / "state.txt";
  // Gives the write an existing file to replace.
  writeFile(file, "earlier\n");
  writeStateFile(sampleState(), file.string());
  EXPECT_EQ(stateText(sampleState()), readFile(file));
  // Counts the folder's entries, so it has to come before the link is created, which adds a second
  // one.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));  // no temporary left

  // A link keeps its place; the file it names is replaced.
  fs::create_symlink(file, dir / "link.txt");
  SavedState other = sampleState();
  // Makes the new text differ from the one already in the file. Had the link itself been replaced,
  // the file would still hold the earlier step count.
  other.steps = 7;
  writeStateFile(other, (dir / "link.txt").string());
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(stateText(other), readFile(file));

  try {
    writeStateFile(other, (dir / "missing" / "state.txt").string());
    // Reached only when the write into the absent folder did not throw.
    FAIL() << "no OutputError";
  } catch (const OutputError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("No such file or directory")) << error.what();
  }
  // The failed write must not have created the folder either.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // Reading an absent file is reported as an input error, unlike the failed write above, which
  // throws OutputError.
  EXPECT_NE(std::string::npos,
            inputErrorOf([&] { readStateFile((dir / "none.txt").string()); }).find("cannot open the state file"));
}

}  // namespace
}  // namespace pointsnow
