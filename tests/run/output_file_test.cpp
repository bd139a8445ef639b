// The output file: when it is created and emptied, the layout of a record,
// numbers that read back to the identical floats, write failures, and the
// same text whether the records are formatted on a thread of the file's own or not.
#include "model/run/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "pointsnow/errors.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::readFile;
using testing::ScratchDir;
using testing::words;
using testing::writeFile;

// A record with the driver's columns of a real step, the step routine's 50
// values and the mass-balance error given.
OutputRecord sampleRecord(const StepOutputItems& step, float MassError) {
  OutputRecord record;
  record.year = 2006;
  record.month = 1;
  record.day = 5;
  // Thirteen driver values follow the three date integers. With the step routine's 50 values and
  // the mass-balance error they make 67 numbers per record, the count that the read-back tests
  // rely on.
  const std::array<float, 13> driver{1.0f, 0.74296284f, 0.0f, 0.7260942f, 0.7456227f, -9.557f, 0.0f,
                                     0.9f, 0.779f,      0.0f, 746.8096f,  -312.33f,   0.0f};
  std::copy(driver.begin(), driver.end(), record.reals.begin());
  // The step values start at index 13 of the reals, straight after the driver's, and the last
  // element is left for the mass-balance error.
  for (std::size_t n = 0; n < StepOutputItems::count; ++n) record.reals[13 + n] = step[n];
  record.reals.back() = MassError;
  return record;
}

TEST(OutputFile, OpeningCreatesAMissingFileButKeepsAnExistingOne) {
  ScratchDir dir;
  {
    // The file is opened and closed without a record. The constructor alone must therefore create
    // a missing file, and it must not empty an existing one.
    OutputFile output((dir / "new.dat").string());
    output.close();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "new.dat"));
  EXPECT_EQ("", readFile(dir / "new.dat"));

  writeFile(dir / "old.dat", "earlier content\n");
  {
    OutputFile output((dir / "old.dat").string());
    output.close();
  }
  EXPECT_EQ("earlier content\n", readFile(dir / "old.dat"));
}

TEST(OutputFile, TheFirstRecordReplacesTheEarlierContent) {
  ScratchDir dir;
  // The old content is 5001 characters, far longer than two records. Writing over its start
  // without emptying the file would leave a tail of x's and change the line count.
  writeFile(dir / "out.dat", std::string(5000, 'x') + "\n");
  StepOutputItems step{};
  {
    OutputFile output((dir / "out.dat").string());
    output.writeRecord(sampleRecord(step, 0.0f));
    output.writeRecord(sampleRecord(step, 1.0f));
    output.close();
  }
  const std::vector<std::string> lines = testing::lines(readFile(dir / "out.dat"));
  // Two records of three lines each. The last line holds the second record's error of 1, so the
  // second write was appended and did not empty the file again.
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ(" 1", lines[5]);
}

TEST(OutputFile, ARecordIsThreeFreeFormatLines) {
  ScratchDir dir;
  StepOutputItems step{};
  for (std::size_t n = 0; n < StepOutputItems::count; ++n) step[n] = static_cast<float>(n) + 0.5f;
  // Negative zero must keep its sign in the text. It replaces the 1.5 that the loop put there,
  // hence " 0.5 -0 2.5 3.5" below.
  step[1] = -0.0f;
  {
    OutputFile output((dir / "out.dat").string());
    output.writeRecord(sampleRecord(step, 7.62520358e-08f));
    output.close();
  }
  const std::vector<std::string> lines = testing::lines(readFile(dir / "out.dat"));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(" 2006 1 5 1 0.74296284 0 0.7260942 0.7456227 -9.557 0 0.9 0.779 0 746.8096 -312.33 0", lines[0]);
  EXPECT_EQ(50u, words(lines[1]).size());
  EXPECT_EQ(" 0.5 -0 2.5 3.5", lines[1].substr(0, 15));
  // The literal has nine significant digits but eight are expected, because those eight already
  // read back to the same float.
  EXPECT_EQ(" 7.6252036e-08", lines[2]);
}

TEST(OutputFile, EveryRealReadsBackToTheIdenticalFloat) {
  // These are values that are easily damaged by a trip through text: the smallest denormal, both
  // extremes, negative zero and fractions without an exact binary form. 16777217 is 2^24 + 1,
  // which a float cannot hold, so the literal is already rounded before it is written.
  const std::vector<float> values{0.1f,
                                  -0.0f,
                                  1.0f / 3.0f,
                                  2.2436973e-08f,
                                  -336.77814f,
                                  16777217.0f,
                                  std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::max(),
                                  333500.0f,
                                  1.0e-7f,
                                  123456789.0f};
  ScratchDir dir;
  StepOutputItems step{};
  // The 13 values are repeated over the 50 columns, so each one is written at least three times.
  for (std::size_t n = 0; n < StepOutputItems::count; ++n) step[n] = values[n % values.size()];
  {
    OutputFile output((dir / "out.dat").string());
    output.writeRecord(sampleRecord(step, values[2]));
    output.close();
  }
  const std::vector<std::string> numbers = words(readFile(dir / "out.dat"));
  ASSERT_EQ(67u, numbers.size());
  // Index 16 skips the 3 date integers and the 13 driver reals. The message counts columns from 1,
  // hence 17 + n for the same number.
  for (std::size_t n = 0; n < StepOutputItems::count; ++n) {
    EXPECT_SAME_FLOAT(step[n], testing::parseFloat(numbers[16 + n])) << "column " << 17 + n;
  }
  EXPECT_SAME_FLOAT(values[2], testing::parseFloat(numbers[66]));
}

