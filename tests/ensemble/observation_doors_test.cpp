// One observation reader at every door: the table of value texts
// (tests/data/observations/value_texts.tsv) read from text, from a file, in
// blocks of any size and by pointsnow-ensemble's reader gives the same days or
// the same refusal; the bounds on lines and files (a /dev/zero node fails at
// once); the caller's list of kinds; the check of a value given alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "support/observed_file.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/observation_cases.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;
using testing::ObservationCase;
using testing::ScratchDir;
using testing::writeFile;

const std::vector<ObservationCase>& cases() {
  static const std::vector<ObservationCase> table =
      testing::observationCases(std::string(POINTSNOW_TEST_DATA) + "/observations/value_texts.tsv");
  return table;
}

void expectValue(const std::optional<double>& expected, double read, const char* kind) {
  if (expected) {
    EXPECT_EQ(*expected, read) << kind;
  } else {
    EXPECT_TRUE(std::isnan(read)) << kind << " " << read;
  }
}

// The table the reader gives, fed in blocks of `block` bytes (0: the whole text).
ObservedTable readInBlocks(const std::string& text, std::size_t block) {
  ObservedReader reader("obs.txt", standardObservedLayout());
  if (block == 0) {
    reader.add(text);
  } else {
    for (std::size_t p = 0; p < text.size(); p += block) reader.add(std::string_view(text).substr(p, block));
  }
  return reader.finish();
}

TEST(ObservationDoors, EveryValueTextReadsAlikeAtEveryDoor) {
  ASSERT_GT(cases().size(), 30u);
  const ScratchDir scratch;
  for (const ObservationCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const ObservedTable whole = parseObservations(c.text, "obs.txt", standardObservedLayout());
    writeFile(scratch / "obs.txt", c.text);
    const std::string fileName = (scratch / "obs.txt").string();
    const ObservedTable file = readObservationFile(fileName, standardObservedLayout());
    std::string ensembleRefusal;
    std::vector<ObservedDay> ensembleDays;
    try {
      ensembleDays = parseObservedText(c.text, "obs.txt");
    } catch (const InputError& error) {
      ensembleRefusal = error.what();
    }
    // The file door names the file by the path it was given.
    std::string fileError = file.error;
    if (fileError.rfind(fileName, 0) == 0) fileError = "obs.txt" + fileError.substr(fileName.size());
    EXPECT_EQ(whole.error, fileError);
    for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      const ObservedTable pieces = readInBlocks(c.text, block);
      EXPECT_EQ(whole.error, pieces.error) << "blocks of " << block;
      EXPECT_EQ(whole.dates, pieces.dates) << "blocks of " << block;
    }
    if (!c.refusal.empty()) {
      EXPECT_NE(whole.error.find(c.refusal), std::string::npos) << whole.error;
      EXPECT_EQ(whole.error, ensembleRefusal);
      continue;
    }
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.dates.size(), 1u);
    EXPECT_EQ(whole.dates[0], (ObservedDate{2006, 1, 15}));
    EXPECT_EQ(whole.kinds, (std::vector<std::string>{"swe", "depth"}));
    expectValue(c.swe, whole.values[0][0], "swe");
    expectValue(c.depth, whole.values[1][0], "depth");
    expectValue(c.swe, file.values[0][0], "swe from the file");
    if (c.swe) {
      ASSERT_EQ(ensembleDays.size(), 1u);
      EXPECT_EQ(ensembleDays[0].swe, *c.swe);
    } else {
      // A file of depths alone gives the ensemble nothing to compare: said, not run silently.
      EXPECT_EQ(ensembleRefusal,
                "obs.txt: no snow water equivalent in its 1 day: the snow water equivalent is what is compared here "
                "(the file gives only other kinds)");
    }
  }
}

TEST(ObservationDoors, PointsnowEnsembleRefusesAsTheReaderDoes) {
  // The program as a user runs it: status 2 and the reader's message for a
  // refused text, the day compared for one read (status 0).
  const ScratchDir scratch;
  const std::string control = std::string(POINTSNOW_TEST_DATA) + "/reference/open_hourly_rad1/control.dat";
  writeFile(scratch / "members.csv", "member\na\n");
  for (const ObservationCase& c : cases()) {
    SCOPED_TRACE(c.name);
    writeFile(scratch / "obs.txt", c.text);
    const testing::ProgramResult result = testing::runProgram(
        POINTSNOW_ENSEMBLE_PROGRAM, {"--observed", "obs.txt", control, "members.csv", "summary.csv"}, scratch.path());
    const std::string refusal = parseObservations(c.text, "obs.txt", standardObservedLayout()).error;
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "pointsnow-ensemble: " + refusal + "\n");
      EXPECT_FALSE(std::filesystem::exists(scratch / "summary.csv"));
    } else if (c.swe) {
      EXPECT_EQ(result.status, 0) << result.err;
      // The row of member a: days_compared (column 14) is the one day.
      const std::string summary = testing::readFile(scratch / "summary.csv");
      const std::string row = summary.substr(summary.find("\na,") + 1);
      std::size_t at = 0;
      for (int comma = 0; comma < 13; ++comma) at = row.find(',', at) + 1;
      EXPECT_EQ(row.substr(at, row.find(',', at) - at), "1") << summary;
    }
    std::filesystem::remove(scratch / "summary.csv");
  }
}

