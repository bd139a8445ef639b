// No program writes over one of its own inputs: every input file named as an
// output, by its name, by ./name, by a symbolic link and by a hard link, is
// refused before anything is written, with a message that names both roles
// and the path, and every file in the folder keeps its bytes. Two outputs
// named as one file are refused the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// Every file of a folder and its bytes.
std::map<std::string, std::string> folderContent(const ScratchDir& dir) {
  // Keyed by file name, so two snapshots compare equal whatever order the directory is read in; a
  // file added, removed or changed between them makes them differ.
  std::map<std::string, std::string> content;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // A symbolic link is recorded by the target it names, because reading it would follow it: a
    // link replaced by a regular file then shows as a change even if the bytes agree. A hard link
    // cannot be told from a plain file and is recorded by its bytes.
    content[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : readFile(entry.path());
  }
  return content;
}

// Each spelling defeats a simpler comparison: ./name differs as text, a symbolic link has to be
// followed, and a hard link shares no path with the input, only the file itself.
enum class Spelling { name, dotSlash, symbolicLink, hardLink };
constexpr Spelling spellings[] = {Spelling::name, Spelling::dotSlash, Spelling::symbolicLink, Spelling::hardLink};

const char* spellingName(Spelling spelling) {
  switch (spelling) {
    case Spelling::name:
      return "name";
    case Spelling::dotSlash:
      return "./name";
    case Spelling::symbolicLink:
      return "symbolic link";
    case Spelling::hardLink:
      return "hard link";
  }
  return "";
}

// The name by which an output names `input`: the link is made in `dir`.
std::string spelled(const ScratchDir& dir, const std::string& input, Spelling spelling) {
  switch (spelling) {
    case Spelling::name:
      return input;
    case Spelling::dotSlash:
      return "./" + input;
    case Spelling::symbolicLink:
      // The target is relative and is resolved from the folder of the link, so the bare input name
      // is enough. Creating a link that already exists throws, so each spelling needs a fresh
      // folder.
      fs::create_symlink(input, dir / "link");
      return "link";
    case Spelling::hardLink:
      // Unlike the symbolic link's target, both paths are resolved from the test's own working
      // directory and need the folder in front. The input must already exist.
      fs::create_hard_link(dir / input, dir / "hard");
      return "hard";
  }
  return input;
}

// "<output role> "<name>" is <input role>[ "<input>"]: refusing to overwrite an input"
std::string refusal(const std::string& outputRole, const std::string& name, const std::string& inputRole,
                    const std::string& input) {
  // The input is quoted only where the output is spelled differently. For site.dat, the name
  // "link" gives: the output file "link" is the site file "site.dat"; the name "site.dat" gives:
  // the output file "site.dat" is the site file.
  return outputRole + " \"" + name + "\" is " + inputRole + (name == input ? "" : " \"" + input + "\"") +
         ": refusing to overwrite an input";
}

struct PointsnowInput {
  const char* file;
  const char* role;
};
// The roles are the exact words of the expected messages, so a rewording in the program has to be
// made here too.
constexpr PointsnowInput pointsnowInputs[] = {
    {"control.dat", "the control file"},        {"forcing.dat", "the forcing file"},
    {"param.dat", "the parameter file"},        {"site.dat", "the site file"},
    {"tf.dat", "the transmission-factor file"}, {"state.txt", "the --start-state file"},
};

// A deck and a saved state of it to start from, so that every input exists.
void writeDeckWithState(const ScratchDir& dir, const Deck& deck) {
  // The deck has to be written first, with a control file that can run: the state comes from a
  // real run of it. The function returns void because ASSERT_EQ requires that.
  deck.writeTo(dir);
  const ProgramResult saved = runProgram(POINTSNOW_PROGRAM, {"--save-state", "state.txt", "control.dat"}, dir.path());
  ASSERT_EQ(0, saved.status) << saved.err;
  // The run that saved the state also wrote its output; without it the folder holds inputs only,
  // and an output file created by the refused run would show up in the comparison.
  fs::remove(dir / "out.dat");
}

