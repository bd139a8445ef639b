// The doors of every program held to the same rules: a decimal comma that
// would shift the values of a free-format file, a saved state beyond the
// header's domains, a FIFO that nobody reads or writes, memory that runs out,
// input without line ends, the modes of the files written, and coltab reading
// every value pointsnow writes. docs/failures.md lists each message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run/deck.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::Deck;
using testing::ProgramResult;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::writeFile;

ProgramResult run(const ScratchDir& dir, const std::vector<std::string>& args) {
  return runProgram(POINTSNOW_PROGRAM, args, dir.path());
}

// Replaces the first `from` of `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text with each value on a line of its own.
std::string onePerLine(std::string text) {
  for (char& c : text) c = c == ' ' ? '\n' : c;
  return text;
}

// The output of a clean run of `deck`.
std::string cleanOutput(const Deck& deck) {
  ScratchDir dir;
  deck.writeTo(dir);
  EXPECT_EQ(0, run(dir, {"control.dat"}).status);
  return readFile(dir / "out.dat");
}

// A comma between two digits separates two values (the stored decks rely on
// it); where it stands for a decimal comma and shifts the later values, the
// file is refused naming it, and nothing is written.
TEST(DecimalComma, IsRefusedWhereItShiftsTheValuesAndKeptAsASeparatorElsewhere) {
  const struct {
    const char* name;
    void (*change)(Deck&);
    const char* message;  // a part of standard error; empty: the run is that of the plain deck
  } cases[] = {
      {"a parameter in the middle", [](Deck& d) { d.param = replaced(d.param, " 450 ", " 450,5 "); },
       "(the comma of \"450,5\" on line 1 separates two values and shifts the later ones: write a decimal point for a "
       "decimal)"},
      {"the last parameter", [](Deck& d) { d.param = replaced(d.param, " 0.16 0.5\n", " 0.16 0,5\n"); },
       "pointsnow: param.dat:2: item 32 (windExtinction): \"0,5\" is read as two values, 0 and 5 (a comma separates "
       "values), and the read ends at 0, its last item, and 5 is left over; write a decimal point (0.5), or a blank "
       "after the comma for two values\n"},
      {"one parameter a line", [](Deck& d) { d.param = replaced(onePerLine(d.param), "\n0.857\n", "\n0,857\n"); },
       "pointsnow: param.dat:30: item 30 (beamFraction): \"0,857\" is read as two values, 0 and 857 (a comma "
       "separates values), and a value is left over on line 32 after the last item of the file: the later values "
       "are shifted by one; write a decimal point (0.857), or a blank after the comma for two values\n"},
      {"a site value", [](Deck& d) { d.site = replaced(d.site, " 0.1 ", " 0,1 "); },
       "pointsnow: site.dat:1: item 4 (albedoExtinctionDepth): \"0,1\" is read as two values, 0 and 1 (a comma "
       "separates values), and a value is left over on line 1 after the read's last item: the later values are "
       "shifted by one; write a decimal point (0.1), or a blank after the comma for two values\n"},
      {"a monthly range", [](Deck& d) { d.tf = replaced(d.tf, "1 10.8", "1 10,8"); },
       "pointsnow: tf.dat:2: item 2 (MonthlyRange): \"10,8\" is read as two values, 10 and 8"},
      {"the radiation option", [](Deck& d) { d.control = replaced(d.control, "\n1\n", "\n1,5\n"); },
       "pointsnow: control.dat:6: item 1 (radiationOption): \"1,5\" is read as two values, 1 and 5"},
      {"values joined by commas", [](Deck& d) { d.site = "1,87000,0,0.1,0,0,0,6.6,1\n0,0,45.3\n"; }, ""},
      {"a two-value read", [](Deck& d) { d.tf = replaced(d.tf, "0.8 2.4", "0.8,2.4"); }, ""},
      {"the options of the header", [](Deck& d) { d.header = replaced(d.header, "\n0 4 1\n", "\n0,4,1\n"); }, ""},
  };
  const std::string plain = cleanOutput(Deck());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Deck deck;
    c.change(deck);
    deck.writeTo(dir);
    const ProgramResult result = run(dir, {"control.dat"});
    if (std::string(c.message).empty()) {
      EXPECT_EQ(0, result.status) << result.err;
      EXPECT_EQ(plain, readFile(dir / "out.dat"));
      continue;
    }
    EXPECT_EQ(2, result.status);
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
  }
}

