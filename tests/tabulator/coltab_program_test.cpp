// coltab run from the command line as a user runs it: the table it writes,
// byte for byte, its messages and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using pointsnow::testing::ProgramResult;
using pointsnow::testing::readFile;
using pointsnow::testing::runProgram;
using pointsnow::testing::ScratchDir;
using pointsnow::testing::writeFile;

// The header line the table must start with, with its line end.
const std::string header =
    "Year Month Day Hour ATF-BC HRI Eacl Ema Ta(C) P(m/hr) V(m/s) RH Qsi(kJ/m2/hr) "
    "Qli(kJ/m2/hr) QnetOb(kJ/m2/hr) Cos(Zen) Ub(kJ/m2) SWE(m) tausn Prain(m/hr) Psnow(m/hr) "
    "Albedo Qh(kJ/m2/hr) Qe(kJ/m2/hr) E(m) Melt(m/hr) Qm(kJ/m2/hr) Q(kJ/m2/hr) "
    "dM/dt(m/hr) Tave(C) Ts(C) CumP(m) CumE(m) CumMelt(m) NetRads(kJ/m2/hr) Smelt(m/hr) "
    "refDep(m) totRefDep(m) "
    "Cf Taufb Taufd Qsib Qsid "
    "Taub Taud Qsns(kJ/m2/hr) Qsnc(kJ/m2/hr) Qlns(kJ/m2/hr) Qlnc(kJ/m2/hr) "
    "Vz(m/s) Rkinsc Rkinc Inmax(m) int(m) ieff(m/hr) Ur(m/hr) SWEc(m) Tc(C) Tac(C) "
    "QHc(kJ/m2/hr) QEc(kJ/m2/hr) Ec(m/hr) Qpc(kJ/m2/hr) Qmc(kJ/m2/hr) Mc(m/hr) FMc(m/hr) "
    "MassError(m)\n";

// The numbers first ... last, each followed by `separator`.
std::string numbers(int first, int last, const std::string& separator = " ") {
  // A blank follows the last number too: numbers(1, 3) gives "1 2 3 ". Table rows end the same
  // way, so this helper builds both inputs and expected rows.
  std::string text;
  for (int i = first; i <= last; ++i) text += std::to_string(i) + separator;
  return text;
}

// The first row of the table for the input numbers(1, 67), with its line end.
const std::string row67 = numbers(1, 67) + "\n";

// The table as the literal stream algorithm writes it: `>>` into a float,
// `<<` out of it, 67 to a row. (It differs from coltab only for an empty input.)
std::string streamTable(const std::string& input) {
  std::istringstream in(input);
  // The classic locale fixes the decimal point and leaves digits ungrouped, whatever global locale
  // the test program has.
  in.imbue(std::locale::classic());
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << header;
  // The end is tested only between rows. With a line end after the 67th number the stream is not
  // yet at its end, so one more row starts, reads nothing and leaves an empty line. When the 67th
  // number is the last byte, reading it sets eof and no further row starts.
  while (!in.eof() && !in.fail()) {
    for (int column = 0; column < 67; ++column) {
      float value = 0.0f;
      // A failed read leaves the fail bit set, so the outer loop stops once this row has its line
      // end: 70 numbers give a row of 67 and a row of 3.
      if (!(in >> value)) break;
      out << value << ' ';
    }
    out << '\n';
  }
  return out.str();
}

// Where two long texts first differ, as a line number, for a readable failure.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  const auto line = std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(i), '\n') + 1;
  return "first difference at byte " + std::to_string(i) + ", line " + std::to_string(line);
}

// Runs coltab inside a scratch directory that belongs to one test. googletest builds a new fixture
// object per test, so files do not pass between tests, but they do stay from one case of a loop to
// the next.
class Coltab : public ::testing::Test {
 protected:
  // The scratch directory is the working directory, so tests pass short relative names and can
  // compare messages that quote them exactly.
  ProgramResult run(const std::vector<std::string>& args) { return runProgram(COLTAB_PROGRAM, args, scratch.path()); }

  // Runs coltab on `input` and returns its result; the table is in table().
  ProgramResult tabulate(const std::string& input) {
    writeFile(scratch / "out.dat", input);
    return run({"out.dat", "table.txt"});
  }
  // Reads whatever the latest run left in table.txt, so call it after the run it is meant to
  // check.
  std::string table() { return readFile(scratch / "table.txt"); }

