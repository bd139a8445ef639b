// The output file: one record of 67 numbers per step, without a header,
// written by the free-format write convention as three lines: the driver's 16
// values (year, month, day as integers), the step routine's 50 values, and the
// running mass-balance error. Every real is written in the shortest form that
// reads back to the identical 4-byte float.
//
// The file is created (empty) when the run opens it, but an existing file is
// emptied only when the first record is written, so a run that writes no
// record leaves it as it was. Write errors, including those of the final
// flush, end the run with an OutputError; a record that the failure cut off
// is removed, so that the file holds whole records only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "model/common/number_format.hpp"
#include "model/common/records.hpp"

namespace pointsnow {

constexpr int driverColumnCount = 16;
constexpr int recordColumnCount = outputColumnCount;
static_assert(recordColumnCount == driverColumnCount + stepOutputCount + 1);

class OutputFile {
 public:
  // Opens the file, creating it if it does not exist; its content is kept
  // until the first record. An OutputError when it cannot be opened.
  explicit OutputFile(const std::string& fileName);
  // Flushes and closes the file if close() was not called (on the way out of
  // a failed run); a failure then is reported on standard error.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes the record of one step; the first record empties the file first.
  void writeRecord(const OutputRecord& record);

  // Flushes and closes the file; an OutputError when that fails.
  void close();

 private:
  [[noreturn]] void fail(const std::string& what, int error);

  // The text of one column in the last record: a column whose value is the
  // same as in the record before reuses it (many columns stay 0 or change
  // seldom). Filled when a text is written, so that it starts as the text of 0.
  struct ColumnText {
    std::uint32_t bits = 0;   // the value's bit pattern (a float's, or an integer's)
    std::uint8_t length = 1;  // characters of text
    char text[longestNumberText + 1] = {'0'};
  };
  char* putInteger(char* at, int value, ColumnText& column);
  char* putReal(char* at, float value, ColumnText& column);
  // The values[I], each with its column's text.
  template <std::size_t... I>
  char* putReals(char* at, const float* values, ColumnText* columns, std::index_sequence<I...>);

  std::string fileName_;
  std::FILE* file_ = nullptr;
  bool emptied_ = false;  // the first record has emptied the file
  std::array<ColumnText, recordColumnCount> columns_{};
  // One record as text: three line starts and line ends and 67 numbers, each
  // with its separating blank.
  char record_[recordColumnCount * (maxNumberChars + 1) + 8];
};

}  // namespace pointsnow
