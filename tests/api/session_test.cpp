// The run session, as every front end drives it: a forcing file read as the
// run goes and the same records in memory give pointsnow's output file and
// console, skipped records and all; a refused record names its line.
#include "pointsnow/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pointsnow/deck.hpp"
#include "tests/api/api_support.hpp"
#include "tests/run/deck.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/deck_comparison.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::Collected;
using testing::DeckCase;
using testing::inputErrorOf;

Collected runSession(const Deck& deck, ForcingSource source) {
  Collected out;
  RunSession session(deck.inputs, std::move(source));
  session.start({&out, &out, ""});
  while (session.step()) {
  }
  session.finish();
  session.close();
  return out;
}

class SessionOnRecordedDecks : public ::testing::TestWithParam<DeckCase> {};

TEST_P(SessionOnRecordedDecks, FromTheFileOrFromMemoryGivesTheOutputFileAndConsoleOfTheProgram) {
  const DeckCase& c = GetParam();
  Deck deck = readDeck((c.folder / "control.dat").string(), RelativeNames::fromControlFolder);
  deck.inputs.options.conserveMass = c.conserveMass;
  const ForcingSeries series = readForcingSeries(deck.files.forcing);
  const Collected fromFile = runSession(deck, ForcingSource::fromFile(deck.files.forcing));
  const Collected fromMemory = runSession(deck, ForcingSource::fromSeries(series));
  const testing::RunOutcome program = testing::runDeck(POINTSNOW_PROGRAM, c.folder, c.conserveMass);
  ASSERT_EQ(0, program.status) << program.errors;
  EXPECT_EQ(program.output, testing::outputText(fromFile.records));
  EXPECT_EQ(program.console, testing::consoleText(fromFile.lines));
  EXPECT_EQ(program.output, testing::outputText(fromMemory.records));
  EXPECT_EQ(program.console, testing::consoleText(fromMemory.lines));
}

INSTANTIATE_TEST_SUITE_P(Decks, SessionOnRecordedDecks, ::testing::ValuesIn(testing::recordedDecks()),
                         [](const auto& param) { return testing::caseName(param.param); });

// Two skipped records: the first record run starts two steps after the
// header's start, and a refused record is named by its line and its number
// in the file, skipped records counted, from the file and from memory alike.
TEST(Session, SkipsTheHeadersRecordsAndNamesTheLineOfARefusedRecord) {
  const testing::ScratchDir dir;
  testing::Deck files;
  files.header = "1 15 2006 22 1 -2000 0.2 0.5 0 -9999\n2 4 1\n";
  files.records = "0 0 1 0.6 0 0 0\n0 0 1 0.6 0 0 0\n-5 0 1 0.6 10 0 0 0 0\n-5 0 1 0.6 -1 0 0 0 0\n";
  files.writeTo(dir);
  const Deck deck = readDeck((dir / "control.dat").string(), RelativeNames::fromControlFolder);
  const ForcingSeries series = readForcingSeries(deck.files.forcing);
  const std::string expected = deck.files.forcing + ":6: record 4, item 5 (diurnalRange): ";
  for (const bool inMemory : {false, true}) {
    Collected out;
    RunSession session(deck.inputs,
                       inMemory ? ForcingSource::fromSeries(series) : ForcingSource::fromFile(deck.files.forcing));
    session.start({&out, &out, ""});
    const std::string message = inputErrorOf([&] {
      while (session.step()) {
      }
    });
    EXPECT_EQ(0u, message.rfind(expected, 0)) << message;
    ASSERT_EQ(1u, out.records.size());
    // The first record run starts at 2006-01-16 00:00 and ends at 01:00.
    EXPECT_EQ(16, out.records[0].day);
    EXPECT_EQ(1.0f, out.records[0].hour());
    EXPECT_EQ(5, session.lastRecordLine());  // the last record run
  }
}

// Records that are the rows of a table in memory (a DataFrame from Python)
// are named by the table, the column with its unit (the caller's label, else
// the model's) and the row with the start of its step, never by a file.
TEST(Session, NamesARefusedRowOfATableByItsColumnUnitAndTime) {
  const testing::ScratchDir dir;
  testing::Deck files;
  files.header = "1 15 2006 22 1 -2000 0.2 0.5 0 -9999\n2 4 1\n";
  files.records = "0 0 1 0.6 0 0 0\n0 0 1 0.6 0 0 0\n-5 0 1 0.6 10 0 0 0 0\n-5 0 1 0.6 -1 0 0 0 0\n";
  files.writeTo(dir);
  const Deck deck = readDeck((dir / "control.dat").string(), RelativeNames::fromControlFolder);
  const ForcingSeries series = readForcingSeries(deck.files.forcing);
  struct Case {
    std::vector<std::string> units;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{}, "forcing column diurnalRange (C), row 2 (2006-01-16 01:00): "},
      {{"", "", "", "", "K"}, "forcing column diurnalRange (K), row 2 (2006-01-16 01:00): "},
      {{"", "", "", "", ""}, "forcing column diurnalRange (C), row 2 (2006-01-16 01:00): "},
  };
  for (const Case& c : cases) {
    Collected out;
    ForcingSource source = ForcingSource::fromRecords(series.records, {"", 0, {}, {}});
    source.table = RecordTable{"forcing", c.units};
    RunSession session(deck.inputs, std::move(source));
    session.start({&out, &out, ""});
    const std::string message = inputErrorOf([&] {
      while (session.step()) {
      }
    });
    EXPECT_EQ(0u, message.rfind(c.expected, 0)) << message;
    EXPECT_EQ(std::string::npos, message.find("forcing.dat")) << message;
    EXPECT_EQ(1u, out.records.size());
  }
}

}  // namespace
}  // namespace pointsnow
