/*
 * Replaces a file's content in one step. The text goes to a new, uniquely named file in the
 * target's own folder, because a rename can't cross file systems, and takes the target's name only
 * after write, fsync and close have all succeeded. Devices and pipes are written directly instead.
 * Failures come back as text, not exceptions.
 */
#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& what, const std::string& fileName, int error) {
  return what + " \"" + shownFileName(fileName) + "\": " + std::strerror(error);
}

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

std::string writeFileAtomically(const std::string& fileName, std::string_view content) {
  struct stat status {};
  const bool exists = ::stat(fileName.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return failure("cannot write", fileName, EISDIR);
  if (exists && !S_ISREG(status.st_mode)) {
    // A device or a pipe: renaming a file over it would replace it.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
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
    // Only a name already taken is worth another random suffix; any other error ends the loop at
    // once.
    if (fd < 0 && (errno != EEXIST || attempt > 100))
      return failure("cannot create a temporary file for", fileName, errno);
  }
  int error = writeAll(fd, content);
  // The first error is the one kept, and close runs regardless so the descriptor isn't leaked.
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
