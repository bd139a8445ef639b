// Binary garbage and very long tokens in every input file of every program:
// the message is one line of printable ASCII, every other byte shown as \xNN,
// a quoted text cut after 40 bytes with "...", the status that of bad input,
// and no output written over anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tabulator/column_header.hpp"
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

// Longest message a program may print about one bad input: the fixed text,
// the file name, and a quoted text of 40 bytes shown in at most 160 characters.
constexpr std::size_t longestMessage = 400;

// Bytes of every value 0 to 255 in a fixed random order, with few line ends
// and blanks, as a binary file holds them.
std::string binaryBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xffu);
  return bytes;
}

// A message of a program: one line of printable ASCII, not longer than a
// message about one value can be; every quoted text at most 40 bytes of input.
void expectPrintableMessage(const std::string& err, const std::string& program) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ('\n', err.back());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
  for (const char byte : err.substr(0, err.size() - 1)) {
    const auto c = static_cast<unsigned char>(byte);
    ASSERT_TRUE(c >= 0x20 && c <= 0x7e) << "byte " << int{c} << " in " << err;
  }
  EXPECT_LE(err.size(), longestMessage) << err;
  EXPECT_EQ(0u, err.find(program + ": ")) << err;
}

// pointsnow: each input file, or its part, replaced.
struct PointsnowCase {
  const char* name;
  void (*change)(Deck&, const std::string& garbage);
  std::vector<std::string> args;
};

const PointsnowCase pointsnowCases[] = {
    {"control file", [](Deck& d, const std::string& g) { d.control = g; }, {"control.dat"}},
    {"control file names",
     [](Deck& d, const std::string& g) { d.control = g + "\n" + g + "\n" + g + "\n"; },
     {"control.dat"}},
    {"parameter file", [](Deck& d, const std::string& g) { d.param = g; }, {"control.dat"}},
    {"parameter value",
     [](Deck& d, const std::string& g) { d.param.replace(d.param.find(" 450 ") + 1, 3, g); },
     {"control.dat"}},
    {"site file", [](Deck& d, const std::string& g) { d.site = g; }, {"control.dat"}},
    {"transmission-factor file", [](Deck& d, const std::string& g) { d.tf = g; }, {"control.dat"}},
    {"transmission month", [](Deck& d, const std::string& g) { d.tf = "0.8 2.4\n" + g + " 10.8\n"; }, {"control.dat"}},
    {"forcing file", [](Deck& d, const std::string& g) { d.header = g; }, {"control.dat"}},
    {"forcing record",
     [](Deck& d, const std::string& g) { d.records += "-6.3 0 2.0 " + g + " 10.3 0 -217.4 3.0 823.7\n"; },
     {"control.dat"}},
    {"state file", [](Deck&, const std::string&) {}, {"--start-state", "garbage.dat", "control.dat"}},
};

// Tokens without blanks or line ends: every byte but those that separate values.
std::string binaryToken(std::size_t size) {
  std::string token = binaryBytes(size, 7u);
  for (char& byte : token) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == ',' || byte == '\'' || byte == '"' ||
        byte == '\v' || byte == '\f')
      byte = '\x80';
  }
  return token;
}

TEST(BinaryInput, PointsnowShowsBinaryAndLongTokensEscapedAndCut) {
  const std::string inputs[] = {binaryBytes(3000, 1u), binaryToken(5000), std::string(100000, '7') + "x",
                                "\x89PNG\r\n\x1a\n"};
  for (const PointsnowCase& c : pointsnowCases) {
    for (const std::string& garbage : inputs) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(garbage.size()) + " bytes");
      ScratchDir dir;
      Deck deck;
      c.change(deck, garbage);
      deck.writeTo(dir);
      writeFile(dir / "garbage.dat", garbage);
      writeFile(dir / "out.dat", "the output of an earlier run\n");
      const ProgramResult result = runProgram(POINTSNOW_PROGRAM, c.args, dir.path());
      EXPECT_EQ(2, result.status) << result.err;
      expectPrintableMessage(result.err, "pointsnow");
    }
  }
}

TEST(BinaryInput, PointsnowQuotesTheFirstFortyBytesOfAToken) {
  ScratchDir dir;
  Deck deck;
  deck.param.replace(deck.param.find(" 450 ") + 1, 3, "\x89PNG\x1a\xff\xc3\xa9" + std::string(50, 'q'));
  deck.writeTo(dir);
  const ProgramResult result = runProgram(POINTSNOW_PROGRAM, {"control.dat"}, dir.path());
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "pointsnow: param.dat:1: item 7 (snowDensity): expected a real number, found "
      "\"\\x89PNG\\x1a\\xff\\xc3\\xa9" +
          std::string(32, 'q') + "...\"\n",
      result.err);
}

