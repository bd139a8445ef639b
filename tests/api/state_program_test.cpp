// Saving and continuing runs with the program: a run split anywhere gives the
// output file and console of the whole run; states of another run, damaged
// states and unwritable state files are refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run/deck.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// The scratch directory is handed over with the arguments, so the bare names in the tests, such as
// control.dat and state.txt, mean files in that directory.
ProgramResult pointsnow(const ScratchDir& dir, const std::vector<std::string>& args) {
  return testing::runProgram(POINTSNOW_PROGRAM, args, dir.path());
}

// Two days of hourly records, with snowfall, a thaw and wind, so that the
// histories and the refreezing front carry real values across the split.
std::vector<std::string> recordsOfTwoDays() {
  std::vector<std::string> records;
  for (int hour = 0; hour < 48; ++hour) {
    const int h = hour % 24;
    // Integer division makes the last term 0 on the first day and 3 on the second. Hour 15 gives
    // -6 + 7 + 0 = 1 and hour 39, the same time a day later, gives 4; at h = 18 the rise drops out
    // and the air is back at -6 or -3.
    const std::string Ta = std::to_string(-6 + (h > 8 && h < 18 ? (h - 8) : 0) + hour / 24 * 3);
    // This tests hour, not h, so precipitation falls in hours 5 to 9 of the first day only, while
    // the air is still below zero.
    const std::string P = hour > 4 && hour < 10 ? "0.002" : "0";
    const std::string Qsi = h > 7 && h < 17 ? std::to_string(200 + 40 * (h - 7)) : "0";
    // Each record ends in its own newline, so any slice of the list can be joined into a forcing
    // text without separators.
    records.push_back(Ta + " " + P + " 2.5 0.8 10.3 " + Qsi + " -150 2.9 850\n");
  }
  return records;
}

// The range is half open: from is included and to is not. Equal bounds give an empty text, which
// the splits at 0 and at 48 rely on.
std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t n = from; n < to; ++n) text += lines[n];
  return text;
}

TEST(StateProgram, ARunSplitAnywhereGivesTheWholeRun) {
  const std::vector<std::string> records = recordsOfTwoDays();
  for (const bool conserveMass : {false, true}) {
    // The same mode goes to the whole run and to both parts, because a state saved without
    // --conserve-mass is refused by a run with it.
    const std::vector<std::string> mode =
        conserveMass ? std::vector<std::string>{"--conserve-mass"} : std::vector<std::string>{};
    ScratchDir whole;
    testing::Deck deck;
    deck.records = joined(records, 0, records.size());
    deck.writeTo(whole);
    // Options go in first and the control file name last; the program refuses an option that
    // follows the control file name.
    std::vector<std::string> args = mode;
    args.push_back("control.dat");
    const ProgramResult all = pointsnow(whole, args);
    ASSERT_EQ(0, all.status) << all.err;
    const std::string wholeOutput = readFile(whole / "out.dat");

    // The splits at 0 and 48 leave one part without records, so the state must pass through a run
    // of no steps. 23 and 24 lie on either side of midnight, and 31 falls within the second day,
    // after the snowfall and the first thaw.
    for (const std::size_t k :
         {std::size_t{0}, std::size_t{1}, std::size_t{23}, std::size_t{24}, std::size_t{31}, records.size()}) {
      ScratchDir first;
      ScratchDir second;
      deck.records = joined(records, 0, k);
      deck.writeTo(first);
      deck.records = joined(records, k, records.size());
      testing::Deck rest = deck;  // its forcing starts where the first part ended, k hours on
      // The start date moves on with the split: k = 31 gives day 16, hour 7, and k = 48 gives day
      // 17, hour 0. Only the copy gets this header, so deck keeps the original start for the first
      // part of the next split.
      rest.header =
          "1 " + std::to_string(15 + k / 24) + " 2006 " + std::to_string(k % 24) + " 1 -2000 0.2 0.5 0 -9999\n0 4 1\n";
      rest.writeTo(second);
      std::vector<std::string> save = mode;
      save.insert(save.end(), {"--save-state", (first / "state.txt").string(), "control.dat"});
      std::vector<std::string> start = mode;
      // The second run works in another directory, so it is given the path of the state file
      // inside the first one.
      start.insert(start.end(), {"--start-state", (first / "state.txt").string(), "control.dat"});
      // The order matters: this run writes the state file that the next one starts from.
      const ProgramResult a = pointsnow(first, save);
      const ProgramResult b = pointsnow(second, start);
      ASSERT_EQ(0, a.status) << a.err;
      ASSERT_EQ(0, b.status) << b.err;
      // The two outputs are compared as plain joined text, so a record repeated or lost at the
      // split, or a single different digit, fails the test.
      EXPECT_EQ(wholeOutput, readFile(first / "out.dat") + readFile(second / "out.dat")) << k;
      // The whole run's console, with the first part's final line in between.
      const std::vector<std::string> firstLines = testing::lines(a.out);
      // The lines below call back(), which needs at least one line; an EXPECT here would let the
      // test go on into an empty vector.
      ASSERT_FALSE(firstLines.empty());
      EXPECT_EQ(0u, firstLines.back().rfind(" TOTAL MASS BALANCE ERROR =", 0));
      // The extra 1 takes off the newline that ends the first part's final line. The second part's
      // console then has to supply everything from the split on, including the balance line of the
      // whole run.
      EXPECT_EQ(all.out, a.out.substr(0, a.out.size() - firstLines.back().size() - 1) + b.out) << k;
    }
  }
}

