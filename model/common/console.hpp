// Console lines of the model (warnings, solver reports, the final mass
// balance), written by the free-format write convention: every line begins
// with one blank and its items are separated by blanks.
//
//   ConsoleLine(sink) << "Date: " << year << month << day;   // " Date:  2005 12 7"
//
// A line goes, whole and without its line end, to the sink of the run that
// writes it, so that runs on several threads keep their lines apart.
#pragma once

#include <string>
#include <string_view>

#include "pointsnow/sinks.hpp"

namespace pointsnow {

class ConsoleLine {
 public:
  // sink nullptr: the line goes to standard output.
  explicit ConsoleLine(ConsoleSink* sink) : sink_(sink), text_(" ") {}
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;
  ~ConsoleLine();  // hands the line to the sink

  ConsoleLine& operator<<(std::string_view item);
  ConsoleLine& operator<<(const char* item) { return *this << std::string_view(item); }
  ConsoleLine& operator<<(float item);
  ConsoleLine& operator<<(int item);

 private:
  void separate();
  ConsoleSink* sink_;
  std::string text_;
  bool first_ = true;
};

}  // namespace pointsnow
