// What every tool shows a user on its command line: --help, --version, and
// a wrong command line refused on standard error with exit status 2.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.hpp"

namespace pts = pointsnow::testing;

namespace {

// The tests that loop over tools() expect all of this from each row, so a new row must meet every
// one of them. The lists written out inside other tests are separate and have to be extended by
// hand.
struct Tool {
  // Must match what the program prints about itself, since the usage line, the version line and
  // the error prefix are compared with it.
  const char* name;
  const char* program;
  std::vector<std::string> options;  // every option its help must explain
};

// The table is a function-local static, built on the first call and then shared, so the returned
// reference stays valid for the whole run.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> all = {
      {"snowweather",
       SNOWWEATHER_PROGRAM,
       {"--output", "--seed", "--latitude", "--temperature-offset", "--precipitation-factor", "--start", "--end",
        "--format", "--pressure", "--transmission-file", "--transmission-coefficients", "--initial-state",
        "--conduction", "--ground-heat"}},
      {"metconvert",
       METCONVERT_PROGRAM,
       {"INPUT", "OUTPUT", "--hour-offset", "--transmission-file", "--transmission-coefficients", "--initial-state",
        "--conduction", "--ground-heat"}},
      {"snowplot", SNOWPLOT_PROGRAM, {"TABLE", "SVG", "--week", "--title", "--max-points", "--observed", "--note"}},
  };
  return all;
}

TEST(ToolCommandLine, HelpExplainsUsageEveryArgumentAndTheExitStatuses) {
  pts::ScratchDir scratch;
  for (const auto& tool : tools()) {
    const auto result = pts::runProgram(tool.program, {"--help"}, scratch.path());
    EXPECT_EQ(result.status, 0) << tool.name;
    EXPECT_EQ(result.err, "") << tool.name;
    // rfind with position 0 can match only at the very start, so this is a prefix test: any text
    // before "Usage: " makes it fail.
    EXPECT_EQ(result.out.rfind(std::string("Usage: ") + tool.name, 0), 0u) << result.out;
    // The failure message carries both the tool and the option, because one loop covers every pair
    // of them.
    for (const auto& option : tool.options)
      EXPECT_NE(result.out.find(option), std::string::npos) << tool.name << " " << option;
    EXPECT_NE(result.out.find("Exit status: 0"), std::string::npos) << tool.name;
    EXPECT_NE(result.out.find("--version"), std::string::npos) << tool.name;
    // --help wins over anything else on the line, even an error.
    EXPECT_EQ(pts::runProgram(tool.program, {"--no-such-option", "--help"}, scratch.path()).status, 0) << tool.name;
  }
}

// -h is --help for every program of the project, the model and the ensemble
// included: a user tries it first.
TEST(ToolCommandLine, EveryProgramAnswersDashHWithItsHelp) {
  pts::ScratchDir scratch;
  for (const char* program : {POINTSNOW_PROGRAM, ENSEMBLE_PROGRAM, COLTAB_PROGRAM, SNOWWEATHER_PROGRAM,
                              METCONVERT_PROGRAM, SNOWPLOT_PROGRAM}) {
    const auto longForm = pts::runProgram(program, {"--help"}, scratch.path());
    // The long form's output is the reference. The two runs must agree byte for byte, so -h cannot
    // become a shortened help of its own.
    const auto shortForm = pts::runProgram(program, {"-h"}, scratch.path());
    EXPECT_EQ(shortForm.status, 0) << program << ": " << shortForm.err;
    EXPECT_EQ(shortForm.err, "") << program;
    EXPECT_FALSE(shortForm.out.empty()) << program;
    EXPECT_EQ(shortForm.out, longForm.out) << program;
  }
}

// Every "--name" in a text (letters and inner hyphens).
std::vector<std::string> longOptions(const std::string& text) {
  std::vector<std::string> found;
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  // The search resumes just past the two hyphens, so the single hyphen inside a name such as
  // --max-points does not start a second match.
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    // A hyphen belongs to the name only when a letter follows it. "--max-points" is taken whole,
    // while "--seed-" yields "--seed". The size checks come first, so a name at the very end of
    // the text is not read past.
    while (end < text.size() &&
           (letter(text[end]) || (text[end] == '-' && end + 1 < text.size() && letter(text[end + 1]))))
      ++end;
    // Two hyphens with no letter after them, such as a bare "--" or a ruled line, give no name.
    // Repeated names are kept, which only repeats a check.
    if (end > at + 2) found.push_back(text.substr(at, end - at));
  }
  return found;
}

// The manual page of every program names every option its --help names, and
// the project's version.
TEST(ToolCommandLine, EveryManualPageNamesTheOptionsOfTheHelp) {
  pts::ScratchDir scratch;
  const std::pair<const char*, const char*> programs[] = {
      {"pointsnow", POINTSNOW_PROGRAM},     {"pointsnow-ensemble", ENSEMBLE_PROGRAM}, {"coltab", COLTAB_PROGRAM},
      {"snowweather", SNOWWEATHER_PROGRAM}, {"metconvert", METCONVERT_PROGRAM},       {"snowplot", SNOWPLOT_PROGRAM},
  };
  for (const auto& [name, program] : programs) {
    // The page is looked up by program name, so snowplot needs a file snowplot.1 in the manual
    // directory.
    std::string page = pts::readFile(std::filesystem::path(POINTSNOW_MAN_DIR) / (std::string(name) + ".1"));
    page.erase(std::remove(page.begin(), page.end(), '\\'), page.end());  // troff's \- is a hyphen
    EXPECT_NE(page.find(std::string(".SH NAME\n") + name + " -"), std::string::npos) << name;
    // The version is searched for after the project's name, not the program's, so the pages of the
    // tools must carry "pointsnow" and the version too.
    EXPECT_NE(page.find(std::string("pointsnow ") + POINTSNOW_VERSION), std::string::npos) << name;
    const std::string help = pts::runProgram(program, {"--help"}, scratch.path()).out;
    // The options come from the live help text rather than from the tools() table, so an option
    // added to a program's help fails here until its page names it.
    for (const std::string& option : longOptions(help))
      EXPECT_NE(page.find(option), std::string::npos) << name << "'s manual page does not name " << option;
    // This is how \fB\-h\fR, \fB\-\-help\fR looks once its backslashes are gone: the font switches
    // leave their letters fB and fR behind.
    EXPECT_NE(page.find("fB-hfR, fB--helpfR"), std::string::npos) << name;
  }
}