// A deck that writes its state, and a second deck to continue it with.
struct Continuation {
  ScratchDir first;
  ScratchDir second;
  testing::Deck deck;
  // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
  // constructor. The text put in out.dat is a marker: a refused run that opened or emptied its
  // output file would destroy it.
  Continuation() {
    deck.writeTo(first);
    const ProgramResult saved =
        testing::runProgram(POINTSNOW_PROGRAM, {"--save-state", "state.txt", "control.dat"}, first.path());
    EXPECT_EQ(0, saved.status) << saved.err;
    fs::copy_file(first / "state.txt", second / "state.txt");
    writeFile(second / "out.dat", "earlier output\n");
  }
  // The deck is written anew on each call, so a test changes run.deck or the state file first and
  // then resumes. The extra options go before the control file name, as the program demands.
  ProgramResult resume(const std::vector<std::string>& extra = {}) {
    deck.writeTo(second);
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--start-state", "state.txt", "control.dat"});
    return testing::runProgram(POINTSNOW_PROGRAM, args, second.path());
  }
};

TEST(StateProgram, AStateOfAnotherRunIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* header;
    std::vector<std::string> options;
    const char* message;
  };
  // Each case departs from the saved run in one setting: the fifth number of the first header
  // line, the second or third number of the second line, or an option. The number after state.txt
  // is the line of the state that holds the differing value.
  const Case cases[] = {
      {"1 15 2006 0 2 -2000 0.2 0.5 0 -9999\n0 4 1\n",
       {},
       "pointsnow: state.txt:2: dt = 1 hr of the saved state differs from dt = 2 hr of forcing.dat: a run continues "
       "with its own time step\n"},
      {"1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 2 1\n",
       {},
       "pointsnow: state.txt:3: conductionMethod = 4 of the saved state differs from conductionMethod = 2 of "
       "forcing.dat: a run continues with its own options\n"},
      {"1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 3\n",
       {},
       "pointsnow: state.txt:4: groundHeatOption = 1 of the saved state differs from groundHeatOption = 3 of "
       "forcing.dat: a run continues with its own options\n"},
      {"1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n",
       {"--conserve-mass"},
       "pointsnow: state.txt:6: the saved state is of a run without --conserve-mass, this run is with it: a run "
       "continues with its own options\n"},
  };
  for (const Case& c : cases) {
    // A fresh pair of directories for each case keeps a changed header or a lost marker from
    // reaching the next one.
    Continuation run;
    run.deck.header = c.header;
    const ProgramResult result = run.resume(c.options);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(c.message, result.err);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("earlier output\n", readFile(run.second / "out.dat"));
  }
}