TEST(ObservationDoors, AFileWithoutEndFailsAtOnceAndALongFileIsRefused) {
  const ScratchDir scratch;
  // A private node of the zero device: a line without end.
  const std::string zero = (scratch / "zero").string();
  if (::mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) GTEST_SKIP() << "mknod is not permitted here";
  EXPECT_EQ(zero + ":1: a line longer than 4096 bytes: not an observation file (one day per line)",
            readObservationFile(zero, standardObservedLayout()).error);
  EXPECT_EQ(zero + ":1: a line longer than 4096 bytes: not an observation file (one day per line)",
            inputErrorOf([&] { readObservedFile(zero); }));

  // Comment lines beyond the size bound: refused after 64 MiB, not read on.
  ObservedReader reader("obs.txt", standardObservedLayout());
  const std::string comments(std::size_t{1} << 20, '\n');
  bool going = true;
  std::size_t blocks = 0;
  while (going && blocks < 100) {
    going = reader.add(comments);
    ++blocks;
  }
  EXPECT_EQ(blocks, 65u);
  EXPECT_EQ(reader.finish().error,
            "obs.txt: longer than 67108864 bytes, far beyond any observation file (a century of daily values is some "
            "1 MB)");
  // A line at the bound is read; one byte more is refused.
  const std::string padded = "2006 1 15 0.35" + std::string(longestObservationLine - 14, ' ');
  EXPECT_EQ(parseObservations(padded + "\n", "obs.txt", standardObservedLayout()).error, "");
  EXPECT_EQ(parseObservations(padded + " \n", "obs.txt", standardObservedLayout()).error,
            "obs.txt:1: a line longer than 4096 bytes: not an observation file (one day per line)");
}

TEST(ObservationDoors, TheCallersKindsNameTheColumnsOfAHeaderFreeFile) {
  ObservedLayout layout;
  ASSERT_EQ(observedLayoutOf({"DEPTH", "swe"}, layout), "");
  const ObservedTable table = parseObservations("2006-01-15 1.1 0.35\n2006 1 16 1.2 -\n", "obs.txt", layout);
  ASSERT_EQ(table.error, "");
  EXPECT_EQ(table.kinds, (std::vector<std::string>{"depth", "swe"}));
  EXPECT_EQ(table.values[0], (std::vector<double>{1.1, 1.2}));
  EXPECT_EQ(table.values[1][0], 0.35);
  EXPECT_EQ(table.lines, (std::vector<int>{1, 2}));
  EXPECT_EQ(parseObservations("2006 1 15 1.1\n", "obs.txt", layout).error,
            "obs.txt:1: 4 values: expected 5, the year, month, day, snow depth (m) and snow water equivalent (m) of "
            "one day");
  EXPECT_EQ(observedLayoutOf({"swq"}, layout), "columns: unknown kind \"swq\": expected swe, depth, ts, fsca, albedo");
  EXPECT_EQ(observedLayoutOf({"swe", "SWE"}, layout), "columns: the kind swe is given twice");
  EXPECT_EQ(observedLayoutOf({}, layout), "columns: expected one kind or more (swe, depth, ts, fsca, albedo)");
}

TEST(ObservationDoors, AValueGivenAloneIsCheckedByTheSameDomains) {
  const ObservedQuantity& swe = *findObservedQuantity("SWE");
  const ObservedQuantity& depth = *findObservedQuantity("depth");
  EXPECT_EQ(findObservedQuantity("density"), nullptr);
  EXPECT_EQ(observedValueProblem(swe, 0.0), "");
  EXPECT_EQ(observedValueProblem(swe, 20.0), "");
  EXPECT_EQ(observedValueProblem(depth, 30.0), "");
  EXPECT_EQ(observedValueProblem(swe, 204.3),
            "a snow water equivalent above 20 m, found \"204.3\": beyond any snowpack; it looks like mm (204.3 mm is "
            "0.2043 m)");
  EXPECT_EQ(observedValueProblem(swe, 20000.0),
            "a snow water equivalent above 20 m, found \"20000\": beyond any snowpack; it looks like mm (20000 mm is "
            "20 m)");
  EXPECT_EQ(observedValueProblem(swe, 20000.5),
            "a snow water equivalent above 20 m, found \"20000.5\": beyond any snowpack; it looks like a fill value "
            "(leave out the days without an observation)");
  EXPECT_EQ(observedValueProblem(swe, -99.0),
            "a negative snow water equivalent, found \"-99\" (leave out the days without an observation)");
  EXPECT_EQ(observedValueProblem(depth, std::nan("")),
            "expected a finite real number, found \"nan\" (leave out the days without an observation)");
  EXPECT_EQ(observedValueProblem(depth, 1e300),
            "a snow depth above 30 m, found \"1e+300\": beyond any snowpack; it looks like a fill value (leave out the "
            "days without an observation)");
}

}  // namespace
}  // namespace pointsnow
