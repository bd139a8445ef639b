#include "model/common/console.hpp"

#include <iostream>

#include "model/common/number_format.hpp"

namespace pointsnow {

namespace {
std::ostream* consoleStream = nullptr;
}

std::ostream& console() { return consoleStream != nullptr ? *consoleStream : std::cout; }

void redirectConsole(std::ostream* stream) { consoleStream = stream; }

ConsoleLine::~ConsoleLine() {
  text_.push_back('\n');
  console() << text_;
}

void ConsoleLine::separate() {
  if (!first_) text_.push_back(' ');
  first_ = false;
}

ConsoleLine& ConsoleLine::operator<<(std::string_view item) {
  separate();
  text_.append(item);
  return *this;
}

ConsoleLine& ConsoleLine::operator<<(float item) {
  separate();
  appendReal(text_, item);
  return *this;
}

ConsoleLine& ConsoleLine::operator<<(int item) {
  separate();
  appendInteger(text_, item);
  return *this;
}

}  // namespace pointsnow
