// Runs of decks through the run object, as a caller of the library makes
// them: the records and console lines a run hands out, the output file those
// records make, and the program's own run of the same deck to compare with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow::testing {

// Keeps every record and console line of a run.
struct Collected : RecordSink, ConsoleSink {
  void record(const OutputRecord& r) override { records.push_back(r); }
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<OutputRecord> records;
  std::vector<std::string> lines;
};

// A deck folder of tests/data read as the library reads it.
struct LoadedDeck {
  Deck deck;
  ForcingSeries forcing;
};
LoadedDeck loadDeck(const std::filesystem::path& folder, bool conserveMass);

// The decks of tests/data/golden and tests/data/reference, with the modes
// they are recorded in: "folder" or "folder --conserve-mass".
struct DeckCase {
  std::filesystem::path folder;
  bool conserveMass;
};
std::vector<DeckCase> recordedDecks();
std::string caseName(const DeckCase& c);

// The output file the records make, as the program writes it.
std::string outputText(const std::vector<OutputRecord>& records);

// The console lines as the program prints them, each with its line end.
std::string consoleText(const std::vector<std::string>& lines);

// The same records, bit for bit; names the first differing step and column.
::testing::AssertionResult sameRecords(const std::vector<OutputRecord>& expected,
                                       const std::vector<OutputRecord>& actual);

}  // namespace pointsnow::testing
