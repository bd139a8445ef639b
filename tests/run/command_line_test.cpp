// The command line: options before the control file name, "--", and usage errors.
#include "model/run/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run/input_error.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;

// Lets each test pass a braced list. The list holds only the arguments after the program's name:
// its first element is already read as an option or file name.
CommandLine parse(const std::vector<const char*>& args) { return parseCommandLine(args); }

TEST(ParseCommandLine, ControlFileAndOptions) {
  // No arguments at all is not an error: the action is still run, with no control file name set.
  CommandLine line = parse({});
  EXPECT_EQ(CommandLine::Action::run, line.action);
  EXPECT_FALSE(line.controlFile.has_value());
  EXPECT_FALSE(line.options.conserveMass);

  line = parse({"control.dat"});
  // value_or turns a missing name into an empty string, so the comparison fails with a message
  // instead of reading an empty optional.
  EXPECT_EQ("control.dat", line.controlFile.value_or(""));
  EXPECT_FALSE(line.options.conserveMass);

  line = parse({"--conserve-mass", "control.dat"});
  EXPECT_EQ("control.dat", line.controlFile.value_or(""));
  EXPECT_TRUE(line.options.conserveMass);

  line = parse({"--conserve-mass"});  // the name is then asked for
  EXPECT_FALSE(line.controlFile.has_value());
  EXPECT_TRUE(line.options.conserveMass);

  line = parse({"-"});  // a lone dash is a name
  EXPECT_EQ("-", line.controlFile.value_or(""));
}

// After "--" an argument is a name even if it starts with a dash, while options given before it
// still count.
TEST(ParseCommandLine, DoubleDashEndsTheOptions) {
  CommandLine line = parse({"--", "--conserve-mass"});
  EXPECT_EQ("--conserve-mass", line.controlFile.value_or(""));
  EXPECT_FALSE(line.options.conserveMass);
  line = parse({"--conserve-mass", "--", "-c.dat"});
  EXPECT_EQ("-c.dat", line.controlFile.value_or(""));
  EXPECT_TRUE(line.options.conserveMass);
}

TEST(ParseCommandLine, HelpAndVersion) {
  EXPECT_EQ(CommandLine::Action::help, parse({"--help"}).action);
  EXPECT_EQ(CommandLine::Action::help, parse({"-h"}).action);
  // --help settles the action at once: the unknown option after it raises no error, and the option
  // before it does no harm.
  EXPECT_EQ(CommandLine::Action::help, parse({"--conserve-mass", "--help", "--bogus"}).action);
  EXPECT_EQ(CommandLine::Action::version, parse({"--version"}).action);
  // Behind "--" this is a file name, so the action stays run.
  EXPECT_EQ(CommandLine::Action::run, parse({"--", "--help"}).action);
  EXPECT_EQ(std::string("pointsnow ") + POINTSNOW_VERSION, versionText());
}

// The whole message is compared, so a change of wording in the parser must be made here too.
TEST(ParseCommandLine, UsageErrors) {
  EXPECT_EQ("unknown option --fast (pointsnow --help shows the usage)", inputErrorOf([] { parse({"--fast"}); }));
  // The unknown option is reported even though a valid file name follows it.
  EXPECT_EQ("unknown option -c (pointsnow --help shows the usage)", inputErrorOf([] { parse({"-c", "x.dat"}); }));
  // A known option in the wrong place gets its own message, not the one for unknown options.
  EXPECT_EQ("the option --conserve-mass must come before the control file name (pointsnow --help shows the usage)",
            inputErrorOf([] {
              parse({"control.dat", "--conserve-mass"});
            }));
  // Both names appear in the message, in the order given.
  EXPECT_EQ("more than one control file name: a.dat and b.dat (pointsnow --help shows the usage)", inputErrorOf([] {
              parse({"a.dat", "b.dat"});
            }));
}

}  // namespace
}  // namespace pointsnow
