#include "model/run/run_driver.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "model/common/console.hpp"
#include "model/common/file_roles.hpp"
#include "model/common/quoted_text.hpp"
#include "model/run/clock.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/output_file.hpp"
#include "pointsnow/deck.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/state.hpp"

namespace pointsnow {

namespace {

// Hands the run's records to the output file once it is open: the file is
// opened after the run's start-up checks.
class OutputAfterStartUp : public RecordSink {
 public:
  void record(const OutputRecord& record) override { file->writeRecord(record); }
  OutputFile* file = nullptr;
};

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
  refuseOutputsOverInputs(outputs, inputs);
}

bool stopRequested(const RunRequest& request) {
  return request.stop != nullptr && request.stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace

std::string askControlFileName(std::istream& in, ConsoleSink* console) {
  ConsoleLine(console) << "give filename of input files";
  if (console == nullptr) std::cout.flush();
  std::string name;
  if (!std::getline(in, name))
    throw InputError("no control file name: the standard input ended before a name was typed");
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name;
}

RunOutcome runModel(const RunRequest& request, ConsoleSink* console) {
  // Start-up: the control file, the parameter, site and transmission-factor
  // files, the checks of their values, then the forcing file's header.
  Deck deck = readDeckWithoutForcing(request.controlFile, RelativeNames::fromWorkingDirectory);
  refuseOutputsOverInputs(request, deck.files);
  RunInputs& inputs = deck.inputs;
  inputs.options = request.options;
  ForcingFile forcingFile(deck.files.forcing);
  inputs.header = forcingFile.readHeader();

  std::optional<SavedState> from;
  if (request.startState) {
    // The saved state replaces the header's start time and initial state,
    // and the first record is the step after the saved one.
    from = readStateFile(*request.startState);
    checkStateFits(*from, inputs, shownFileName(*request.startState));
  } else {
    ClockTime& start = inputs.header.start;
    for (int n = 0; n < inputs.header.skipCount; ++n) {
      forcingFile.skipRecord(inputs.header.groundHeatOption);
      advanceClock(start, inputs.header.dt);
    }
  }
  if (request.saveState) checkStateFolder(*request.saveState);

  OutputAfterStartUp records;
  Run run = from ? Run(inputs, *from, {&records, console}) : Run(inputs, {&records, console});
  OutputFile output(deck.files.output);
  records.file = &output;

  RunOutcome outcome;
  outcome.forcingFile = forcingFile.fileName();
  ForcingRecord record;
  // A stop request is looked at between steps; one that comes after the last
  // step does not make the run an interrupted one.
  bool interrupted = false;
  while (!(interrupted = stopRequested(request)) && forcingFile.readRecord(record)) {
    try {
      run.step(record);
      outcome.lastRecordLine = forcingFile.recordLine();
    } catch (const RecordRefused& refused) {
      forcingFile.refuseRecordItem(refused.item, refused.problem);
    }
  }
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

  outcome.MassError = run.finish();
  outcome.steps = run.stepCount();
  forcingFile.close();
  output.close();
  if (request.saveState) writeStateFile(run.save(), *request.saveState);
  return outcome;
}

}  // namespace pointsnow
