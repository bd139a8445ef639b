#include "model/run/output_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <system_error>

#include "pointsnow/errors.hpp"
#include "support/atomic_file.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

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

// More than one processor may run the process: a second thread runs beside
// the first (on a single one it would only take turns with it).
bool severalProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return true;
  return CPU_COUNT(&allowed) > 1;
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

char* OutputFile::putRecord(char* at, const OutputRecord& record) {
  // Every column is written by code of its own (the list is unrolled), so that
  // whether its value repeats is foreseen column by column.
  constexpr std::size_t driverReals = driverColumnCount - 3;
  const float* reals = record.reals.data();
  at = putInteger(at, record.year, columns_[0]);
  at = putInteger(at, record.month, columns_[1]);
  at = putInteger(at, record.day, columns_[2]);
  at = putReals(at, reals, &columns_[3], std::make_index_sequence<driverReals>());
  *at++ = '\n';
  at = putReals(at, reals + driverReals, &columns_[driverColumnCount], std::make_index_sequence<stepOutputCount>());
  *at++ = '\n';
  at = putReal(at, reals[driverReals + stepOutputCount], columns_[recordColumnCount - 1]);
  *at++ = '\n';
  return at;
}

void OutputFile::formatChunk(Chunk& chunk) {
  char* at = chunk.text.get();
  for (std::size_t n = 0; n < chunk.recordCount; ++n) at = putRecord(at, chunk.records[n]);
  chunk.textBytes = static_cast<std::size_t>(at - chunk.text.get());
}

OutputFile::OutputFile(const std::string& fileName, bool onThread)
    : fileName_(fileName), shownName_(shownFileName(fileName)), onThread_(onThread) {
  for (Chunk& chunk : chunks_) chunk.text.reset(new char[chunkRecords * recordRoom]);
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
  if (fd_ < 0) {
    stopFormatting(true);
    return;
  }
  // The records still held: the chunk being filled, and those not yet written.
  int error = 0;
  try {
    if (chunks_[handed_ % chunkCount].recordCount > 0) handOver(true);
  } catch (const OutputError& failed) {
    std::cerr << "pointsnow: " << failed.what() << '\n';
    return;
  }
  stopFormatting(false);
  error = writeFormatted();
  ::close(fd_);
  fd_ = -1;
  if (error != 0) {
    std::cerr << "pointsnow: cannot write the output file \"" << shownName_ << "\": " << std::strerror(error) << '\n';
  }
}

void OutputFile::formatLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    toFormat_.wait(lock, [this] { return abandoned_ || formatted_ < handed_ || ending_; });
    if (abandoned_ || formatted_ == handed_) return;
    Chunk& chunk = chunks_[formatted_ % chunkCount];
    lock.unlock();
    formatChunk(chunk);
    lock.lock();
    ++formatted_;
    wasFormatted_.notify_one();
  }
}

void OutputFile::stopFormatting(bool abandon) {
  if (!formatter_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    abandoned_ = abandon;
  }
  toFormat_.notify_one();
  formatter_.join();
}

int OutputFile::writeFormatted() {
  for (;;) {
    Chunk* chunk = nullptr;
    {
      const std::lock_guard lock(mutex_);
      if (written_ == formatted_) return 0;
      chunk = &chunks_[written_ % chunkCount];
    }
    // The formatting thread does not touch a formatted chunk until it is written and filled again.
    if (const int error = writeBlock(*chunk); error != 0) return error;
    const std::lock_guard lock(mutex_);
    ++written_;
  }
}

int OutputFile::writeBlock(Chunk& chunk) {
  const std::size_t length = chunk.textBytes;
  chunk.recordCount = 0;
  chunk.textBytes = 0;
  if (length == 0) return 0;
  const OutsideSignalsHeld held;
  if (!emptied_) {
    // The first records replace whatever the file held.
    if (regularFile_ && ::ftruncate(fd_, 0) != 0) return errno;
    emptied_ = true;
  }
  const char* text = chunk.text.get();
  const char* at = text;
  std::size_t left = length;
  while (left > 0) {
    const ssize_t written = ::write(fd_, at, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // A full disk can take part of the block: keep its whole records, remove the cut one.
      if (regularFile_) {
        const auto reached = static_cast<std::size_t>(at - text);
        wholeBytes_ += static_cast<long long>(wholeRecordBytes(text, reached));
        // Should this fail too, the write error is still the one to report.
        [[maybe_unused]] const int truncated = ::ftruncate(fd_, static_cast<off_t>(wholeBytes_));
      }
      return error;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  wholeBytes_ += static_cast<long long>(length);
  return 0;
}

void OutputFile::handOver(bool last) {
  if (onThread_ && !last) {
    // One attempt: the thread runs from the first chunk on, or the run's thread formats them all.
    onThread_ = false;
    if (severalProcessors()) startFormatter();
  }
  if (formatter_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      ++handed_;
    }
    toFormat_.notify_one();
  } else {
    formatChunk(chunks_[handed_ % chunkCount]);
    const std::lock_guard lock(mutex_);
    ++handed_;
    ++formatted_;
  }
  // Write what is formatted, and wait for the next chunk to be free.
  for (;;) {
    if (const int error = writeFormatted(); error != 0) fail("cannot write the output file", error);
    std::unique_lock lock(mutex_);
    if (handed_ - written_ < chunkCount) return;
    wasFormatted_.wait(lock, [this] { return formatted_ > written_; });
  }
}

void OutputFile::startFormatter() {
  // The thread that formats, with every signal blocked (it inherits the mask it starts with).
  sigset_t every;
  sigset_t previous;
  sigfillset(&every);
  pthread_sigmask(SIG_BLOCK, &every, &previous);
  try {
    formatter_ = std::thread(&OutputFile::formatLoop, this);
  } catch (const std::system_error&) {
    // No thread to be had: the run's thread formats the chunks itself.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void OutputFile::writeRecord(const OutputRecord& record) {
  if (fd_ < 0) throw OutputError("cannot write the output file \"" + shownName_ + "\": it is closed");
  Chunk& chunk = chunks_[handed_ % chunkCount];
  chunk.records[chunk.recordCount++] = record;
  if (chunk.recordCount == chunkRecords) handOver(false);
}

void OutputFile::close() {
  if (fd_ < 0) return;
  if (chunks_[handed_ % chunkCount].recordCount > 0) handOver(true);
  stopFormatting(false);
  const int writeError = writeFormatted();
  if (writeError == 0 && regularFile_) {
    // Records written into a file whose name has gone (its folder removed
    // during the run) reach no one: that is a failed output, not a run.
    struct stat written {};
    struct stat named {};
    if (::fstat(fd_, &written) == 0 &&
        (::stat(fileName_.c_str(), &named) != 0 || named.st_dev != written.st_dev || named.st_ino != written.st_ino)) {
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
  // The output is lost anyway: the records not yet written are dropped, and
  // the same failure is not reported again on the way out.
  stopFormatting(true);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  throw OutputError(what + " \"" + shownName_ + "\": " + std::strerror(error));
}

}  // namespace pointsnow
