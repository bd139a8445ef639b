// The run object as a library caller uses it: the bits of the program on every
// recorded deck, runs on several threads at once, the continuation from a
// saved state at every split point, and what it refuses.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pointsnow/run.hpp"
#include "pointsnow/session.hpp"
#include "pointsnow/state.hpp"
#include "tests/api/api_support.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/deck_comparison.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::Collected;
using testing::DeckCase;
using testing::inputErrorOf;
using testing::loadDeck;
using testing::LoadedDeck;

fs::path dataDir() { return fs::path(POINTSNOW_TEST_DATA); }

// The records and console lines of a whole run of a loaded deck.
Collected runWhole(const LoadedDeck& loaded) {
  // One Collected serves as both sinks, so its address is passed twice below. It is declared
  // before the run and therefore outlives it.
  Collected out;
  pointsnow::Run run(loaded.deck.inputs, {&out, &out});
  run.steps(loaded.forcing.records);
  // The run's closing console line, the total mass balance error, comes with finish(); without it
  // the lines would not match the program's.
  run.finish();
  return out;
}

// Adds nothing to the fixture: it only gives the suite its name and the type of its parameter.
class RunObjectOnRecordedDecks : public ::testing::TestWithParam<DeckCase> {};

// Runs the same deck twice, once in this process and once through the program, and compares the
// texts of both. The program's exit status is asserted first, since the output of a failed run
// would only add misleading differences.
TEST_P(RunObjectOnRecordedDecks, GivesTheOutputFileAndConsoleOfTheProgram) {
  const DeckCase& c = GetParam();
  const Collected out = runWhole(loadDeck(c.folder, c.conserveMass));
  const testing::RunOutcome program = testing::runDeck(POINTSNOW_PROGRAM, c.folder, c.conserveMass);
  ASSERT_EQ(0, program.status) << program.errors;
  EXPECT_EQ(program.output, testing::outputText(out.records));
  EXPECT_EQ(program.console, testing::consoleText(out.lines));
}

// The cases are found by the folder scan, so a deck folder added to the test data is run here
// without a change to this file.
INSTANTIATE_TEST_SUITE_P(Decks, RunObjectOnRecordedDecks, ::testing::ValuesIn(testing::recordedDecks()),
                         [](const auto& param) { return testing::caseName(param.param); });

// Runs share nothing: the same decks on many threads at once give, record for
// record and line for line, what each gives alone.
TEST(RunObjectThreads, RunsOnManyThreadsGiveTheBitsEachGivesAlone) {
  // The conifer forest is listed in both mass modes, so runs that differ only in that option also
  // take place side by side.
  const std::vector<LoadedDeck> decks{
      loadDeck(dataDir() / "golden" / "example_conifer_forest", false),
      loadDeck(dataDir() / "golden" / "example_conifer_forest", true),
      loadDeck(dataDir() / "golden" / "open_rad3_cond0_dt6", false),  // wide-bracket notices on the console
      loadDeck(dataDir() / "reference" / "forest_daily_loaded", false),
  };
  // The reference results are made one after another before any thread starts.
  std::vector<Collected> alone;
  for (const LoadedDeck& deck : decks) alone.push_back(runWhole(deck));

  // Twice the number of decks: threads 0 and 4 both run deck 0, threads 1 and 5 deck 1, and so on,
  // so equal runs overlap as well as different ones.
  constexpr int threadCount = 8;
  // Sized before the threads start, so that each thread assigns to an element of its own and the
  // vector never reallocates under them.
  std::vector<Collected> together(threadCount);
  {
    // The threads join when this vector is destroyed at the end of the block; only after that may
    // the results be read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      // The index is captured by value because the loop goes on changing t while the thread runs.
      // The decks are captured by reference and only read.
      threads.emplace_back([&, t] { together[static_cast<std::size_t>(t)] = runWhole(decks[t % decks.size()]); });
    }
  }
  for (int t = 0; t < threadCount; ++t) {
    const Collected& expected = alone[t % decks.size()];
    EXPECT_TRUE(testing::sameRecords(expected.records, together[static_cast<std::size_t>(t)].records)) << t;
    EXPECT_EQ(expected.lines, together[static_cast<std::size_t>(t)].lines) << t;
  }
}

