// The output file: one record of 67 numbers per step, without a header,
// written by the free-format write convention as three lines: the driver's 16
// values (year, month, day as integers), the step routine's 50 values, and the
// running mass-balance error. Every real is written in the shortest form that
// reads back to the identical 4-byte float.
//
// The file is created (empty) when the run opens it, but an existing file is
// emptied only when the first records reach it, so a run that writes no
// record leaves it as it was.
//
// Whole records only: records are gathered in a block of the file's own and
// handed to the system with write() at record boundaries, so that the file
// never holds part of a record between two writes, whenever the process ends
// (a signal, a crash). While a block is written the signals that end a
// program from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait, so that they
// cannot cut it. Write errors, including those of the final flush, end the
// run with an OutputError; the part of a record that a full disk cut off is
// removed, so that the file keeps the whole records that reached it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // until the first records are written. An OutputError when it cannot be opened.
  explicit OutputFile(const std::string& fileName);
  // Writes the records still held and closes the file if close() was not
  // called (on the way out of a failed run); a failure then is reported on
  // standard error.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Adds the record of one step; the first records to reach the file empty it first.
  void writeRecord(const OutputRecord& record);

  // Writes the records still held and closes the file; an OutputError when that fails.
  void close();

 private:
  // Writes the block's records to the file: 0, or the error number when the
  // file refused them (it then keeps the whole records that reached it).
  int writeBlock();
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

  std::string fileName_;      // as it is opened
  std::string shownName_;     // as messages show it
  int fd_ = -1;               // the open file, -1 when closed
  bool regularFile_ = false;  // a cut record can be removed (not from a device or a pipe)
  bool emptied_ = false;      // the first records have emptied the file
  long long wholeBytes_ = 0;  // length of the file's whole records (bytes)
  std::array<ColumnText, recordColumnCount> columns_{};
  // Records as text, whole ones only, each three line ends and 67 numbers
  // with their separating blanks; written out once it holds a block.
  std::unique_ptr<char[]> block_;
  std::size_t blockUsed_ = 0;  // bytes of records in block_
};

}  // namespace pointsnow
