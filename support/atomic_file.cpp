#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& what, const std::string& fileName, int error) {
  return what + " \"" + shownFileName(fileName) + "\": " + std::strerror(error);
}

// How long the other end of a FIFO is waited for: 200 tries 10 ms apart (2 s).
constexpr int fifoPatienceTries = 200;
constexpr long fifoPatienceStep = 10000000;  // ns

// Writes all of `content` to the open descriptor; the error number, or 0.
int writeAll(int fd, std::string_view content) {
  const char* at = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a signal
    // before any byte was written just repeats the call.
    const ssize_t written = ::write(fd, at, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

int openWithoutWaiting(const std::string& fileName, int flags, mode_t mode) {
  const bool forReading = (flags & O_ACCMODE) == O_RDONLY;
  int fd = ::open(fileName.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  // A FIFO for writing opens only once a program reads it: the other end is
  // waited for a moment (a reader started beside this program), and not
  // past the first signal.
  for (int tried = 0; fd < 0 && errno == ENXIO && !forReading && tried < fifoPatienceTries; ++tried) {
    const timespec pause{0, fifoPatienceStep};
    if (::nanosleep(&pause, nullptr) != 0) break;
    fd = ::open(fileName.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  }
  if (fd < 0) return -1;
  struct stat status {};
  if (forReading && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
    // A FIFO for reading: its writer is waited for as long (it reads as
    // empty after that, or after a signal).
    pollfd waiting{fd, POLLIN, 0};
    ::poll(&waiting, 1, fifoPatienceTries * (fifoPatienceStep / 1000000));
  }
  const int kept = ::fcntl(fd, F_GETFL);
  if (kept < 0 || ::fcntl(fd, F_SETFL, kept & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string writeFileAtomically(const std::string& fileName, std::string_view content) {
  struct stat status {};
  const bool exists = ::stat(fileName.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return failure("cannot write", fileName, EISDIR);
  if (exists && !S_ISREG(status.st_mode)) {
    // A device or a pipe: renaming a file over it would replace it. It is
    // written as a stream; a FIFO nobody reads is refused, not waited for.
    const int fd = openWithoutWaiting(fileName, O_WRONLY | O_TRUNC);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(status.st_mode)) {
      return "cannot write \"" + shownFileName(fileName) +
             "\": it is a FIFO that no program reads (none opened it within 2 seconds)";
    }
    if (fd < 0) return failure("cannot open", fileName, errno);
    const int error = writeAll(fd, content);
    if (::close(fd) != 0 && error == 0) return failure("cannot write", fileName, errno);
    if (error != 0) return failure("cannot write", fileName, error);
    return {};
  }
  // A symbolic link keeps pointing where it did: the file it names is replaced.
  std::error_code ignored;
  const fs::path target = exists ? fs::canonical(fileName, ignored) : fs::path(fileName);
  std::random_device random;
  fs::path partial;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::string suffix = ".";
    suffix.append(std::to_string(::getpid())).append("-").append(std::to_string(random())).append(".partial");
    partial = target;
    partial += suffix;
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100))
      return failure("cannot create a temporary file for", fileName, errno);
  }
  // A new file gets the mode the umask leaves of 0666 (open did that); a
  // replaced one keeps its own, so that a file made private stays private.
  int error = exists && ::fchmod(fd, status.st_mode & 07777) != 0 ? errno : 0;
  if (error == 0) error = writeAll(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(partial.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    fs::remove(partial, ignored);
    return failure("cannot write", fileName, error);
  }
  return {};
}

}  // namespace pointsnow
