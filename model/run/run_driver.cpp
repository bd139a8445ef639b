#include "model/run/run_driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "model/common/console.hpp"
#include "model/run/deck_reader.hpp"
#include "pointsnow/deck.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/session.hpp"
#include "pointsnow/state.hpp"
#include "support/file_identity.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

// A state file is written at the end of the run: a folder it cannot be
// written into is refused before the run begins.
void checkStateFolder(const std::string& stateFile) {
  std::error_code ignored;
  if (std::filesystem::is_directory(stateFile, ignored)) {
    throw OutputError("cannot write the state file \"" + shownFileName(stateFile) +
                      "\": it is a folder (the state is a file of its own)");
  }
  std::filesystem::path folder = std::filesystem::path(stateFile).parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) != 0) {
    throw OutputError("cannot write the state file \"" + shownFileName(stateFile) + "\": " + std::strerror(errno));
  }
}

// The outputs may not be inputs: a run would read a file and then replace it.
void refuseOutputsOverInputs(const RunRequest& request, const DeckFiles& files) {
  std::vector<FileRole> outputs{{"the output file", files.output}};
  if (request.saveState) outputs.push_back({"the --save-state file", *request.saveState});
  std::vector<FileRole> inputs{{"the control file", files.control},
                               {"the forcing file", files.forcing},
                               {"the parameter file", files.param},
                               {"the site file", files.site},
                               {"the transmission-factor file", files.transmission}};
  if (request.startState) inputs.push_back({"the --start-state file", *request.startState});
  if (const auto refusal = outputOverInputRefusal(outputs, inputs)) throw InputError(*refusal);
}

bool stopRequested(const RunRequest& request) {
  return request.stop != nullptr && request.stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace

std::string askControlFileName(std::istream& in, ConsoleSink* console) {
  ConsoleLine(console) << "give filename of input files";
  if (console == nullptr) std::cout.flush();
  // A name is far shorter than a line may be; the read stops there, so that
  // an endless standard input (/dev/zero) ends.
  constexpr std::size_t longestName = 65536;
  std::string name;
  bool ended = true;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    ended = false;
    if (c == '\n') break;
    name.push_back(static_cast<char>(c));
    if (name.size() > longestName) {
      throw InputError("the typed control file name is longer than " + std::to_string(longestName) +
                       " bytes, far beyond any file name");
    }
  }
  if (ended) throw InputError("no control file name: the standard input ended before a name was typed");
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name;
}

RunOutcome runModel(const RunRequest& request, ConsoleSink* console) {
  // Start-up: the control file, the parameter, site and transmission-factor
  // files, the checks of their values, then the forcing file's header and the
  // start state or the skipped records.
  Deck deck = readDeckWithoutForcing(request.controlFile, RelativeNames::fromWorkingDirectory);
  refuseOutputsOverInputs(request, deck.files);
  deck.inputs.options = request.options;
  std::optional<StartState> start;
  if (request.startState) start = StartState::fromFile(*request.startState);
  ForcingSource forcing = ForcingSource::fromDeck(deck.files, RelativeNames::fromWorkingDirectory);
  forcing.acceptUnits = request.acceptUnits;
  RunSession session(std::move(deck.inputs), std::move(forcing), std::move(start));
  if (request.saveState) checkStateFolder(*request.saveState);
  session.start({console, nullptr, deck.files.output, nullptr, true});

  RunOutcome outcome;
  outcome.forcingFile = session.forcingName();
  // A stop request is looked at between steps; one that comes after the last
  // step does not make the run an interrupted one.
  bool interrupted = false;
  while (!(interrupted = stopRequested(request)) && session.step()) outcome.lastRecordLine = session.lastRecordLine();
  const Run& run = session.run();
  if (interrupted) {
    outcome.stoppedBy = request.stop->load();
    if (run.stepCount() == 0) {
      ConsoleLine(console) << "Run interrupted before the first step";
    } else {
      // The end of the last step: the date and hour of the output file's last record.
      const ClockTime& end = run.clock();
      ConsoleLine(console) << "Run interrupted after the step ending" << end.year << end.month << end.day << end.hour;
    }
  }

  outcome.MassError = session.finish();
  outcome.steps = run.stepCount();
  session.close();
  if (request.saveState) writeStateFile(run.save(), *request.saveState);
  return outcome;
}

}  // namespace pointsnow
