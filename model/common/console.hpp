// Console lines of the model (warnings, solver reports, the final mass
// balance), written by the free-format write convention: every line begins
// with one blank and its items are separated by blanks.
//
//   ConsoleLine() << "Date: " << year << month << day;   // " Date:  2005 12 7"
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace pointsnow {

// Where console lines go: standard output unless a caller (a test) redirects it.
std::ostream& console();
void redirectConsole(std::ostream* stream);  // nullptr restores standard output

class ConsoleLine {
 public:
  ConsoleLine() : text_(" ") {}
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;
  ~ConsoleLine();  // writes the line and a line end

  ConsoleLine& operator<<(std::string_view item);
  ConsoleLine& operator<<(const char* item) { return *this << std::string_view(item); }
  ConsoleLine& operator<<(float item);
  ConsoleLine& operator<<(int item);

 private:
  void separate();
  std::string text_;
  bool first_ = true;
};

}  // namespace pointsnow