TEST(SameFile, PointsnowRefusesEveryInputAsItsOutputFile) {
  for (const PointsnowInput& input : pointsnowInputs) {
    for (const Spelling spelling : spellings) {
      SCOPED_TRACE(std::string(input.file) + " by its " + spellingName(spelling));
      ScratchDir dir;
      Deck deck;
      writeDeckWithState(dir, deck);
      const std::string output = spelled(dir, input.file, spelling);
      // The control file is replaced only now, since saving the state needed one that runs. For
      // site.dat by symbolic link its second line becomes "link". The snapshot comes after this
      // write, so that the test's own change is not counted.
      deck.control = "forcing.dat\n" + output + "\nparam.dat\nsite.dat\ntf.dat\n1\n";
      writeFile(dir / "control.dat", deck.control);
      const auto before = folderContent(dir);
      const ProgramResult result =
          runProgram(POINTSNOW_PROGRAM, {"--start-state", "state.txt", "control.dat"}, dir.path());
      EXPECT_EQ(2, result.status);
      EXPECT_EQ("pointsnow: " + refusal("the output file", output, input.role, input.file) + "\n", result.err);
      EXPECT_EQ("", result.out);
      EXPECT_TRUE(before == folderContent(dir)) << "a file changed";
    }
  }
}

TEST(SameFile, PointsnowRefusesEveryInputAsItsSaveStateFile) {
  for (const PointsnowInput& input : pointsnowInputs) {
    for (const Spelling spelling : spellings) {
      SCOPED_TRACE(std::string(input.file) + " by its " + spellingName(spelling));
      ScratchDir dir;
      writeDeckWithState(dir, Deck());
      // The output file is no party to this conflict, but its earlier content must survive: a
      // program that opened it for writing before checking the state file would fail the folder
      // comparison.
      writeFile(dir / "out.dat", "the output of an earlier run\n");
      const std::string state = spelled(dir, input.file, spelling);
      const auto before = folderContent(dir);
      const ProgramResult result = runProgram(
          POINTSNOW_PROGRAM, {"--start-state", "state.txt", "--save-state", state, "control.dat"}, dir.path());
      EXPECT_EQ(2, result.status);
      EXPECT_EQ("pointsnow: " + refusal("the --save-state file", state, input.role, input.file) + "\n", result.err);
      EXPECT_TRUE(before == folderContent(dir)) << "a file changed";
    }
  }
}

TEST(SameFile, PointsnowRefusesOneFileForTheOutputAndTheState) {
  // Without the file there is nothing on disk to compare, so out.dat and ./out.dat have to be
  // recognised as one from their paths; with it, the earlier bytes must also survive.
  for (const bool exists : {false, true}) {
    ScratchDir dir;
    Deck().writeTo(dir);
    if (exists) writeFile(dir / "out.dat", "the output of an earlier run\n");
    const auto before = folderContent(dir);
    const ProgramResult result =
        runProgram(POINTSNOW_PROGRAM, {"--save-state", "./out.dat", "control.dat"}, dir.path());
    EXPECT_EQ(2, result.status) << exists;
    EXPECT_EQ(
        "pointsnow: the --save-state file \"./out.dat\" is the output file \"out.dat\": refusing to write two outputs "
        "to one file\n",
        result.err);
    EXPECT_TRUE(before == folderContent(dir)) << "a file changed";
  }
}

// An output that is a device is not an input destroyed: /dev/null as both
// the output file and the state file still runs.
TEST(SameFile, ADeviceAsEveryOutputIsNoConflict) {
  if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
  ScratchDir dir;
  Deck deck;
  deck.control = "forcing.dat\n/dev/null\nparam.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  const ProgramResult result = runProgram(POINTSNOW_PROGRAM, {"--save-state", "/dev/null", "control.dat"}, dir.path());
  EXPECT_EQ(0, result.status) << result.err;
}

// The tools: status 1, as for any input they cannot use.
struct ToolCase {
  // Labels the trace; in the test of two outputs it is also the expected start of the message, so
  // there it must be the program's own name.
  const char* name;
  const char* program;
  std::vector<std::string> args;  // "@" stands for the spelled name of the input
  const char* input;              // the file the tool reads (empty: none)
  const char* message;            // after "<tool>: "; "@" the spelled name, "#" the input's name where it differs
};

const std::string met12Text =
    "2006 1 15 1 0 250 0 0 268.15 80 2 87000\n"
    "2006 1 15 2 0 250 0.0001 0 268.05 81 2 87000\n";

// All three are written for every case; those a tool does not read still count in the folder
// comparison.
void writeToolInputs(const ScratchDir& dir) {
  writeFile(dir / "met.txt", met12Text);
  writeFile(dir / "obs.txt", "# observed snow water equivalent\n2006 1 15 0.05\n");
  writeFile(dir / "table.txt", "a table\n");
}

std::string filled(std::string text, const std::string& name, const std::string& input) {
  // Only the first "@" and the first "#" are replaced, so a message can hold one of each. With the
  // name "link" for met.txt, "#" becomes a space and "met.txt" in quotes; with the name met.txt
  // itself it vanishes.
  if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, name);
  if (const auto at = text.find('#'); at != std::string::npos)
    text.replace(at, 1, name == input ? std::string() : " \"" + input + "\"");
  return text;
}

