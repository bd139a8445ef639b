// Failures that end a run. A program maps each to a message on standard
// error (or the model's own console line) and an exit status.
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

// A forcing record that the run refuses although every value was read: a
// value its options cannot work with (a negative diurnal range where the
// radiation is estimated from it). `record` counts the run's records from 1,
// `item` the record's values from 1; the message reads
//   <forcing>: record 4, item 5 (diurnalRange): <problem>
// A reader of forcing files names the file and the line of the record instead.
class RecordRefused : public InputError {
 public:
  RecordRefused(const std::string& message, long long recordNumber, int itemNumber, const std::string& what)
      : InputError(message), record(recordNumber), item(itemNumber), problem(what) {}
  long long record;
  int item;
  std::string problem;
};

// An output cannot be opened or written (a full disk, say).
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

// The model itself stops the run after printing its own console line (a
// negative melt outflow). Output already written is kept.
class RunStopped : public std::runtime_error {
 public:
  explicit RunStopped(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace pointsnow
