// Failures that end a run. The program's main maps each to a message on
// standard error (or the model's own console line) and an exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace pointsnow {

// Bad or missing input: a file that cannot be opened, a value that cannot be
// converted, a file that ends too early, a value the model cannot work with.
// The message names the file, the line and what was expected, e.g.
//   forcing.dat:1234: item 6 (QsiObs): expected a real number, found "n/a"
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// The output file cannot be opened or written (a full disk, say).
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

// The model itself stops the run after printing its own console line (a
// negative melt outflow). Output already written is kept.
class RunStopped : public std::runtime_error {
 public:
  RunStopped(const std::string& reason, int exitStatus) : std::runtime_error(reason), status(exitStatus) {}
  int status;
};

}  // namespace pointsnow