TEST(SameFile, TheToolsRefuseAnInputAsAnOutput) {
  // Where a case names a second file, that file is blameless: forcing.dat must not be created
  // although only the transmission file conflicts, and table.txt is a proper input beside the
  // conflicting obs.txt.
  const ToolCase cases[] = {
      {"metconvert output",
       METCONVERT_PROGRAM,
       {"met.txt", "@"},
       "met.txt",
       "the output file \"@\" is the input file#: refusing to overwrite an input"},
      {"metconvert transmission file",
       METCONVERT_PROGRAM,
       {"met.txt", "forcing.dat", "--transmission-file", "@"},
       "met.txt",
       "the --transmission-file file \"@\" is the input file#: refusing to overwrite an input"},
      {"snowplot picture",
       SNOWPLOT_PROGRAM,
       {"table.txt", "@"},
       "table.txt",
       "the output file \"@\" is the table file#: refusing to overwrite an input"},
      {"snowplot observations",
       SNOWPLOT_PROGRAM,
       {"table.txt", "@", "--observed", "obs.txt"},
       "obs.txt",
       "the output file \"@\" is the --observed file#: refusing to overwrite an input"},
  };
  for (const ToolCase& c : cases) {
    for (const Spelling spelling : spellings) {
      SCOPED_TRACE(std::string(c.name) + " by its " + spellingName(spelling));
      ScratchDir dir;
      writeToolInputs(dir);
      const std::string name = spelled(dir, c.input, spelling);
      std::vector<std::string> args;
      // Only an argument that is "@" as a whole is replaced; options and other file names pass
      // unchanged.
      for (const std::string& arg : c.args) args.push_back(arg == "@" ? name : arg);
      const auto before = folderContent(dir);
      const ProgramResult result = runProgram(c.program, args, dir.path());
      EXPECT_EQ(1, result.status);
      const std::string tool = fs::path(c.program).filename().string();
      EXPECT_EQ(tool + ": " + filled(c.message, name, c.input) + "\n", result.err);
      EXPECT_EQ("", result.out);
      EXPECT_TRUE(before == folderContent(dir)) << "a file changed";
    }
  }
}

TEST(SameFile, TheToolsRefuseTwoOutputsInOneFile) {
  // No argument holds "@", so the input and message fields stay empty, and the expected text, the
  // same for both tools, is built below.
  const ToolCase cases[] = {
      {"snowweather", SNOWWEATHER_PROGRAM, {"-o", "forcing.dat", "--transmission-file", "./forcing.dat"}, "", ""},
      {"metconvert", METCONVERT_PROGRAM, {"met.txt", "forcing.dat", "--transmission-file", "./forcing.dat"}, "", ""},
  };
  for (const ToolCase& c : cases) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (exists ? ", the file exists" : ", a new file"));
      ScratchDir dir;
      writeToolInputs(dir);
      if (exists) writeFile(dir / "forcing.dat", "an earlier forcing file\n");
      const auto before = folderContent(dir);
      const ProgramResult result = runProgram(c.program, c.args, dir.path());
      EXPECT_EQ(1, result.status);
      EXPECT_EQ(std::string(c.name) +
                    ": the --transmission-file file \"./forcing.dat\" is the output file \"forcing.dat\": refusing "
                    "to write two outputs to one file\n",
                result.err);
      EXPECT_TRUE(before == folderContent(dir)) << "a file changed";
    }
  }
}

// Standard input counts as the file it comes from.
TEST(SameFile, MetconvertRefusesTheFileItsStandardInputComesFrom) {
  if (!fs::exists("/bin/sh")) GTEST_SKIP() << "no /bin/sh";
  ScratchDir dir;
  writeToolInputs(dir);
  const auto before = folderContent(dir);
  // The redirection needs a shell; exec then puts metconvert in the shell's place, so the status
  // and the error text are its own. The input argument is "-", so only the open standard input can
  // reveal that it is met.txt.
  const ProgramResult result =
      runProgram("/bin/sh", {"-c", std::string("exec '") + METCONVERT_PROGRAM + "' - met.txt < met.txt"}, dir.path());
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("metconvert: the output file \"met.txt\" is the input file: refusing to overwrite an input\n", result.err);
  EXPECT_TRUE(before == folderContent(dir)) << "a file changed";
}

}  // namespace
}  // namespace pointsnow
