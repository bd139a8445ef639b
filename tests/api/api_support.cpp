/*
 * Lets a test hold a library run against the recorded decks and against the program. The cases
 * come from a scan of the test data folders; the folder and mode of a case are then loaded into a
 * deck and its forcing records, ready for a run object. What the run hands out is turned into the
 * program's own forms, file text and console text, so that comparing strings is enough, while the
 * records of two runs in memory are compared column by column.
 */
#include "tests/api/api_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "model/run/output_file.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow::testing {

namespace fs = std::filesystem;

LoadedDeck loadDeck(const fs::path& folder, bool conserveMass) {
  LoadedDeck loaded;
  loaded.deck = readDeck((folder / "control.dat").string(), RelativeNames::fromControlFolder);
  loaded.deck.inputs.options.conserveMass = conserveMass;
  loaded.forcing = readForcingSeries(loaded.deck.files.forcing);
  // The run object takes the records after the skipped ones: it starts at the first of them.
  loaded.deck.inputs.header = loaded.forcing.header;
  loaded.deck.inputs.header.start = firstRecordStart(loaded.forcing.header);
  return loaded;
}

std::vector<DeckCase> recordedDecks() {
  std::vector<DeckCase> cases;
  for (const char* set : {"golden", "reference"}) {
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(POINTSNOW_TEST_DATA) / set)) {
      if (fs::exists(entry.path() / "control.dat")) folders.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting gives the cases the same order on every
    // machine.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
      cases.push_back({folder, false});
      if (fs::exists(folder / "expected_out_conserve.dat")) cases.push_back({folder, true});
    }
  }
  return cases;
}

std::string caseName(const DeckCase& c) {
  // The name of the set's folder comes first, so a deck name present in both sets still gives two
  // distinct test names.
  std::string name = c.folder.parent_path().filename().string() + "_" + c.folder.filename().string();
  if (c.conserveMass) name += "_conserve_mass";
  return name;
}

std::string outputText(const std::vector<OutputRecord>& records) {
  ScratchDir dir;
  const fs::path file = dir / "out.dat";
  {
    OutputFile output(file.string());
    for (const OutputRecord& record : records) output.writeRecord(record);
    // The output is closed, and the writer gone with its block, before the file is read back as a
    // whole.
    output.close();
  }
  return readFile(file);
}

std::string consoleText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).push_back('\n');
  return text;
}

::testing::AssertionResult sameRecords(const std::vector<OutputRecord>& expected,
                                       const std::vector<OutputRecord>& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << expected.size() << " records expected, " << actual.size() << " given";
  }
  for (std::size_t n = 0; n < expected.size(); ++n) {
    for (int column = 1; column <= outputColumnCount; ++column) {
      // Compared as bits, not as floats: a NaN then equals the same NaN, and 0 differs from -0.
      const auto a = std::bit_cast<std::uint32_t>(expected[n].column(column));
      const auto b = std::bit_cast<std::uint32_t>(actual[n].column(column));
      if (a != b) {
        return ::testing::AssertionFailure()
               << "step " << n + 1 << ", column " << column << " ("
               << outputColumns[static_cast<std::size_t>(column - 1)].header << "): " << expected[n].column(column)
               << " expected, " << actual[n].column(column) << " given";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace pointsnow::testing