// A saved state is where a run starts, as the forcing header is: its snow
// keeps the header's domains (1e6 m of SWE is refused as the header refuses
// more than 100 m).
TEST(SavedStateDomain, SnowBeyondTheHeadersDomainIsRefused) {
  ScratchDir dir;
  Deck().writeTo(dir);
  ASSERT_EQ(0, run(dir, {"--save-state", "state.txt", "control.dat"}).status);
  const std::string good = readFile(dir / "state.txt");
  const std::size_t at = good.find("\nSWE ");
  ASSERT_NE(std::string::npos, at);
  const std::size_t value = good.find_first_not_of(' ', at + 5);
  const std::size_t end = good.find(' ', value);
  writeFile(dir / "state.txt", good.substr(0, value) + "1e6" + good.substr(end));
  writeFile(dir / "out.dat", "kept\n");
  const ProgramResult result = run(dir, {"--start-state", "state.txt", "control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow: state.txt:13: SWE: 1e+06 is not a possible value: expected from 0 to 100 m\n", result.err);
  EXPECT_EQ("kept\n", readFile(dir / "out.dat"));
}

// A FIFO as a state file or the output file holds neither the program nor
// its signals: the other end is waited for 2 seconds at most, then a FIFO
// nobody reads is a file that cannot be written (status 3, the output kept
// whole) and one nobody writes an empty state (status 2). The FIFOs are the
// test's own.
TEST(StateFifo, WithoutTheOtherEndIsRefusedWithoutWaiting) {
  ScratchDir dir;
  const Deck deck;
  deck.writeTo(dir);
  ASSERT_EQ(0, ::mkfifo((dir / "state.fifo").c_str(), 0600));
  const ProgramResult saved = run(dir, {"--save-state", "state.fifo", "control.dat"});
  EXPECT_EQ(3, saved.status);
  EXPECT_EQ(
      "pointsnow: cannot write \"state.fifo\": it is a FIFO that no program reads (none opened it within 2 "
      "seconds)\n",
      saved.err);
  EXPECT_EQ(cleanOutput(deck), readFile(dir / "out.dat"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "state.fifo")));
  fs::remove(dir / "out.dat");
  const ProgramResult started = run(dir, {"--start-state", "state.fifo", "control.dat"});
  EXPECT_EQ(2, started.status);
  EXPECT_EQ("pointsnow: state.fifo:1: the state ends before its first line\n", started.err);
  EXPECT_FALSE(fs::exists(dir / "out.dat"));
  // The output file too.
  writeFile(dir / "control.dat", replaced(deck.control, "out.dat", "out.fifo"));
  ASSERT_EQ(0, ::mkfifo((dir / "out.fifo").c_str(), 0600));
  const ProgramResult output = run(dir, {"control.dat"});
  EXPECT_EQ(3, output.status);
  EXPECT_EQ(
      "pointsnow: cannot open the output file \"out.fifo\": it is a FIFO that no program reads (none opened it "
      "within 2 seconds)\n",
      output.err);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "out.fifo")));
  deck.writeTo(dir);
  if (access("/bin/bash", X_OK) != 0) return;
  // A reader started beside the program gets the state.
  const ProgramResult read =
      runProgram("/bin/bash",
                 {"-c", std::string("cat state.fifo > copy.txt & '") + POINTSNOW_PROGRAM +
                            "' --save-state state.fifo control.dat > /dev/null && wait && head -1 copy.txt"},
                 dir.path());
  EXPECT_EQ(0, read.status) << read.err;
  EXPECT_EQ("# pointsnow state 1\n", read.out);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizers reserve more address space than the limit gives
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Memory that runs out (a small `ulimit -v`) ends every program with one
// line and status 3, not an abort.
TEST(OutOfMemory, EndsEveryProgramWithOneLineAndStatus3) {
  if (sanitized) GTEST_SKIP() << "a sanitizer's address space does not fit the limit";
  if (access("/bin/bash", X_OK) != 0 || access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /bin/bash or /dev/zero";
  ScratchDir dir;
  Deck().writeTo(dir);
  const std::string tail = ": out of memory: the program stops here (what it has written stays as it was written)\n";
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      // The state file is read up to 64 MiB, beyond the 40 MB the limit leaves.
      {"pointsnow", std::string("exec '") + POINTSNOW_PROGRAM + "' --start-state /dev/zero control.dat"},
      // The tools read their whole input: 200 MB of empty lines (each line far below the line cap, which
      // ends /dev/zero after its first MiB) pass the 40 MB the limit leaves.
      {"snowplot", "head -c 200000000 /dev/zero | tr '\\0' '\\n' | '" + std::string(SNOWPLOT_PROGRAM) + "' - plot.svg"},
      {"metconvert",
       "head -c 200000000 /dev/zero | tr '\\0' '\\n' | '" + std::string(METCONVERT_PROGRAM) + "' - met.txt"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = runProgram("/bin/bash", {"-c", "ulimit -v 40000 && " + c.command}, dir.path());
    EXPECT_EQ(3, result.status) << c.name << ": " << result.err;
    EXPECT_EQ(c.name + tail, result.err);
  }
  EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

// A members file without line ends (/dev/zero) fails at its first line,
// memory bounded.
TEST(EndlessInput, AMembersFileWithoutLineEndsFailsAtItsFirstLine) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  ScratchDir dir;
  Deck().writeTo(dir);
  const ProgramResult result = runProgram(ENSEMBLE_PROGRAM, {"control.dat", "/dev/zero", "summary.csv"}, dir.path());
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "pointsnow-ensemble: /dev/zero:1: the line is longer than 1048576 bytes, far beyond any line of a members "
      "file\n",
      result.err);
  EXPECT_FALSE(fs::exists(dir / "summary.csv"));
}

