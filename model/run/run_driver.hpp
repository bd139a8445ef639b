// The program's run of a deck of files: start-up from the control file and
// the files it names, one step per forcing record through the run object,
// the output file, and the final console line with the total mass-balance
// error; optionally continued from a saved state, and saving the state at
// the end.
#pragma once

#include <atomic>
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
  bool acceptUnits = false;               // run a forcing wrong in most records as it is
  // Becomes the number of a signal when the program is asked to stop (by a
  // signal handler, or another thread): the run then ends after the step in
  // progress. nullptr: the run goes to the end of the forcing file.
  const std::atomic<int>* stop = nullptr;
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets the stop request");

struct RunOutcome {
  float MassError = 0.0f;  // running mass-balance error of the last step (m)
  int stoppedBy = 0;       // the stop request that ended the run early; 0: every record was run
  long long steps = 0;     // steps run, those of the saved run continued included
  // Where the last record run begins, for a message about where to continue
  // (0: no record was run).
  std::string forcingFile;  // as messages show it
  int lastRecordLine = 0;
};

// Runs the deck, writes the output file and the console lines (nullptr:
// standard output), and returns how the run ended. Before anything is
// written, refuses an output (the output file, the state file to save) that
// is one of the inputs (the control file, the files it names, the start
// state) with an InputError. Throws InputError for bad or missing input,
// OutputError when the output file or the state file cannot be written, and
// RunStopped when the model stops the run; the output file keeps every record
// written before.
//
// A stop request ends the run after the step in progress as a run ends at the
// end of the forcing file, with " Run interrupted after the step ending
// <year> <month> <day> <hour>" (the end of the last step run) before the
// total mass-balance error, the records of every step run in the output file
// and, when asked for, the state after the last of them.
RunOutcome runModel(const RunRequest& request, ConsoleSink* console = nullptr);

}  // namespace pointsnow