TEST(StateProgram, ADamagedStateIsRefusedAndNothingIsWritten) {
  Continuation run;
  std::string text = readFile(run.second / "state.txt");
  // The leading newline ties the match to a line that starts with SWE, not to a longer name that
  // ends in it. Old and new text are both five characters, so only the separator is damaged and
  // the line numbers stay as they were.
  text.replace(text.find("\nSWE "), 5, "\nSWE_");
  writeFile(run.second / "state.txt", text);
  const ProgramResult result = run.resume();
  EXPECT_EQ(2, result.status);
  // Only the start of the message is compared, since what follows quotes the saved value, which
  // depends on the model's results.
  EXPECT_EQ(0u,
            result.err.rfind("pointsnow: state.txt:13: expected the value SWE (\"SWE <value> m\"), found \"SWE_", 0))
      << result.err;
  EXPECT_EQ("earlier output\n", readFile(run.second / "out.dat"));

  writeFile(run.second / "state.txt", "# pointsnow state 1\ndt 1 hr\n");
  EXPECT_EQ("pointsnow: state.txt:3: the state ends before the value conductionMethod\n", run.resume().err);
  fs::remove(run.second / "state.txt");
  EXPECT_EQ("pointsnow: cannot open the state file \"state.txt\": No such file or directory\n", run.resume().err);
  EXPECT_EQ("earlier output\n", readFile(run.second / "out.dat"));
}

TEST(StateProgram, AStateFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
  ScratchDir dir;
  testing::Deck().writeTo(dir);
  // The directory "missing" is never created, so the state file cannot be opened. Status 3 sets
  // this apart from the 2 of refused input, and the absent out.dat shows that the check comes
  // before the output is opened.
  const ProgramResult result = pointsnow(dir, {"--save-state", "missing/state.txt", "control.dat"});
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot write the state file \"missing/state.txt\": No such file or directory\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

TEST(StateProgram, ARunThatDoesNotEndWellSavesNoState) {
  ScratchDir dir;
  testing::Deck deck;
  // The unreadable item stands in a record added after the deck's own, so the records before it
  // are good.
  deck.records += "-6.3 0 2.0 n/a 10.3 0 -217.4 3.0 823.7\n";
  deck.writeTo(dir);
  const ProgramResult bad = pointsnow(dir, {"--save-state", "state.txt", "control.dat"});
  EXPECT_EQ(2, bad.status);
  EXPECT_FALSE(fs::exists(dir / "state.txt"));

  // Starting from a new deck drops the bad record, so the next failure comes from the model and
  // not from the input; its status is 1 instead of 2.
  deck = testing::Deck();
  deck.param.replace(deck.param.find(" 450 "), 5, " 900 ");  // snow close to ice: the model stops
  deck.header = "1 15 2006 0 1 20000 0.2 0.5 0 -9999\n0 4 1\n";
  deck.writeTo(dir);
  const ProgramResult stopped = pointsnow(dir, {"--save-state", "state.txt", "control.dat"});
  EXPECT_EQ(1, stopped.status) << stopped.out << stopped.err;
  EXPECT_FALSE(fs::exists(dir / "state.txt"));
}

TEST(StateProgram, UsageErrors) {
  ScratchDir dir;
  testing::Deck().writeTo(dir);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The cases are an option with nothing after it, an option with an empty name, and an option
  // placed after the control file name. They share one directory, so an output file left by any of
  // them would also fail the later ones.
  const Case cases[] = {
      {{"--save-state"},
       "pointsnow: the option --save-state needs a state file name (pointsnow --help shows the usage)\n"},
      {{"--start-state", ""},
       "pointsnow: the option --start-state needs a state file name (pointsnow --help shows the usage)\n"},
      {{"control.dat", "--save-state", "s.txt"},
       "pointsnow: the option --save-state must come before the control file name (pointsnow --help shows the "
       "usage)\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = pointsnow(dir, c.args);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(c.message, result.err);
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
  }
}

}  // namespace
}  // namespace pointsnow
