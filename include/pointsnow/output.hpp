// The output file of a run, as pointsnow writes it: a RecordSink that writes
// every record it receives (67 numbers as three lines, every real in the
// shortest form that reads back to the identical 4-byte float), so that a
// caller of the run object writes the same bytes the program writes.
//
// The file is created (empty) when the sink opens it, but an existing file is
// emptied only when the first record is written, so a run that writes no
// record leaves it as it was. A write error is an OutputError; a record it cut
// off is removed, so that the file holds whole records only.
#pragma once

#include <memory>
#include <string>

#include "pointsnow/errors.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/sinks.hpp"

namespace pointsnow {

class OutputFile;

class OutputFileSink : public RecordSink {
 public:
  // Opens the file, creating it if it does not exist. An OutputError when it cannot.
  explicit OutputFileSink(const std::string& fileName);
  // Closes the file if close() was not called (on the way out of a failed
  // run); a failure then is reported on standard error.
  ~OutputFileSink() override;
  OutputFileSink(const OutputFileSink&) = delete;
  OutputFileSink& operator=(const OutputFileSink&) = delete;

  void record(const OutputRecord& record) override;

  // Flushes and closes the file; an OutputError when that fails.
  void close();

 private:
  std::unique_ptr<OutputFile> file_;
};

}  // namespace pointsnow
