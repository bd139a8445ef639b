// The command line of pointsnow-ensemble:
//   pointsnow-ensemble [--conserve-mass] [--threads N] [--outputs DIR] [--observed FILE] [--accept-units]
//                      CONTROL MEMBERS SUMMARY
// Options come before the file names; "--" ends the options.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace pointsnow::ensemble {

// Exit statuses of pointsnow-ensemble.
constexpr int exitAllOk = 0;
constexpr int exitSomeNotOk = 1;     // a member stopped or failed
constexpr int exitBadInput = 2;      // a wrong command line, members file, base deck or observation file
constexpr int exitOutputFailed = 3;  // an output cannot be written
constexpr int exitSignalBase = 128;  // + the signal that interrupted the ensemble

constexpr unsigned maxThreads = 1024;

struct CommandLine {
  enum class Action { run, help, version };
  Action action = Action::run;
  bool conserveMass = false;
  unsigned threads = 0;  // 0: every core
  std::string outputsDir;
  std::optional<std::string> observed;
  std::string control;
  std::string members;
  std::string summary;
  bool acceptUnits = false;  // --accept-units: no check of the forcing as a whole
};

// The arguments after the program name. A usage error is an InputError.
CommandLine parseCommandLine(std::span<const char* const> args);

std::string usageText();
std::string versionText();  // "pointsnow-ensemble <version>"

}  // namespace pointsnow::ensemble
