// Helpers shared by the fuzz targets: a failed expectation that ends the
// process, a scratch directory for the files a target writes, and whole-file
// writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace pointsnow::fuzz {

// Prints "fuzz check failed: <what>" and the details on standard error and
// aborts, so that libFuzzer keeps the input and the replay test fails.
[[noreturn]] void checkFailed(std::string_view what, std::string_view details = {});

inline void check(bool condition, std::string_view what, std::string_view details = {}) {
  if (!condition) checkFailed(what, details);
}

// A directory of this process for the files the targets write, made on first
// use under $TMPDIR (or /tmp) and removed with its content when the process ends.
const std::filesystem::path& scratchDirectory();

// Replaces the file's content with `text`.
void writeWholeFile(const std::filesystem::path& path, std::string_view text);

// The file's bytes, or an empty text when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// Makes `directory` the working directory for the lifetime of the object and
// then returns to the one before, also on the way out of an exception.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& directory);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  int previous_ = -1;  // descriptor of the directory to return to
};

}  // namespace pointsnow::fuzz