TEST(OutputFile, AWriteErrorIsAnOutputError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The device /dev/full can be opened but refuses written data with "No space left on device".
  // The constructor therefore succeeds and the error must come from a write or from close.
  OutputFile output("/dev/full");
  StepOutputItems step{};
  EXPECT_THROW(
      {
        // More than the stream holds back, then the final flush.
        for (int n = 0; n < 2000; ++n) output.writeRecord(sampleRecord(step, 0.0f));
        output.close();
      },
      OutputError);
}

TEST(OutputFile, AFailingFinalFlushIsAnOutputError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile output("/dev/full");
  StepOutputItems step{};
  // This call stands outside the try block, so an exception here would fail the test: a single
  // record has to fit in the buffer and the error may surface only in close.
  output.writeRecord(sampleRecord(step, 0.0f));  // held in the stream's buffer
  try {
    output.close();
    FAIL() << "no OutputError";
  } catch (const OutputError& error) {
    EXPECT_EQ("cannot write the output file \"/dev/full\": No space left on device", std::string(error.what()));
  }
}

// Records whose columns change at different paces (some every record, some
// seldom, some never), as a run's do.
std::vector<OutputRecord> changingRecords(int count) {
  std::vector<OutputRecord> records;
  StepOutputItems step{};
  for (int n = 0; n < count; ++n) {
    for (std::size_t k = 0; k < StepOutputItems::count; k += 3) step[k] = static_cast<float>(n / (k + 1)) * 0.1f;
    OutputRecord record = sampleRecord(step, static_cast<float>(n) * 1.0e-9f);
    record.day = 1 + n / 24 % 28;
    record.reals[0] = static_cast<float>(n % 24 + 1);
    records.push_back(record);
  }
  return records;
}

// The text of the records written on the run's thread and on a thread of the
// file's own, closed or left to the destructor (a failed run's way out):
// counts below, at and beyond a chunk of records and the ring of chunks.
TEST(OutputFile, AFormattingThreadWritesTheSameText) {
  for (const int count : {0, 1, 127, 128, 129, 512, 513, 3000}) {
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + " records, " + (closed ? "closed" : "left to the destructor"));
      ScratchDir dir;
      const std::vector<OutputRecord> records = changingRecords(count);
      for (const bool onThread : {false, true}) {
        OutputFile output((dir / (onThread ? "thread.dat" : "plain.dat")).string(), onThread);
        for (const OutputRecord& record : records) output.writeRecord(record);
        if (closed) output.close();
      }
      const std::string plain = readFile(dir / "plain.dat");
      EXPECT_EQ(std::size_t(3 * count), testing::lines(plain).size());
      EXPECT_TRUE(plain == readFile(dir / "thread.dat")) << "the texts differ";
    }
  }
}

// A device that is always full (a private node): the write error ends the
// run with the same message when a thread formats the records.
TEST(OutputFile, AWriteErrorOnAFormattingThreadIsAnOutputError) {
  ScratchDir dir;
  const std::string full = (dir / "full").string();
  if (::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) GTEST_SKIP() << "mknod is not permitted here";
  const std::vector<OutputRecord> records = changingRecords(2000);
  for (const int count : {1, 2000}) {
    SCOPED_TRACE(std::to_string(count) + " records");
    OutputFile output(full, true);
    try {
      for (int n = 0; n < count; ++n) output.writeRecord(records[static_cast<std::size_t>(n)]);
      output.close();
      FAIL() << "no OutputError";
    } catch (const OutputError& error) {
      EXPECT_EQ("cannot write the output file \"" + full + "\": No space left on device", std::string(error.what()));
    }
    EXPECT_THROW(output.writeRecord(records[0]), OutputError);  // the file is closed
  }
}

TEST(OutputFile, AFileThatCannotBeOpenedIsAnOutputError) {
  ScratchDir dir;
  try {
    // The parent directory does not exist, so the file cannot be created and the constructor
    // itself must throw.
    OutputFile output((dir / "no-such-dir" / "out.dat").string());
    FAIL() << "no OutputError";
  } catch (const OutputError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("cannot open the output file"));
  }
}

}  // namespace
}  // namespace pointsnow
