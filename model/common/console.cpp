/*
 * Collects items into one string and emits it whole when the object is destroyed.
 */
#include "model/common/console.hpp"

#include <iostream>

#include "model/common/number_format.hpp"

namespace pointsnow {

ConsoleLine::~ConsoleLine() {
  if (sink_ != nullptr) {
    sink_->line(text_);
    return;
  }
  // Only standard output needs the line end; sinks receive the text without it.
  text_.push_back('\n');
  std::cout << text_;
}

void ConsoleLine::separate() {
  // The text already starts with a blank, so "a" then "b" gives " a b".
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
