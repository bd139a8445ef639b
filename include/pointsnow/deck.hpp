// A deck: the control file and the files it names, read into the inputs of a
// run. The forcing file's header belongs to the inputs; its records are read
// as a stream by the program and into memory here, where many runs share
// them.
#pragma once

#include <string>
#include <vector>

#include "pointsnow/errors.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow {

// The five files a control file names, and the control file itself, as the
// deck opens them.
struct DeckFiles {
  std::string control;
  std::string forcing;
  std::string output;
  std::string param;
  std::string site;
  std::string transmission;
};

// Where the relative file names of a control file are taken from.
enum class RelativeNames {
  fromWorkingDirectory,  // as the program does
  fromControlFolder,     // from the control file's own folder (the same for a control file in the current folder)
};

struct Deck {
  DeckFiles files;
  RunInputs inputs;  // names: the files' names; header: the forcing file's
};

// Reads the control file, the parameter, site and transmission-factor files
// and the forcing file's header, and checks the values as a run does at
// start-up. An InputError naming the file, the line and the value otherwise.
Deck readDeck(const std::string& controlFile, RelativeNames relative = RelativeNames::fromWorkingDirectory);

// The records of a forcing file in memory.
struct ForcingSeries {
  std::string fileName;
  // The header as the file gives it: `start` is that of the first skipped
  // record (a RunSession advances it over them, see session.hpp).
  ForcingHeader header;
  int skipped = 0;                     // records read and discarded before the first (skipCount)
  std::vector<ForcingRecord> records;  // the records after the skipped ones
  std::vector<int> lines;              // line of the first value of each record
  // A record that cannot be read ends the series: the run's input error
  // there (empty when the file ended, also inside a record, which is not used).
  std::string error;
};

// Reads the header, the skipped records and every record. An InputError for
// the header and the skipped records; a later record that cannot be read ends
// the series with `error`.
ForcingSeries readForcingSeries(const std::string& forcingFile);

}  // namespace pointsnow
