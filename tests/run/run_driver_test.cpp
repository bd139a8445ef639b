// The program's run of a deck asked to stop (as the signal handler of
// pointsnow asks it): the run ends after the step in progress, says where,
// and keeps what it wrote; a request before the first step ends it there.
#include "model/run/run_driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "pointsnow/state.hpp"
#include "tests/run/deck.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::Deck;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

struct Lines : ConsoleSink {
  void line(std::string_view text) override { all.emplace_back(text); }
  std::vector<std::string> all;
};

// The deck with the names of its files in `dir`, so that it runs from any working directory.
void writeDeck(const ScratchDir& dir, Deck deck) {
  const std::string at = dir.path().string() + "/";
  deck.control = at + "forcing.dat\n" + at + "out.dat\n" + at + "param.dat\n" + at + "site.dat\n" + at + "tf.dat\n1\n";
  deck.writeTo(dir);
}

TEST(RunDriver, AStopRequestedBeforeTheFirstStepEndsTheRunThere) {
  ScratchDir dir;
  writeDeck(dir, Deck());
  writeFile(dir / "out.dat", "an earlier output\n");
  const std::atomic<int> stop{SIGTERM};
  RunRequest request;
  request.controlFile = (dir / "control.dat").string();
  request.saveState = (dir / "state.txt").string();
  request.stop = &stop;
  Lines console;
  const RunOutcome outcome = runModel(request, &console);
  EXPECT_EQ(SIGTERM, outcome.stoppedBy);
  EXPECT_EQ(0, outcome.steps);
  EXPECT_EQ(0, outcome.lastRecordLine);
  EXPECT_EQ((std::vector<std::string>{" Run interrupted before the first step", " TOTAL MASS BALANCE ERROR = 0"}),
            console.all);
  EXPECT_EQ("an earlier output\n", readFile(dir / "out.dat"));  // no record was written
  // The state saved is the start: the header's date and initial state.
  const SavedState saved = readStateFile((dir / "state.txt").string());
  EXPECT_EQ(0, saved.steps);
  EXPECT_EQ(2006, saved.clock.year);
  EXPECT_EQ(15, saved.clock.day);
  EXPECT_EQ(-2000.0f, saved.state.Ub);
}

TEST(RunDriver, AContinuedRunStoppedBeforeItsFirstStepNamesTheSavedStep) {
  ScratchDir dir;
  writeDeck(dir, Deck());
  RunRequest first;
  first.controlFile = (dir / "control.dat").string();
  first.saveState = (dir / "state.txt").string();
  Lines quiet;
  ASSERT_EQ(0, runModel(first, &quiet).stoppedBy);

  // The continued run's forcing starts where the saved run ended.
  Deck continued;
  continued.header = "1 15 2006 3 1 -2000 0.2 0.5 0 -9999\n0 4 1\n";
  writeDeck(dir, continued);
  const std::atomic<int> stop{SIGINT};
  RunRequest second;
  second.controlFile = first.controlFile;
  second.startState = first.saveState;
  second.saveState = (dir / "again.txt").string();
  second.stop = &stop;
  Lines console;
  const RunOutcome outcome = runModel(second, &console);
  EXPECT_EQ(SIGINT, outcome.stoppedBy);
  EXPECT_EQ(3, outcome.steps);  // those of the saved run
  ASSERT_EQ(2u, console.all.size());
  EXPECT_EQ(" Run interrupted after the step ending 2006 1 15 3", console.all[0]);
  EXPECT_EQ(quiet.all.back(), console.all[1]);
  EXPECT_EQ(readFile(dir / "state.txt"), readFile(dir / "again.txt"));
}

TEST(RunDriver, WithoutAStopRequestTheRunGoesThroughEveryRecord) {
  ScratchDir dir;
  writeDeck(dir, Deck());
  const std::atomic<int> stop{0};
  RunRequest request;
  request.controlFile = (dir / "control.dat").string();
  request.stop = &stop;
  Lines console;
  const RunOutcome outcome = runModel(request, &console);
  EXPECT_EQ(0, outcome.stoppedBy);
  EXPECT_EQ(3, outcome.steps);
  EXPECT_EQ(5, outcome.lastRecordLine);  // the third record, after the two header lines
  EXPECT_EQ(9u, testing::lines(readFile(dir / "out.dat")).size());
}

}  // namespace
}  // namespace pointsnow
