// The command line of pointsnow:
//   pointsnow [--conserve-mass] [--accept-units] [--start-state FILE] [--save-state FILE] [control-file]
// Options come before the control file name; "--" ends the options.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "model/common/records.hpp"

namespace pointsnow {

// Exit statuses of pointsnow.
constexpr int exitSuccess = 0;
constexpr int exitModelStopped = 1;  // the model stopped the run (a negative melt outflow)
constexpr int exitBadInput = 2;      // bad or missing input, or a usage error
constexpr int exitOutputFailed = 3;  // the output file cannot be opened or written

struct CommandLine {
  enum class Action { run, help, version };
  Action action = Action::run;
  std::optional<std::string> controlFile;  // none: ask on the console
  ModelOptions options;
  std::optional<std::string> startState;  // --start-state FILE
  std::optional<std::string> saveState;   // --save-state FILE
  bool acceptUnits = false;               // --accept-units: no check of the forcing as a whole
};

// The arguments after the program name. A usage error is an InputError.
CommandLine parseCommandLine(std::span<const char* const> args);

// What --help prints.
std::string usageText();

// What --version prints: "pointsnow <version>".
std::string versionText();

}  // namespace pointsnow
