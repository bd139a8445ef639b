#include "model/run/output_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "pointsnow/errors.hpp"
#include "support/atomic_file.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

constexpr std::size_t blockBytes = 1 << 16;  // records are written once they fill this much (bytes)
// Room one record may take while it is formatted: 67 numbers with their
// blanks, each with the formatter's scratch room, and the three line ends (bytes).
constexpr std::size_t recordRoom = recordColumnCount * (maxNumberChars + 1) + 8;
constexpr int linesPerRecord = 3;  // the driver's, the step routine's, the mass balance

// The signals that end a program from outside (Ctrl-C, a batch scheduler's
// time limit, a closed terminal, Ctrl-\): held back while a block is written.
class OutsideSignalsHeld {
 public:
  OutsideSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~OutsideSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  OutsideSignalsHeld(const OutsideSignalsHeld&) = delete;
  OutsideSignalsHeld& operator=(const OutsideSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Takes the file's exclusive lock without waiting; false with errno set when
// another open file holds it (EWOULDBLOCK) or it cannot be taken.
bool lockExclusively(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Length of the whole records at the start of `text` (bytes).
std::size_t wholeRecordBytes(const char* text, std::size_t length) {
  std::size_t whole = 0;
  int lineOfRecord = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && ++lineOfRecord == linesPerRecord) {
      lineOfRecord = 0;
      whole = i + 1;
    }
  }
  return whole;
}

}  // namespace

// " value" for each value: the free-format write puts a blank before every item.
inline char* OutputFile::putReal(char* at, float value, ColumnText& column) {
  *at++ = ' ';
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (bits == column.bits) {
    std::memcpy(at, column.text, sizeof column.text);
    return at + column.length;
  }
  char* end = formatReal(at, value);
  column.bits = bits;
  column.length = static_cast<std::uint8_t>(end - at);
  std::memcpy(column.text, at, sizeof column.text);
  return end;
}

template <std::size_t... I>
inline char* OutputFile::putReals(char* at, const float* values, ColumnText* columns, std::index_sequence<I...>) {
  ((at = putReal(at, values[I], columns[I])), ...);
  return at;
}

inline char* OutputFile::putInteger(char* at, int value, ColumnText& column) {
  *at++ = ' ';
  const auto bits = static_cast<std::uint32_t>(value);
  if (bits == column.bits) {
    std::memcpy(at, column.text, sizeof column.text);
    return at + column.length;
  }
  char* end = formatInteger(at, value);
  column.bits = bits;
  column.length = static_cast<std::uint8_t>(end - at);
  std::memcpy(column.text, at, sizeof column.text);
  return end;
}

OutputFile::OutputFile(const std::string& fileName)
    : fileName_(fileName), shownName_(shownFileName(fileName)), block_(new char[blockBytes + recordRoom]) {
  // Opening without truncation creates a missing file and leaves an existing one untouched.
  // A FIFO that no program reads is refused, not waited for without end.
  fd_ = openWithoutWaiting(fileName_, O_WRONLY | O_CREAT);
  if (fd_ < 0 && errno == ENXIO) {
    throw OutputError("cannot open the output file \"" + shownName_ +
                      "\": it is a FIFO that no program reads (none opened it within 2 seconds)");
  }
  if (fd_ < 0) fail("cannot open the output file", errno);
  struct stat status {};
  regularFile_ = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  // One writer at a time: a second run naming the same file would interleave
  // its records with this one's. The lock is taken before anything is
  // emptied or written, and lasts until the file is closed.
  if (regularFile_ && !lockExclusively(fd_)) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      throw OutputError("the output file \"" + shownName_ +
                        "\" is being written by another run: refusing to write it too");
    }
    fail("cannot lock the output file", error);
  }
}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  const int error = writeBlock();
  ::close(fd_);
  fd_ = -1;
  if (error != 0) {
    std::cerr << "pointsnow: cannot write the output file \"" << shownName_ << "\": " << std::strerror(error) << '\n';
  }
}

int OutputFile::writeBlock() {
  if (blockUsed_ == 0) return 0;
  const OutsideSignalsHeld held;
  if (!emptied_) {
    // The first records replace whatever the file held.
    if (regularFile_ && ::ftruncate(fd_, 0) != 0) return errno;
    emptied_ = true;
  }
  const char* at = block_.get();
  std::size_t left = blockUsed_;
  while (left > 0) {
    const ssize_t written = ::write(fd_, at, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // A full disk can take part of the block: keep its whole records, remove the cut one.
      if (regularFile_) {
        const auto reached = static_cast<std::size_t>(at - block_.get());
        wholeBytes_ += static_cast<long long>(wholeRecordBytes(block_.get(), reached));
        // Should this fail too, the write error is still the one to report.
        [[maybe_unused]] const int truncated = ::ftruncate(fd_, static_cast<off_t>(wholeBytes_));
      }
      blockUsed_ = 0;
      return error;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  wholeBytes_ += static_cast<long long>(blockUsed_);
  blockUsed_ = 0;
  return 0;
}

void OutputFile::writeRecord(const OutputRecord& record) {
  if (fd_ < 0) throw OutputError("cannot write the output file \"" + shownName_ + "\": it is closed");
  // Every column is written by code of its own (the list is unrolled), so that
  // whether its value repeats is foreseen column by column.
  constexpr std::size_t driverReals = driverColumnCount - 3;
  const float* reals = record.reals.data();
  char* at = block_.get() + blockUsed_;
  at = putInteger(at, record.year, columns_[0]);
  at = putInteger(at, record.month, columns_[1]);
  at = putInteger(at, record.day, columns_[2]);
  at = putReals(at, reals, &columns_[3], std::make_index_sequence<driverReals>());
  *at++ = '\n';
  at = putReals(at, reals + driverReals, &columns_[driverColumnCount], std::make_index_sequence<stepOutputCount>());
  *at++ = '\n';
  at = putReal(at, reals[driverReals + stepOutputCount], columns_[recordColumnCount - 1]);
  *at++ = '\n';
  blockUsed_ = static_cast<std::size_t>(at - block_.get());

  if (blockUsed_ >= blockBytes) {
    if (const int error = writeBlock(); error != 0) fail("cannot write the output file", error);
  }
}

void OutputFile::close() {
  if (fd_ < 0) return;
  const int writeError = writeBlock();
  if (writeError == 0 && regularFile_) {
    // Records written into a file whose name has gone (its folder removed
    // during the run) reach no one: that is a failed output, not a run.
    struct stat written {};
    struct stat named {};
    if (::fstat(fd_, &written) == 0 &&
        (::stat(fileName_.c_str(), &named) != 0 || named.st_dev != written.st_dev || named.st_ino != written.st_ino)) {
      blockUsed_ = 0;
      ::close(fd_);
      fd_ = -1;
      throw OutputError("the output file \"" + shownName_ +
                        "\" was removed during the run: the records written are lost");
    }
  }
  const int fd = fd_;
  fd_ = -1;
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  if (writeError != 0) fail("cannot write the output file", writeError);
  if (closeError != 0) fail("cannot write the output file", closeError);
}

void OutputFile::fail(const std::string& what, int error) {
  if (fd_ >= 0) {
    // The output is lost anyway; do not report the same failure again on the way out.
    blockUsed_ = 0;
    ::close(fd_);
    fd_ = -1;
  }
  throw OutputError(what + " \"" + shownName_ + "\": " + std::strerror(error));
}

}  // namespace pointsnow
