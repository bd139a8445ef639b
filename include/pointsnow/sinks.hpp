// Where a run hands what it produces: the output record of every step and
// every console line. A caller chooses them; a run keeps nothing of its own
// that another run could see.
#pragma once

#include <string_view>

#include "pointsnow/records.hpp"

namespace pointsnow {

// Receives the console lines of a run, one call per line, without the line
// end; each line begins with one blank, as the program prints it.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void line(std::string_view text) = 0;
};

// Receives the warnings of a run about values that are possible but seldom,
// one call per warning, without the line end.
class WarningSink {
 public:
  virtual ~WarningSink() = default;
  virtual void warning(std::string_view text) = 0;
};

// Receives the output record of every step, in step order.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void record(const OutputRecord& record) = 0;
};

}  // namespace pointsnow