TEST(BinaryInput, PointsnowNamesABinaryFileNameEscaped) {
  ScratchDir dir;
  Deck deck;
  deck.control = "forcing.dat\nout.dat\n\x1b[31mparam\xff.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  const ProgramResult result = runProgram(POINTSNOW_PROGRAM, {"control.dat"}, dir.path());
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow: cannot open the parameter file \"\\x1b[31mparam\\xff.dat\": No such file or directory\n",
            result.err);
}

// The tools: status 1 for an input they cannot use.
struct ToolCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  void (*write)(const ScratchDir&, const std::string& garbage);
};

// A table of one step that snowplot can draw.
std::string oneStepTable() {
  std::string row = "2006 1 15 1 ";
  for (int n = 5; n <= 67; ++n) row += "0 ";
  return std::string(coltab::headerLine) + "\n" + row + "\n";
}

TEST(BinaryInput, TheToolsShowBinaryAndLongTokensEscapedAndCut) {
  const ToolCase cases[] = {
      {"metconvert input",
       METCONVERT_PROGRAM,
       {"in.txt", "forcing.dat"},
       [](const ScratchDir& dir, const std::string& g) { writeFile(dir / "in.txt", g); }},
      {"metconvert value",
       METCONVERT_PROGRAM,
       {"in.txt", "forcing.dat"},
       [](const ScratchDir& dir, const std::string& g) {
         writeFile(dir / "in.txt", "2006 1 15 1 0 250 0 0 " + g + " 80 2 87000\n");
       }},
      {"snowplot table",
       SNOWPLOT_PROGRAM,
       {"in.txt", "plot.svg"},
       [](const ScratchDir& dir, const std::string& g) { writeFile(dir / "in.txt", g); }},
      {"snowplot header",
       SNOWPLOT_PROGRAM,
       {"in.txt", "plot.svg"},
       [](const ScratchDir& dir, const std::string& g) {
         writeFile(dir / "in.txt", std::string(g).append("\n1 2 3\n"));
       }},
      {"snowplot value",
       SNOWPLOT_PROGRAM,
       {"in.txt", "plot.svg"},
       [](const ScratchDir& dir, const std::string& g) {
         std::string table(coltab::headerLine);
         table.append("\n");
         for (int n = 0; n < 66; ++n) table.append("1 ");
         table.append(g).append("\n");
         writeFile(dir / "in.txt", table);
       }},
      {"snowplot observations",
       SNOWPLOT_PROGRAM,
       {"table.txt", "plot.svg", "--observed", "in.txt"},
       [](const ScratchDir& dir, const std::string& g) {
         writeFile(dir / "in.txt", g);
         writeFile(dir / "table.txt", oneStepTable());
       }},
      {"snowplot observed value",
       SNOWPLOT_PROGRAM,
       {"table.txt", "plot.svg", "--observed", "in.txt"},
       [](const ScratchDir& dir, const std::string& g) {
         writeFile(dir / "in.txt", "2006 1 15 " + g + "\n");
         writeFile(dir / "table.txt", oneStepTable());
       }},
      {"snowweather option", SNOWWEATHER_PROGRAM, {"--format", "@", "-o", "plot.svg"}, nullptr},
  };
  const std::string inputs[] = {binaryBytes(3000, 2u), binaryToken(5000), std::string(100000, '7') + "x"};
  for (const ToolCase& c : cases) {
    for (const std::string& garbage : inputs) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(garbage.size()) + " bytes");
      ScratchDir dir;
      std::vector<std::string> args = c.args;
      if (c.write != nullptr) {
        c.write(dir, garbage);
      } else {
        for (std::string& arg : args)
          if (arg == "@") arg = garbage.substr(0, garbage.find('\0'));  // an argument ends at a NUL
      }
      writeFile(dir / "plot.svg", "an earlier picture\n");
      const ProgramResult result = runProgram(c.program, args, dir.path());
      EXPECT_NE(0, result.status);
      const std::string tool = fs::path(c.program).filename().string();
      // A usage error adds its hint line.
      const std::string message = result.err.substr(0, result.err.find('\n') + 1);
      expectPrintableMessage(message, tool);
      EXPECT_EQ("an earlier picture\n", readFile(dir / "plot.svg"));
    }
  }
}

TEST(BinaryInput, MetconvertQuotesTheFirstFortyBytesOfAValue) {
  ScratchDir dir;
  writeFile(dir / "in.txt", "2006 1 15 1 0 250 0 0 \x01\xfe" + std::string(60, 'k') + " 80 2 87000\n");
  const ProgramResult result = runProgram(METCONVERT_PROGRAM, {"in.txt", "forcing.dat"}, dir.path());
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("metconvert: in.txt: input line 1, column 9 (air temperature): '\\x01\\xfe" + std::string(38, 'k') +
                "...' is not a number\n",
            result.err);
  EXPECT_FALSE(fs::exists(dir / "forcing.dat"));
}

}  // namespace
}  // namespace pointsnow
