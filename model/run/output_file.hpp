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
//
// When asked for (the command line), the records are turned into text on a
// thread of the file's own while the run goes on with its next steps: the run hands them over in chunks of
// records, the thread gives back each chunk as the text of a block, and the
// run's thread writes the blocks in their order. The text is the same as if
// the run's thread formatted it; everything that touches the file (emptying,
// writing, the held signals, the lock, the checks at the close) stays on the
// run's thread. A write error ends the run at the step where the run writes
// the block it belongs to (at most a few chunks after the records' own
// steps). The thread blocks every signal, so that the process's signals reach
// the run's thread as they would without it. A process that may run on one
// processor only formats on the run's thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  // onThread: the records are formatted on a thread of the file's own.
  explicit OutputFile(const std::string& fileName, bool onThread = false);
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
  // Records a chunk holds: about a block of text (64 KiB) of typical records.
  static constexpr std::size_t chunkRecords = 128;
  // Chunks in the ring: one filled by the run, the others formatted or waiting to be written.
  static constexpr std::size_t chunkCount = 4;
  // Records handed over at once, and their text once formatted.
  struct Chunk {
    std::array<OutputRecord, chunkRecords> records;
    std::size_t recordCount = 0;
    std::unique_ptr<char[]> text;  // room for the text of chunkRecords records
    std::size_t textBytes = 0;     // bytes of text in text
  };

  // Writes a chunk's text to the file: 0, or the error number when the file
  // refused it (it then keeps the whole records that reached it).
  int writeBlock(Chunk& chunk);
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
  char* putRecord(char* at, const OutputRecord& record);
  // Turns the chunk's records into its text (on the formatting thread, or on
  // the run's thread when there is none).
  void formatChunk(Chunk& chunk);

  // Hands the chunk being filled to the formatting thread (started with the
  // first chunk, unless it is the last one) and writes the blocks formatted
  // by then; an OutputError when a write fails.
  void handOver(bool last);
  // Ends the formatting thread once it has formatted every chunk handed to it
  // (abandon: at once, the text being lost anyway).
  void stopFormatting(bool abandon);
  // Writes the formatted chunks in their order: 0, or the first error number.
  int writeFormatted();
  // Starts formatter_; without a thread to be had, the run's thread formats.
  void startFormatter();
  void formatLoop();

  std::string fileName_;      // as it is opened
  std::string shownName_;     // as messages show it
  int fd_ = -1;               // the open file, -1 when closed
  bool regularFile_ = false;  // a cut record can be removed (not from a device or a pipe)
  bool onThread_ = false;     // formatter_ is to be started with the first chunk
  bool emptied_ = false;      // the first records have emptied the file
  long long wholeBytes_ = 0;  // length of the file's whole records (bytes)
  // Used by the formatting thread alone while it runs.
  std::array<ColumnText, recordColumnCount> columns_{};

  // The ring of chunks. Chunk n (counted from the start) is chunks_[n % chunkCount];
  // chunks [written_, formatted_) await writing, [formatted_, handed_) formatting,
  // and chunk handed_ is filled by the run. The counters are guarded by mutex_.
  std::array<Chunk, chunkCount> chunks_;
  std::size_t handed_ = 0;
  std::size_t formatted_ = 0;
  std::size_t written_ = 0;
  bool ending_ = false;     // no chunk comes any more: the thread ends when it has formatted all
  bool abandoned_ = false;  // the thread ends at once
  std::mutex mutex_;
  std::condition_variable toFormat_;      // a chunk was handed over, or the end
  std::condition_variable wasFormatted_;  // a chunk was formatted
  std::thread formatter_;
};

}  // namespace pointsnow