// Runs the deck's records [0, k), saves, and continues over [k, n) from the
// state read back from its text.
struct SplitRun {
  Collected first;
  Collected second;
};
// Works for k from 0 to the number of records, both included: at either end one of the two runs
// takes an empty span and still has to start, finish and, for the first, save.
SplitRun splitAt(const LoadedDeck& loaded, std::size_t k) {
  SplitRun split;
  const std::span<const ForcingRecord> records(loaded.forcing.records);
  std::string text;
  {
    // The first run lives only in this block. Nothing but the text of its state is carried to the
    // second run, so a value left out of the text would show up as a difference.
    pointsnow::Run run(loaded.deck.inputs, {&split.first, &split.first});
    run.steps(records.first(k));
    run.finish();
    text = stateText(run.save());
  }
  // The second part's forcing starts where the first part ended.
  const SavedState saved = parseState(text, "state.txt");
  // A copy, because the start is changed for the second run while the loaded deck is used again
  // for other split points.
  RunInputs second = loaded.deck.inputs;
  second.header.start = saved.clock;
  pointsnow::Run run(second, saved, {&split.second, &split.second});
  run.steps(records.subspan(k));
  run.finish();
  return split;
}

// Joins the two parts and compares them with the whole run, records by their bits and console
// lines as text. The failed assertion on an empty console returns from this function only; the
// calling test goes on with its next split point.
void expectSameAsWhole(const Collected& whole, const SplitRun& split, std::size_t k) {
  std::vector<OutputRecord> joined = split.first.records;
  joined.insert(joined.end(), split.second.records.begin(), split.second.records.end());
  EXPECT_TRUE(testing::sameRecords(whole.records, joined)) << "split after record " << k;
  // The console of the whole run, with the first part's final line in between.
  ASSERT_FALSE(split.first.lines.empty());
  // rfind with position 0 looks only at the start of the line, so the result 0 means that the line
  // begins with this text.
  EXPECT_EQ(0u, split.first.lines.back().rfind(" TOTAL MASS BALANCE ERROR =", 0));
  // Drops the first part's final line, which the whole run prints only once, at its own end. The
  // range is valid because the list was just found not to be empty.
  std::vector<std::string> lines(split.first.lines.begin(), split.first.lines.end() - 1);
  lines.insert(lines.end(), split.second.lines.begin(), split.second.lines.end());
  EXPECT_EQ(whole.lines, lines) << "split after record " << k;
}

// Split points: every one of the first day and a half (the 24-hour histories
// fill up), then every 13th, and the last ones.
std::vector<std::size_t> splitPoints(std::size_t n) {
  std::vector<std::size_t> points;
  for (std::size_t k = 0; k <= n; ++k) {
    // For n = 100 this gives 0 to 36, then 39, 52, 65, 78 and 91, then 98, 99 and 100. The last
    // test adds to k instead of subtracting from n, since n - 2 would wrap around for n below 2.
    if (k <= 36 || k % 13 == 0 || k + 2 >= n) points.push_back(k);
  }
  return points;
}

TEST(RunObjectSavedState, ContinuesBitForBitAtSplitPointsThroughTheSeason) {
  // Decks with daily and 6-hour steps, ground heat from the records and from
  // the deep soil, net radiation (Qsi and Qli carried), a loaded canopy.
  for (const char* folder : {"reference/forest_daily_loaded", "reference/open_dt6_rad3_ground2",
                             "reference/slope_south_ground3_cond1", "golden/forest_rad3_cond4_ground3_dt1"}) {
    for (const bool conserveMass : {false, true}) {
      const LoadedDeck loaded = loadDeck(dataDir() / folder, conserveMass);
      // The whole run is made once for each deck and mode, and each split is compared with it.
      const Collected whole = runWhole(loaded);
      const std::size_t n = loaded.forcing.records.size();
      for (const std::size_t k : splitPoints(n)) expectSameAsWhole(whole, splitAt(loaded, k), k);
    }
  }
}

TEST(RunObjectSavedState, ContinuesASeasonBitForBitAtRandomSplitPoints) {
  for (const char* folder : {"example_conifer_forest", "example_alpine_meadow"}) {
    const LoadedDeck loaded = loadDeck(dataDir() / "golden" / folder, false);
    const Collected whole = runWhole(loaded);
    // The seed is fixed, so a failing split point comes up again when the test is repeated with
    // the same standard library.
    std::mt19937 random(20261222);
    // From 1 to n - 1, both included, so that each of the two parts has at least one record.
    std::uniform_int_distribution<std::size_t> split(1, loaded.forcing.records.size() - 1);
    for (int n = 0; n < 4; ++n) {
      const std::size_t k = split(random);
      expectSameAsWhole(whole, splitAt(loaded, k), k);
    }
  }
}

