// The row logic over real model output: the table must not depend on where
// the input and output buffers happen to end.
#include "tabulator/tabulate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tabulator/column_header.hpp"
#include "tests/support/run_program.hpp"
#include "tests/tabulator/temporary_file.hpp"

namespace {

using coltab::TableOutput;
using coltab::TabulateStatus;
using coltab::TokenReader;
using coltab::testing::contentOf;
using coltab::testing::File;
using coltab::testing::fileWith;

// What one run leaves behind: the status and message that tabulate returned, and the bytes found
// in the output file.
struct Table {
  coltab::TabulateResult result;
  std::string text;
};

// Runs input text through reader and table writer with the given buffer sizes. The file is read
// back while `output` still exists, so the text holds what tabulate has passed on by the time it
// returns, not something a destructor would add.
Table tabulateWith(const std::string& input, std::size_t inputBuffer, std::size_t outputBuffer) {
  File in = fileWith(input);
  File out(std::tmpfile());
  TokenReader reader(in.get(), inputBuffer);
  TableOutput output(out.get(), outputBuffer);
  Table table;
  table.result = coltab::tabulate(reader, output);
  table.text = contentOf(out.get());
  return table;
}

TEST(Tabulate, TableIsTheSameForEveryBufferSize) {
  const std::string input = pointsnow::testing::readFile(std::string(POINTSNOW_TEST_DATA) +
                                                         "/reference/open_dt6_rad3_ground2/expected_out.dat");
  ASSERT_FALSE(input.empty());
  const Table reference = tabulateWith(input, TokenReader::defaultBufferSize, TableOutput::defaultBufferSize);
  ASSERT_EQ(reference.result.status, TabulateStatus::complete);
  for (std::size_t inputBuffer : {16u, 17u, 31u, 4096u}) {
    for (std::size_t outputBuffer : {64u, 100u, 4093u}) {
      const Table table = tabulateWith(input, inputBuffer, outputBuffer);
      EXPECT_EQ(table.result.status, TabulateStatus::complete);
      // Comparing inside EXPECT_TRUE keeps a failure down to the two buffer sizes; EXPECT_EQ would
      // print both tables.
      EXPECT_TRUE(table.text == reference.text) << "input buffer " << inputBuffer << ", output buffer " << outputBuffer;
    }
  }
}

TEST(Tabulate, StopsAtATokenThatDoesNotFitTheBuffer) {
  // The 40 sevens exceed the 32-byte input buffer, so the message quotes the 32 that fit. The two
  // values before them stay in the table, and their unfinished row still gets a line end.
  const Table table = tabulateWith("1 2 " + std::string(40, '7') + " 4\n", 32, 64);
  EXPECT_EQ(table.result.status, TabulateStatus::badToken);
  EXPECT_EQ(table.result.message, "Error reading input file: \"" + std::string(32, '7') + "\" is not a number");
  EXPECT_EQ(table.text, std::string(coltab::headerLine) + "\n1 2 \n");
}

}  // namespace
