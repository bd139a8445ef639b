// Holds what the model writes on its console (the solvers' reports, the
// carried-temperature messages) for the lifetime of the object, instead of
// letting it reach standard output.
#pragma once

#include <sstream>
#include <string>

#include "model/common/console.hpp"

namespace pointsnow::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() { redirectConsole(&stream_); }
  ~ConsoleCapture() { redirectConsole(nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

}  // namespace pointsnow::testing