  ScratchDir scratch;
};

// A row starts as long as input remains, and white space counts as input. Thus 67 numbers and a
// line end give a full row and an empty one, while the same numbers ending on the last digit give
// the full row alone.
TEST_F(Coltab, WritesRowsOf67UntilTheInputEnds) {
  const struct {
    const char* what;
    std::string input;
    std::string rows;  // the table after the header line
  } cases[] = {
      {"an empty input gives the header alone", "", ""},
      {"a lone line end gives one empty row", "\n", "\n"},
      {"67 numbers and a line end: a row, then an empty one", numbers(1, 67) + "\n", row67 + "\n"},
      {"70 numbers: a row of 67 and a row of 3", numbers(1, 70, "\n"), row67 + "68 69 70 \n"},
      {"two full rows and a line end", numbers(1, 134) + "\n", row67 + numbers(68, 134) + "\n\n"},
      {"blank lines after the last number make one empty row", numbers(1, 67) + "\n\n  \n\t\n", row67 + "\n"},
      {"a last number without a line end is written", "1 2 3", "1 2 3 \n"},
      {"67 numbers without a line end end the table", numbers(1, 66) + "67", row67},
      {"70 numbers without a line end", numbers(1, 69) + "70", row67 + "68 69 70 \n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = tabulate(c.input);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(table(), header + c.rows) << c.what;
  }
}

TEST_F(Coltab, LineBreaksAndSeparatorsDoNotChangeTheRow) {
  std::string tenLines;
  for (int i = 1; i <= 67; ++i) {
    tenLines += ' ';
    tenLines += std::to_string(i);
    // Breaks after each seventh number and after the last: nine lines of 7 make 63, and the
    // remaining 4 make the tenth.
    if (i % 7 == 0 || i == 67) tenLines += '\n';
  }
  const std::string layouts[] = {
      numbers(1, 67) + "\n",  tenLines, numbers(1, 67, "\n"), "\n\n   " + numbers(1, 67, "\t") + "\n",
      numbers(1, 67, "\r\n"),
  };
  // The layouts all end in white space after number 67, so the same empty second row is expected
  // of each.
  for (const auto& input : layouts) {
    ASSERT_EQ(tabulate(input).status, 0);
    EXPECT_EQ(table(), header + row67 + "\n") << input;
  }
}

// Six significant digits are kept, with an exponent from 1e6 up and below 0.0001: 1234567 becomes
// 1.23457e+06, 0.0001 stays and 0.00001 becomes 1e-05. Numbers too small for a normal float are
// accepted: 1e-40 prints as the nearest subnormal, 9.99995e-41, and 7e-46, under half the smallest
// subnormal, becomes 0.
TEST_F(Coltab, WritesEachNumberAsATextStreamWritesAFloat) {
  const ProgramResult result = tabulate(
      "2001 12 1 1.0 2000 -9999 0.5 0.25E-05 1e6 +3 .5 1.E2 -0 0.0001 0.00001 123456.7 1234567 16777217 "
      "-296.50708 0.7190955 1e-40 7e-46\n");
  EXPECT_EQ(result.status, 0);
  // The 22 numbers do not fill a row, so the input's line end adds no empty row here.
  EXPECT_EQ(table(), header +
                         "2001 12 1 1 2000 -9999 0.5 2.5e-06 1e+06 3 0.5 100 -0 0.0001 1e-05 123457 1.23457e+06 "
                         "1.67772e+07 -296.507 0.719096 9.99995e-41 0 \n");
}

TEST_F(Coltab, TabulatesModelOutputAsTheStreamAlgorithmDoes) {
  const fs::path reference = fs::path(POINTSNOW_TEST_DATA) / "reference";
  std::string all;
  for (const auto& entry : fs::directory_iterator(reference)) {
    const fs::path output = entry.path() / "expected_out.dat";
    if (!fs::exists(output)) continue;
    const std::string input = readFile(output);
    // The joined text is kept for the large run below. Directory order is unspecified, but that
    // does not matter because the expected table is computed from the same text.
    all += input;
    ASSERT_EQ(tabulate(input).status, 0) << output;
    const std::string expected = streamTable(input);
    const std::string actual = table();
    // Comparing inside EXPECT_TRUE keeps a failure from printing both whole tables; the message
    // gives only the place.
    EXPECT_TRUE(actual == expected) << output << ": " << firstDifference(expected, actual);
  }
  // Over twice coltab's 1 MiB buffers: rows cross the boundaries of its input and output buffers.
  ASSERT_GT(all.size(), std::size_t{2} << 20);
  ASSERT_EQ(tabulate(all).status, 0);
  const std::string expected = streamTable(all);
  const std::string actual = table();
  EXPECT_TRUE(actual == expected) << firstDifference(expected, actual);
}

// Numbers before the bad token stay in the table and their row gets its line end. The token is
// judged whole, so "1.5abc" does not yield 1.5. A bad token at the start of a row leaves that row
// empty.
TEST_F(Coltab, StopsAtATokenThatIsNotANumber) {
  // Messages quote at most 40 bytes of the token, counted before escaping: 30 letters and 20 bytes
  // of 0x80 show the letters, ten escapes and "...". In the input with \x7f the literal is split
  // before "b", which would otherwise be read as another hex digit.
  const struct {
    std::string input;
    std::string rows;     // the table after the header line
    std::string message;  // standard error
  } cases[] = {
      {"1 2 abc 4\n", "1 2 \n", "Error reading input file: \"abc\" is not a number\n"},
      {numbers(1, 67) + "\nx 5\n", row67 + "\n", "Error reading input file: \"x\" is not a number\n"},
      {"1 NaN 2\n", "1 \n", "Error reading input file: \"NaN\" is not a number\n"},
      {"-Inf\n", "\n", "Error reading input file: \"-Inf\" is not a number\n"},
      {"1 +inf\n", "1 \n", "Error reading input file: \"+inf\" is not a number\n"},
      {"1 1.5abc\n", "1 \n", "Error reading input file: \"1.5abc\" is not a number\n"},
      {"1 0x10\n", "1 \n", "Error reading input file: \"0x10\" is not a number\n"},
      {"1,5 2\n", "\n", "Error reading input file: \"1,5\" is not a number\n"},
      {"1 1.0D+00\n", "1 \n", "Error reading input file: \"1.0D+00\" is not a number\n"},
      {"1 1e39 2\n", "1 \n", "Error reading input file: \"1e39\" is out of the range of a 4-byte float\n"},
      {"7 " + std::string(100, 'a'), "7 \n",
       "Error reading input file: \"" + std::string(40, 'a') + "...\" is not a number\n"},
      {"7 a\x01\x7f"
       "b",
       "7 \n", "Error reading input file: \"a\\x01\\x7fb\" is not a number\n"},
      {"7 \x89PNG\x1a\xff\xc3\xa9 2", "7 \n",
       "Error reading input file: \"\\x89PNG\\x1a\\xff\\xc3\\xa9\" is not a number\n"},
      {"7 " + std::string(30, 'b') + std::string(20, '\x80'), "7 \n",
       "Error reading input file: \"" + std::string(30, 'b') +
           "\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80...\" is not a number\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = tabulate(c.input);
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_EQ(result.err, c.message) << c.input;
    // The table is checked after a failed run as well, since the rows read before the error must
    // have reached the file.
    EXPECT_EQ(table(), header + c.rows) << c.input;
  }
}

TEST_F(Coltab, AnInputThatCannotBeOpenedLeavesTheOutputAlone) {
  // An existing table reveals an output opened, and so emptied, before the input was found usable.
  writeFile(scratch / "table.txt", "a table from an earlier run\n");
  // On Linux a directory can be opened for reading and fails only when read, so this case differs
  // from a missing file.
  fs::create_directory(scratch / "a-directory");
  const std::pair<const char*, const char*> cases[] = {
      {"missing.dat", "Error opening input file \"missing.dat\": No such file or directory\n"},
      {"a-directory", "Error opening input file \"a-directory\": Is a directory\n"},
  };
  for (const auto& [input, message] : cases) {
    const ProgramResult result = run({input, "table.txt"});
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.err, message) << input;
    EXPECT_EQ(table(), "a table from an earlier run\n") << input;
    // The second run names an output that does not exist yet, to check that a refused input
    // creates no file.
    EXPECT_EQ(run({input, "new-table.txt"}).status, 1);
    EXPECT_FALSE(fs::exists(scratch / "new-table.txt")) << input;
  }
}

TEST_F(Coltab, AnOutputThatCannotBeOpenedIsAFailure) {
  // The input is valid, so the failure can come only from the output.
  writeFile(scratch / "out.dat", numbers(1, 67) + "\n");
  fs::create_directory(scratch / "a-directory");
  for (const char* output : {"no-such-directory/table.txt", "a-directory"}) {
    const ProgramResult result = run({"out.dat", output});
    EXPECT_EQ(result.status, 1) << output;
    EXPECT_EQ(result.err, "Error opening output file\n") << output;
  }
}

TEST_F(Coltab, AWriteErrorIsAFailure) {
  // Opening /dev/full succeeds and writing to it fails with "no space left".
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // Even an empty input has a header to write. Both tables are far smaller than coltab's output
  // buffer, so the error may show only when that buffer is flushed at the end.
  for (const std::string& input : {std::string(), numbers(1, 67) + "\n"}) {
    writeFile(scratch / "out.dat", input);
    const ProgramResult result = run({"out.dat", "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error writing output file: No space left on device\n");
  }
}

TEST_F(Coltab, RefusesToWriteTheTableOverItsInput) {
  const std::string input = numbers(1, 67) + "\n";
  writeFile(scratch / "out.dat", input);
  fs::create_symlink("out.dat", scratch / "link.dat");
  // A hard link has a path of its own and nothing to resolve, so comparing path texts would miss
  // it; the files themselves must be compared.
  fs::create_hard_link(scratch / "out.dat", scratch / "hard.dat");
  const struct {
    const char* output;
    const char* message;
  } cases[] = {
      {"out.dat", "the output file \"out.dat\" is the input file"},
      {"./out.dat", "the output file \"./out.dat\" is the input file \"out.dat\""},
      {"link.dat", "the output file \"link.dat\" is the input file \"out.dat\""},
      {"hard.dat", "the output file \"hard.dat\" is the input file \"out.dat\""},
  };
  for (const auto& c : cases) {
    const ProgramResult result = run({"out.dat", c.output});
    EXPECT_EQ(result.status, 1) << c.output;
    EXPECT_EQ(result.err,
              std::string("Error opening output file: ") + c.message + ": refusing to overwrite an input\n");
    // Opening the input for writing would have emptied it, and the following cases need it whole.
    EXPECT_EQ(readFile(scratch / "out.dat"), input) << c.output;
  }
}

TEST_F(Coltab, ReplacesAnExistingTable) {
  // The old table is much longer than the new one, so any tail left from it would show in the
  // comparison.
  writeFile(scratch / "table.txt", std::string(100000, 'x'));
  ASSERT_EQ(tabulate("1 2 3\n").status, 0);
  EXPECT_EQ(table(), header + "1 2 3 \n");
}

TEST_F(Coltab, RefusesAWrongCommandLine) {
  const std::vector<std::string> commandLines[] = {
      {}, {"out.dat"}, {"out.dat", "table.txt", "extra.txt"}, {"-x", "out.dat", "table.txt"}};
  writeFile(scratch / "out.dat", "1\n");
  for (const auto& args : commandLines) {
    const ProgramResult result = run(args);
    EXPECT_EQ(result.status, 2) << args.size() << " arguments";
    // A search, not an equality, because other text may accompany the usage line, as for an
    // unknown option; without arguments the usage line must stand alone.
    EXPECT_NE(result.err.find("Usage: coltab input-file output-file\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(scratch / "table.txt"));
  }
  EXPECT_EQ(run({}).err, "Usage: coltab input-file output-file\n");
}

TEST_F(Coltab, PrintsHelpAndVersion) {
  const ProgramResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Searching backwards from position 0 can match only at the start, so the help must begin with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: coltab input-file output-file\n", 0), 0u) << help.out;
  for (const char* topic : {"input-file", "output-file", "Exit status", "0 ", "1 ", "2 "})
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;

  const ProgramResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // COLTAB_VERSION must be a string literal, because it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "coltab " COLTAB_VERSION "\n");
}

TEST_F(Coltab, TakesFileNamesThatLookLikeOptionsAfterADoubleDash) {
  writeFile(scratch / "-out.dat", "1 2\n");
  // Names are given relative to the working directory, so they really begin with a dash; a full
  // path would not test this.
  const ProgramResult result = run({"--", "-out.dat", "-table.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(scratch / "-table.txt"), header + "1 2 \n");
}

}  // namespace