TEST(ToolCommandLine, VersionIsTheToolNameAndTheProjectVersion) {
  pts::ScratchDir scratch;
  for (const auto& tool : tools()) {
    const auto result = pts::runProgram(tool.program, {"--version"}, scratch.path());
    EXPECT_EQ(result.status, 0) << tool.name;
    // The whole output is compared, with its single line end, so a banner or a second line would
    // fail.
    EXPECT_EQ(result.out, std::string(tool.name) + " " + POINTSNOW_VERSION + "\n");
  }
}

TEST(ToolCommandLine, WrongCommandLineIsRefusedOnStandardErrorWithStatusTwo) {
  pts::ScratchDir scratch;
  for (const auto& tool : tools()) {
    const auto unknown = pts::runProgram(tool.program, {"--no-such-option"}, scratch.path());
    EXPECT_EQ(unknown.status, 2) << tool.name;
    // Standard output must stay empty, so that a script reading it never takes an error text for
    // data.
    EXPECT_EQ(unknown.out, "") << tool.name;
    EXPECT_EQ(unknown.err.rfind(std::string(tool.name) + ": unknown option --no-such-option", 0), 0u) << unknown.err;
    EXPECT_NE(unknown.err.find("--help"), std::string::npos) << unknown.err;
  }
  // The two tools that read a file need both their arguments.
  for (const char* program : {METCONVERT_PROGRAM, SNOWPLOT_PROGRAM}) {
    // One positional is given where two are required. This is a fault of the command line, hence
    // status 2, even though no file called only-one exists.
    const auto missing = pts::runProgram(program, {"only-one"}, scratch.path());
    EXPECT_EQ(missing.status, 2) << program;
    EXPECT_NE(missing.err.find("missing argument"), std::string::npos) << missing.err;
  }
}

// Here the command line itself is well formed and the work fails, which is status 1 as opposed to
// the 2 of a usage error.
TEST(ToolCommandLine, AnUnreadableInputIsAFailureWithStatusOne) {
  pts::ScratchDir scratch;
  for (const char* program : {METCONVERT_PROGRAM, SNOWPLOT_PROGRAM}) {
    const auto result = pts::runProgram(program, {"no-such-file.txt", "out.txt"}, scratch.path());
    EXPECT_EQ(result.status, 1) << program;
    EXPECT_NE(result.err.find("cannot open no-such-file.txt"), std::string::npos) << result.err;
    // A failed run must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.txt"));
  }
}

TEST(ToolCommandLine, AnInputWithoutLineEndsFailsAtItsFirstLongLine) {
  pts::ScratchDir scratch;
  // The shift binds before the |, so this is 1048576 | 1 = 1048577 characters.
  const std::string longLine(std::size_t{1} << 20 | 1, 'x');  // one byte above the line cap
  {
    // The inner block closes the stream, which flushes it, before any program opens the file.
    std::ofstream out(scratch / "long.txt", std::ios::binary);
    // The short first line makes the long one number 2, so the expected message also proves that
    // lines are counted.
    out << "a first line\n" << longLine;
  }
  const std::string zero = (scratch / "zero").string();
  // Creating a device node usually needs privilege. A refusal is remembered rather than treated as
  // a failure, so the other cases still run.
  const bool haveZero = ::mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;  // a private node, not /dev/zero
  for (const auto& [program, name] : {std::pair{METCONVERT_PROGRAM, "metconvert"}, {SNOWPLOT_PROGRAM, "snowplot"}}) {
    const auto file = pts::runProgram(program, {"long.txt", "out.txt"}, scratch.path());
    EXPECT_EQ(file.status, 1) << name;
    EXPECT_EQ(file.err, std::string(name) +
                            ": long.txt:2: the line is longer than 1048576 bytes, far beyond any line of an input\n");
    // The same long line arrives on standard input, where "-" stands for the input. It is now the
    // first line, so the message says 1 and names the stream instead of a file.
    const auto piped = pts::runProgram(program, {"-", "out.txt"}, scratch.path(), longLine);
    EXPECT_EQ(piped.status, 1) << name;
    EXPECT_EQ(piped.err, std::string(name) +
                             ": standard input:1: the line is longer than 1048576 bytes, far beyond any line of an "
                             "input\n");
    // The device delivers zero bytes for ever and never a line end, so only the cap on a line's
    // length can end this run early.
    if (haveZero) {
      // An input without end fails after its first MiB, not after the whole size cap.
      const auto endless = pts::runProgram(program, {"zero", "out.txt"}, scratch.path());
      EXPECT_EQ(endless.status, 1) << name;
      EXPECT_EQ(endless.err, std::string(name) +
                                 ": zero:1: the line is longer than 1048576 bytes, far beyond any line of an input\n");
    }
    // Checked after all the runs of this program, since each of them was given the same output
    // name.
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.txt"));
  }
  // The skip comes last because GTEST_SKIP returns from the test: placed earlier it would drop the
  // file and pipe cases as well.
  if (!haveZero) GTEST_SKIP() << "mknod is not permitted here: the endless input is not tried";
}

}  // namespace
