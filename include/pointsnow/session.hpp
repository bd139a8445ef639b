// A run session: what every front end does around the run object, in one
// place. It takes the inputs and a forcing source (a forcing file read record
// by record, or records in memory), skips the header's leading records and
// advances the start over them, or continues from a start state after its
// checks; it builds the run object with the sinks, opens the output file only
// once the run has passed its start-up checks, steps the records and names
// the source's line of a record the run refuses.
//
//   pointsnow::RunSession session(deck.inputs, pointsnow::ForcingSource::fromFile("forcing.dat"));
//   session.start({&console, nullptr, "out.dat"});     // or a RecordSink of the caller's
//   while (session.step()) { /* session.run().state(), ... */ }
//   session.finish();                                   // " TOTAL MASS BALANCE ERROR = ..."
//   session.close();
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/sinks.hpp"
#include "pointsnow/state.hpp"

namespace pointsnow {

// Where records in memory were read from, for the message of a record the
// run refuses ("forcing.dat:6: record 4, item 5 (diurnalRange): ...").
struct RecordOrigin {
  std::string fileName;        // as it was opened
  int skipped = 0;             // records the file skipped before the first of these
  std::span<const int> lines;  // line of each record; another count: no lines (the run's own message)
  // The input error that ended the records early (a record that could not be
  // be read): the session meets it after the last record. Empty: the file's end.
  std::string error;
};

// Records that are the rows of a table in memory (a DataFrame), not lines of
// a file: a refused record is named by its column, the column's unit and its
// row with the start of its step ("forcing column V (m/s), row 6 (2021-10-01
// 05:00): ...").
struct RecordTable {
  std::string name = "forcing";    // how messages name the table
  std::vector<std::string> units;  // each column's unit as the caller labels it, in the order of
                                   // forcingFields (an empty entry, or none: the model's unit)
};

// The forcing of a session.
// Changes each record as it is handed to the run, e.g. the perturbed
// forcing of an ensemble member; the source's records stay as they are.
class RecordTransform {
 public:
  virtual ~RecordTransform() = default;
  virtual ForcingRecord next(const ForcingRecord& record) = 0;
};

struct ForcingSource {
  // A forcing file, read as the run goes (memory stays constant however long
  // the file): its header replaces the inputs' header, and its skipped
  // records are read and discarded. Empty: the records below.
  std::string file;
  std::span<const ForcingRecord> records;  // records in memory: those after the header's skipped records
  RecordOrigin origin;                     // where they came from
  std::optional<RecordTable> table;        // or the table they are the rows of
  // The deck that names the file: a file that cannot be opened is named with
  // where a relative name was looked for (as readDeck names it).
  std::optional<DeckFiles> deck;
  RelativeNames relative = RelativeNames::fromWorkingDirectory;
  RecordTransform* transform = nullptr;  // nullptr: the records as they are (it must outlive the session)
  // Before the run starts, the whole forcing is read and a quantity wrong in
  // most records (as in another unit than the deck's: radiation in W/m2,
  // wind in km/h, precipitation in mm/hr) refused with an InputError naming
  // the unit that explains it. True: run the values as they are (the run's
  // own checks of each record, and its warnings, stay).
  bool acceptUnits = false;

  static ForcingSource fromFile(std::string fileName);
  static ForcingSource fromDeck(const DeckFiles& files, RelativeNames relative);
  // Records in memory (they must outlive the session).
  static ForcingSource fromRecords(std::span<const ForcingRecord> records, RecordOrigin origin = {});
  // The records of a series read from a file (the series must outlive the session).
  static ForcingSource fromSeries(const ForcingSeries& series);
};

// A run that continues a saved run: the state replaces the header's start
// time and initial state, and the first record is the step after the saved one.
struct StartState {
  std::optional<std::string> file;  // a state file, read after the forcing file's header
  std::optional<SavedState> state;  // or a state in memory
  static StartState fromFile(std::string fileName);
  static StartState of(SavedState state);
};

// Where the run's output goes.
struct SessionSinks {
  ConsoleSink* console = nullptr;  // nullptr: standard output
  RecordSink* records = nullptr;   // the caller's sink of the output records, or:
  // the output file, written as pointsnow writes it and opened once the run
  // has passed its start-up checks (a run refused at start-up leaves an
  // existing file as it was). Empty: none.
  std::string outputFile;
  WarningSink* warnings = nullptr;  // nullptr: standard error, "pointsnow: warning: ..."
  // The output file's records are formatted on a thread of its own while the
  // run goes on (the command line; not where every core already runs a member).
  bool outputOnThread = false;
};

class RunSession {
 public:
  // Start-up before the run object: the forcing file's header (a file
  // source); then the start state, read and checked against the inputs (a
  // state file names its line in a refusal), or, without one, the header's
  // skipped records read and discarded (a file source) and the start advanced
  // over them. `inputs.header` is the header as the forcing file gives it.
  // An InputError for bad input.
  RunSession(RunInputs inputs, ForcingSource forcing, std::optional<StartState> start = std::nullopt);
  ~RunSession();
  RunSession(RunSession&&) noexcept;
  RunSession& operator=(RunSession&&) noexcept;

  // Checks the forcing as a whole (unless the source accepts its units),
  // builds the run object, with its start-up checks (an InputError), then
  // opens the output file (an OutputError when it cannot).
  void start(SessionSinks sinks);

  // Runs the next record; false when the records are done. A record that
  // cannot be read or that the run refuses is an InputError naming the file,
  // the line and the record (the run's own message for records in memory
  // without lines); the model's stop is RunStopped.
  bool step();

  // The run's final console line; returns its mass-balance error (m).
  float finish();
  // Closes the forcing file and the output file (an OutputError when the
  // output cannot be written to the end).
  void close();

  Run& run();
  const Run& run() const;
  const RunInputs& inputs() const;         // the header as the file gives it, the start before the skipped records
  const std::string& forcingName() const;  // the forcing file as messages show it
  int lastRecordLine() const;              // line where the last record run begins; 0: none, or no lines

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pointsnow
