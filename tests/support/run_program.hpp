// Runs a program as a user would, from a given working directory, and
// captures what it printed and its exit status; scratch directories and the
// files a test writes and reads, split into lines and words.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pointsnow::testing {

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` in `workingDir`, feeding `input` on standard input.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir, const std::string& input = "");

// A program started in the background, its standard input empty and its
// standard output and error written to files, for tests that signal it while
// it runs. The destructor kills and reaps a program still running.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingDir, const std::filesystem::path& outFile,
                    const std::filesystem::path& errFile);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  void signal(int signalNumber);
  // Waits for the end: the exit status, 128 + the signal's number when a signal ended it.
  int wait();

 private:
  int pid_ = -1;
  int status_ = -1;
};

// A fresh empty directory under the system's temporary directory, removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// The lines of a text (a last line without its line end included), and its
// blank-separated words.
std::vector<std::string> lines(const std::string& text);
std::vector<std::string> words(const std::string& text);

}  // namespace pointsnow::testing