// Under umask 022 the files written are 0644, as any program's; a file
// replaced whole keeps its own mode.
TEST(FileModes, FollowTheUmaskAndAReplacedFileKeepsItsMode) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to set the umask";
  ScratchDir dir;
  Deck().writeTo(dir);
  writeFile(dir / "members.csv", "member,snowDensity\na,300\n");
  const std::string commands = std::string("umask 022 && '") + POINTSNOW_PROGRAM +
                               "' --save-state state.txt control.dat > /dev/null && '" + ENSEMBLE_PROGRAM +
                               "' control.dat members.csv summary.csv && '" + COLTAB_PROGRAM + "' out.dat table.txt";
  ASSERT_EQ(0, runProgram("/bin/bash", {"-c", commands}, dir.path()).status);
  const auto mode = [&](const char* name) {
    struct stat status {};
    EXPECT_EQ(0, ::stat((dir / name).c_str(), &status)) << name;
    return status.st_mode & 07777;
  };
  for (const char* name : {"out.dat", "state.txt", "summary.csv", "table.txt"}) EXPECT_EQ(0644u, mode(name)) << name;
  fs::permissions(dir / "state.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "summary.csv", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(0, runProgram("/bin/bash", {"-c", commands}, dir.path()).status);
  EXPECT_EQ(0600u, mode("state.txt"));
  EXPECT_EQ(0600u, mode("summary.csv"));
}

// A run whose snow holds no liquid water (liquidHoldingCapacity 0, a valid
// value) carries an infinite refreezing depth, and pointsnow writes it as
// "inf"; coltab reads it and every other value pointsnow writes.
TEST(ColtabReadsEveryValue, TheInfiniteRefreezingDepthOfADryPack) {
  ScratchDir dir;
  for (const char* name : {"control.dat", "forcing.dat", "param.dat", "site.dat", "tf.dat"}) {
    fs::copy_file(fs::path(POINTSNOW_EXAMPLES) / "conifer_forest" / name, dir / name);
  }
  writeFile(dir / "param.dat", replaced(readFile(dir / "param.dat"), "\n0.05 ", "\n0 "));
  ASSERT_EQ(0, run(dir, {"control.dat"}).status);
  const std::string output = readFile(dir / "out.dat");
  ASSERT_NE(std::string::npos, output.find(" inf ")) << "no infinite refreezing depth";
  const ProgramResult table = runProgram(COLTAB_PROGRAM, {"out.dat", "table.txt"}, dir.path());
  EXPECT_EQ(0, table.status) << table.err;
  const std::vector<std::string> rows = testing::lines(readFile(dir / "table.txt"));
  EXPECT_EQ(testing::lines(output).size() / 3 + 2, rows.size());  // the header, the rows, the closing empty row
  std::size_t infinite = 0;
  for (const std::string& row : rows) infinite += row.find(" inf ") != std::string::npos ? 1 : 0;
  EXPECT_GT(infinite, 0u);
}

}  // namespace
}  // namespace pointsnow
