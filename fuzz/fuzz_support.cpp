/*
 * Gives the fuzz targets one scratch directory per process, made on first use, plus whole-file
 * access and a scoped change of working directory. The directory's path sits in one static object
 * shared by the function that makes it and the exit handler that deletes it; while it is empty,
 * nothing has been made. A failed write or directory change ends the process through checkFailed
 * instead of throwing.
 */
#include "fuzz/fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace pointsnow::fuzz {

namespace {

std::filesystem::path& scratchPath() {
  static std::filesystem::path path;
  return path;
}

void removeScratchDirectory() {
  std::error_code ignored;
  if (!scratchPath().empty()) std::filesystem::remove_all(scratchPath(), ignored);
}

}  // namespace

void checkFailed(std::string_view what, std::string_view details) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!details.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(details.size()), details.data());
  std::fflush(stderr);
  // abort runs no atexit handlers, so the scratch files stay on disk after a failed check.
  std::abort();
}

const std::filesystem::path& scratchDirectory() {
  std::filesystem::path& path = scratchPath();
  if (path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pointsnow-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) checkFailed("cannot make a scratch directory", pattern);
    path = pattern;
    // Registered after the static path is constructed, so at exit the handler runs before that
    // path is destroyed.
    std::atexit(removeScratchDirectory);
  }
  return path;
}

void writeWholeFile(const std::filesystem::path& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) checkFailed("cannot write a scratch file", path.string());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is tested first so that it runs even after a short write; it flushes buffered bytes, so
  // a full disk may show only here.
  if (std::fclose(file) != 0 || !written) checkFailed("cannot write a scratch file", path.string());
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  std::fclose(file);
  return text;
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory) {
  previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous_ < 0 || chdir(directory.c_str()) != 0)
    checkFailed("cannot enter the scratch directory", directory.string());
}

WorkingDirectory::~WorkingDirectory() {
  if (fchdir(previous_) != 0) checkFailed("cannot return to the working directory");
  close(previous_);
}

}  // namespace pointsnow::fuzz
