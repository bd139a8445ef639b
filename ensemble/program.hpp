// The program pointsnow-ensemble: the members file, the base deck and the
// observations read and checked before anything is written, the refusal of
// outputs that are inputs, the members run on their threads with a progress
// line and the handling of SIGINT and SIGTERM, and the summary written whole.
#pragma once

#include "ensemble/command_line.hpp"

namespace pointsnow::ensemble {

// Runs the ensemble the command line asks for and returns the exit status;
// messages go to standard error.
int runProgram(const CommandLine& line);

}  // namespace pointsnow::ensemble
