// The program's run of a deck of files: start-up from the control file and
// the files it names, one step per forcing record through the run object,
// the output file, and the final console line with the total mass-balance
// error; optionally continued from a saved state, and saving the state at
// the end.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "model/common/records.hpp"
#include "pointsnow/sinks.hpp"

namespace pointsnow {

// Shows the prompt " give filename of input files" on the console and returns
// the whole typed line (trailing blanks and a CR removed). The end of the
// input before a line is an InputError.
std::string askControlFileName(std::istream& in, ConsoleSink* console = nullptr);

struct RunRequest {
  std::string controlFile;
  ModelOptions options;
  std::optional<std::string> startState;  // continue from this state file
  std::optional<std::string> saveState;   // write the state after the last step to this file
};

// Runs the deck, writes the output file and the console lines (nullptr:
// standard output), and returns the final mass-balance error (m). Throws
// InputError for bad or missing input, OutputError when the output file or
// the state file cannot be written, and RunStopped when the model stops the
// run; the output file keeps every record written before.
float runModel(const RunRequest& request, ConsoleSink* console = nullptr);

}  // namespace pointsnow