TEST(RunObjectSavedState, AStateOfAnotherRunIsRefusedNamingTheValue) {
  const LoadedDeck loaded = loadDeck(dataDir() / "reference" / "open_hourly_rad1", false);
  // Saved before any step was taken; such a state already has histories of full length, as the
  // check of the shortened history below relies on.
  const SavedState saved = pointsnow::Run(loaded.deck.inputs, {nullptr, nullptr}).save();
  struct Case {
    const char* change;
    void (*apply)(RunInputs&);
    const char* message;
  };
  // Each case changes one value, so the message can be tied to it. The texts are the starts of the
  // messages; those ending in "of " leave open the name of the file that follows.
  const Case cases[] = {
      {"dt", [](RunInputs& in) { in.header.dt = 2.0f; },
       "state.txt:2: dt = 1 hr of the saved state differs from dt = 2 hr of "},
      {"conduction", [](RunInputs& in) { in.header.conductionMethod = 2; },
       "state.txt:3: conductionMethod = 4 of the saved state differs from conductionMethod = 2 of "},
      {"ground heat", [](RunInputs& in) { in.header.groundHeatOption = 3; },
       "state.txt:4: groundHeatOption = 1 of the saved state differs from groundHeatOption = 3 of "},
      {"radiation", [](RunInputs& in) { in.radiationOption = 0; },
       "state.txt:5: radiationOption = 1 of the saved state differs from radiationOption = 0 of the control file"},
      {"mass option", [](RunInputs& in) { in.options.conserveMass = true; },
       "state.txt:6: the saved state is of a run without --conserve-mass, this run is with it"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that the changes do not add up and an earlier one cannot
    // cause the refusal.
    RunInputs inputs = loaded.deck.inputs;
    c.apply(inputs);
    const std::string message = inputErrorOf([&] { checkStateFits(saved, inputs, "state.txt"); });
    EXPECT_EQ(0u, message.rfind(c.message, 0)) << c.change << ": " << message;
    // The run object refuses the same, without a line.
    EXPECT_NE("", inputErrorOf([&] { pointsnow::Run(inputs, saved, {nullptr, nullptr}); })) << c.change;
  }
  SavedState shortHistory = saved;
  // With dt = 1 hr a day has 24 / 1 = 24 entries; removing one from this history leaves the 23
  // that the message names.
  shortHistory.TsHistory.pop_back();
  EXPECT_NE(std::string::npos, inputErrorOf([&] {
                                 checkStateFits(shortHistory, loaded.deck.inputs, "state.txt");
                               }).find("the saved histories hold 23 entries, a day of dt = 1 hr holds 24"));
}

// Values a caller builds in memory are checked as the readers check files.
TEST(RunObjectInputs, WhatTheModelCannotWorkWithIsRefusedNamingTheValue) {
  const LoadedDeck loaded = loadDeck(dataDir() / "reference" / "open_hourly_rad1", false);
  struct Case {
    void (*apply)(RunInputs&);
    const char* message;
  };
  // Several cases rest on values of the loaded deck: a rain threshold of -2 is refused because the
  // deck's snow threshold is -1, and a leaf area index of 2 because its canopy height is 0.
  const Case cases[] = {
      {[](RunInputs& in) { in.header.start.month = 13; },
       "forcing.dat: the month 13 is not a month of the year (1 to 12)"},
      {[](RunInputs& in) { in.header.start.day = 0; }, "forcing.dat: the day 0 is not supported"},
      {[](RunInputs& in) { in.header.start.hour = 24.0f; }, "forcing.dat: the hour 24 is not an hour of the day"},
      {[](RunInputs& in) { in.header.dt = 0.0f; }, "forcing.dat: the time step 0 hours is not supported"},
      {[](RunInputs& in) { in.header.dt = 1.0e-9f; }, "forcing.dat: the time step is too short"},
      {[](RunInputs& in) { in.geometry.slope = -90.0f; }, "site.dat: slope = -90 degrees is not supported"},
      {[](RunInputs& in) { in.params.rainThreshold = -2.0f; },
       "param.dat: rainThreshold (item 1) = -2 must exceed snowThreshold (item 2) = -1"},
      {[](RunInputs& in) { in.params.snowDensity = 0.0f; },
       "param.dat: snowDensity (item 7) = 0 is not possible: expected above 0 and below 917 kg/m3"},
      {[](RunInputs& in) { in.site.leafAreaIndex = 2.0f; },
       "site.dat: canopyHeight (item 6) = 0 is not supported with leafAreaIndex (item 7) = 2"},
  };
  for (const Case& c : cases) {
    RunInputs inputs = loaded.deck.inputs;
    c.apply(inputs);
    // Refused in the constructor, before any record is given. The run needs no sinks for that, so
    // both are null.
    const std::string message = inputErrorOf([&] { pointsnow::Run(inputs, {nullptr, nullptr}); });
    EXPECT_NE(std::string::npos, message.find(c.message)) << message;
  }
}

TEST(RunObjectRecords, ARefusedRecordLeavesTheRunAsItWas) {
  const LoadedDeck loaded = loadDeck(dataDir() / "reference" / "open_hourly_rad1", false);
  const std::vector<ForcingRecord>& records = loaded.forcing.records;
  Collected plain;
  Collected refused;
  // Two runs of the same inputs: one takes the records undisturbed, the other is also given a bad
  // record after the third. They must end with the same records.
  pointsnow::Run expected(loaded.deck.inputs, {&plain, &plain});
  pointsnow::Run run(loaded.deck.inputs, {&refused, &refused});
  expected.steps(std::span(records).first(3));
  run.steps(std::span(records).first(3));
  ForcingRecord bad = records[3];
  bad.diurnalRange = -2.5f;
  try {
    run.step(bad);
    FAIL() << "no RecordRefused";
  } catch (const RecordRefused& error) {
    // Records are counted from 1, so records[3] is record 4.
    EXPECT_EQ(4, error.record);
    EXPECT_EQ(5, error.item);
    EXPECT_EQ("a negative diurnal temperature range (-2.5 C) gives no atmospheric transmission factor", error.problem);
  }
  // A session over the same records names the forcing file's line of the refused record.
  ForcingSeries withBad = loaded.forcing;
  withBad.records[3] = bad;
  RunInputs fileInputs = loaded.deck.inputs;
  // loadDeck moved the start past the skipped records for the run object. The session does the
  // skipping itself and needs the header as the file has it.
  fileInputs.header = loaded.forcing.header;
  RunSession session(fileInputs, ForcingSource::fromSeries(withBad));
  Collected sessionOutput;
  session.start({&sessionOutput, &sessionOutput, ""});
  EXPECT_EQ(loaded.deck.files.forcing +
                ":6: record 4, item 5 (diurnalRange): a negative diurnal temperature range (-2.5 C) gives no "
                "atmospheric transmission factor",
            inputErrorOf([&] {
              // The body is empty because the loop is only there to reach the bad record, where
              // step() throws and ends it.
              while (session.step()) {
              }
            }));
  // The refused record is not counted, so the run still stands at the three steps it took.
  EXPECT_EQ(3, run.stepCount());
  expected.steps(std::span(records).subspan(3));
  // Goes on with the deck's own record 4, the good one, in place of the refused copy.
  run.steps(std::span(records).subspan(3));
  EXPECT_TRUE(testing::sameRecords(plain.records, refused.records));
}

TEST(RunObjectRecords, AStoppedRunTakesNoFurtherStep) {
  LoadedDeck loaded = loadDeck(dataDir() / "reference" / "forest_spring_rad2", false);
  loaded.deck.inputs.params.snowDensity = 900.0f;  // close to ice: less pore space than the water it holds
  Collected out;
  pointsnow::Run run(loaded.deck.inputs, {&out, &out});
  EXPECT_THROW(run.steps(loaded.forcing.records), RunStopped);
  EXPECT_TRUE(run.stopped());
  EXPECT_EQ(" FMELT is NEGATIVE!", out.lines.back());
  // The count and the records handed out must agree even though the run ended inside steps().
  EXPECT_EQ(run.stepCount(), static_cast<long long>(out.records.size()));
  // A step after the stop is a misuse by the caller, so it gives a logic_error and not another
  // RunStopped.
  EXPECT_THROW(run.step(loaded.forcing.records.back()), std::logic_error);
}

}  // namespace
}  // namespace pointsnow
