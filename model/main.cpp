// pointsnow: point model of a seasonal snowpack under a forest canopy.
//   pointsnow [--conserve-mass] [--accept-units] [--start-state FILE] [--save-state FILE] [control-file]
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <new>

#include "model/run/command_line.hpp"
#include "model/run/run_driver.hpp"
#include "pointsnow/errors.hpp"
#include "support/out_of_memory.hpp"
#include "support/quoted_text.hpp"

namespace {

constexpr int exitOnSignalBase = 128;  // a run ended by a signal exits with 128 + its number

// The first SIGINT or SIGTERM asks the run to stop after the step in
// progress; a second ends the program at once (the output file holds whole
// records only at any moment).
std::atomic<int> stopSignal{0};

extern "C" void onStopSignal(int signal) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) _exit(exitOnSignalBase + signal);
}

// Caught also when the program was started with them ignored, as a script
// starts its background jobs with SIGINT: a request to stop a run always
// gets the ending with whole records and the saved state.
void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

// Where an interrupted run stands, on standard error: how to go on from it.
void reportInterruption(const pointsnow::RunOutcome& outcome, const pointsnow::RunRequest& request) {
  std::cerr << "pointsnow: interrupted by " << signalName(outcome.stoppedBy);
  if (outcome.lastRecordLine > 0) {
    std::cerr << " after the record on line " << outcome.lastRecordLine << " of " << outcome.forcingFile;
  } else {
    std::cerr << " before the first record of " << outcome.forcingFile;
  }
  std::cerr << ": the output file holds the steps run";
  if (request.saveState) {
    std::cerr << ", \"" << pointsnow::shownFileName(*request.saveState)
              << "\" the state to continue from (--start-state) with the records after it";
  }
  std::cerr << '\n';
}

// The console lines reached standard output; when they did not (a pipe whose
// reader has gone, a full disk), says so on standard error.
bool consoleWritten() {
  std::cout.flush();
  if (std::cout) return true;
  std::cerr << "pointsnow: cannot write the console lines to standard output (a closed pipe or a full disk)\n";
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace pointsnow;
  // A file-size limit (ulimit -f) and a pipe whose reader has gone make the
  // writes fail with an error the run reports (status 3, whole records, no
  // temporary file left), instead of ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const CommandLine line = parseCommandLine({argv + 1, static_cast<std::size_t>(argc - 1)});
    if (line.action == CommandLine::Action::help) {
      std::cout << usageText();
      return exitSuccess;
    }
    if (line.action == CommandLine::Action::version) {
      std::cout << versionText() << '\n';
      return exitSuccess;
    }
    RunRequest request;
    request.controlFile = line.controlFile ? *line.controlFile : askControlFileName(std::cin);
    request.options = line.options;
    request.startState = line.startState;
    request.saveState = line.saveState;
    request.acceptUnits = line.acceptUnits;
    // From here on an interruption ends the run with whole records (before,
    // at the prompt, nothing has been written).
    catchStopSignals();
    request.stop = &stopSignal;
    const RunOutcome outcome = runModel(request);
    if (!consoleWritten()) return exitOutputFailed;
    if (outcome.stoppedBy != 0) {
      reportInterruption(outcome, request);
      return exitOnSignalBase + outcome.stoppedBy;
    }
    return exitSuccess;
  } catch (const RunStopped&) {
    if (!consoleWritten()) return exitOutputFailed;
    return exitModelStopped;  // the model has printed its reason on the console
  } catch (const InputError& error) {
    std::cerr << "pointsnow: " << printableMessage(error.what()) << '\n';
    return exitBadInput;
  } catch (const OutputError& error) {
    std::cerr << "pointsnow: " << printableMessage(error.what()) << '\n';
    return exitOutputFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << "pointsnow: " << outOfMemoryText << '\n';
    return exitOutOfMemory;
  }
}
