#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "model/run/deck_notes.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/forcing_units.hpp"
#include "model/run/output_file.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/session.hpp"
#include "support/date_text.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

// Hands the run's records to the output file once it is open: the file is
// opened after the run's start-up checks.
class OutputAfterStartUp : public RecordSink {
 public:
  // Needs file to be set: it stays null while the run object is being built, so a record may
  // arrive only after start() has opened the output.
  void record(const OutputRecord& record) override { file->writeRecord(record); }
  OutputFile* file = nullptr;
};

// "forcing column V (m/s), row 6 (2021-10-01 05:00): problem": a refused
// record of a table in memory, by its column, the column's unit, its row
// (from 1) and the start of its step.
std::string tableRowMessage(const RecordTable& table, std::size_t row, int item, const ClockTime& start,
                            const std::string& problem) {
  const auto column = static_cast<std::size_t>(item - 1);
  const ForcingField& field = forcingFields.at(column);
  const std::string unit =
      column < table.units.size() && !table.units[column].empty() ? table.units[column] : std::string(field.unit);
  const long minutes = std::lround(start.hour * 60.0f);
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02ld:%02ld", minutes / 60 % 100, minutes % 60);
  return table.name + " column " + std::string(field.name) + " (" + unit + "), row " + std::to_string(row + 1) + " (" +
         dateText(start.year, start.month, start.day) + " " + clock + "): " + problem;
}

}  // namespace

ForcingSource ForcingSource::fromFile(std::string fileName) {
  ForcingSource source;
  source.file = std::move(fileName);
  return source;
}

ForcingSource ForcingSource::fromDeck(const DeckFiles& files, RelativeNames relative) {
  ForcingSource source = fromFile(files.forcing);
  source.deck = files;
  source.relative = relative;
  return source;
}

// The source keeps a view of the records, not a copy: the caller's array has to stay alive and in
// place until the last step.
ForcingSource ForcingSource::fromRecords(std::span<const ForcingRecord> records, RecordOrigin origin) {
  ForcingSource source;
  source.records = records;
  source.origin = std::move(origin);
  return source;
}

ForcingSource ForcingSource::fromSeries(const ForcingSeries& series) {
  // An error in the series is carried along, not thrown here, so the records ahead of it still
  // run.
  return fromRecords(series.records, {series.fileName, series.skipped, series.lines, series.error});
}

StartState StartState::fromFile(std::string fileName) {
  StartState start;
  start.file = std::move(fileName);
  return start;
}

StartState StartState::of(SavedState state) {
  StartState start;
  start.state = std::move(state);
  return start;
}

struct RunSession::Impl {
  RunInputs inputs;
  ForcingSource source;
  std::optional<ForcingFile> file;  // a file source
  std::string forcingName;          // as messages show it
  std::optional<SavedState> from;
  // The run is given this member's address. It stays valid when the session is moved, because only
  // the pointer to Impl changes hands.
  OutputAfterStartUp afterStartUp;
  std::optional<Run> run;
  std::optional<OutputFile> output;
  std::size_t next = 0;  // next record in memory
  // Line of the last record that ran through; a step that throws leaves it unchanged, and it is 0
  // for records without line numbers.
  int lastLine = 0;
  ForcingRecord record;

  bool stepFromFile();
  bool stepFromMemory();
  void checkUnits() const;
  void stepWith(const ForcingRecord& given, RecordPlace place);
};

// Runs one record, as the source's transform (if any) hands it on.
void RunSession::Impl::stepWith(const ForcingRecord& given, RecordPlace place) {
  if (source.transform != nullptr) {
    run->step(source.transform->next(given), place);
  } else {
    run->step(given, place);
  }
}

RunSession::RunSession(RunInputs inputs, ForcingSource forcing, std::optional<StartState> start)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.inputs = std::move(inputs);
  s.source = std::move(forcing);
  // A reference into the inputs: a header read from the file replaces the caller's, and the state
  // checks and the run then see the new one.
  ForcingHeader& header = s.inputs.header;
  if (!s.source.file.empty()) {
    try {
      s.file.emplace(s.source.file);
    } catch (const InputError& error) {
      if (!s.source.deck) throw;
      throw InputError(error.what() + cannotOpenNote(*s.source.deck, s.source.file, s.source.relative));
    }
    s.forcingName = s.file->fileName();
    header = s.file->readHeader();
  } else {
    s.forcingName = shownFileName(s.source.origin.fileName);
  }
  if (start && start->file) {
    s.from = readStateFile(*start->file);
    checkStateFits(*s.from, s.inputs, shownFileName(*start->file));
    checkStateStart(*s.from, s.inputs, shownFileName(*start->file));
  } else if (start) {
    s.from = start->state;  // checked by the run object too
    if (s.from) {
      checkStateFits(*s.from, s.inputs, "the saved state", false);
      checkStateStart(*s.from, s.inputs, "the saved state");
    }
  } else {
    // The first record run is the one after the skipped ones: the start
    // advances over them.
    if (s.file) {
      // Only a file still stands before the skipped records. A span in memory begins with the
      // first record to run, but the start time moves on in both cases.
      for (int n = 0; n < header.skipCount; ++n) s.file->skipRecord(header.groundHeatOption);
    }
    header.start = firstRecordStart(header);
  }
}

// Defaulted here and not in the class, because unique_ptr can delete an Impl only where its type
// is complete.
RunSession::~RunSession() = default;
RunSession::RunSession(RunSession&&) noexcept = default;
RunSession& RunSession::operator=(RunSession&&) noexcept = default;

// The whole forcing before the run: the records in memory, or those of the
// forcing file read by a reader of its own (the run's reader stays where it
// is). A record that cannot be read ends the check there; the run meets it
// at its step, as before. A forcing that is not a regular file (a pipe, a
// device) can be read only once: it is not judged.
void RunSession::Impl::checkUnits() const {
  const ClockTime start = from ? from->clock : inputs.header.start;
  if (!file) {
    checkForcingUnits(inputs, start, source.records, {forcingName, source.origin.lines, source.origin.skipped});
    return;
  }
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(source.file, ignored)) return;
  ForcingUnitsCheck check(inputs, start);
  ForcingFile again(source.file);
  const ForcingHeader header = again.readHeader();
  if (!from) {
    for (int n = 0; n < header.skipCount; ++n) again.skipRecord(header.groundHeatOption);
  }
  ForcingRecord read;
  try {
    while (again.readRecord(read)) check.add(read, {again.recordLine(), again.recordNumber()});
  } catch (const InputError&) {
    // The run refuses that record when it comes to it.
  }
  again.close();
  if (std::string refusal = check.refusal(forcingName); !refusal.empty()) throw InputError(refusal);
}

void RunSession::start(SessionSinks sinks) {
  Impl& s = *impl_;
  if (!s.source.acceptUnits) s.checkUnits();
  RecordSink* records = sinks.outputFile.empty() ? sinks.records : &s.afterStartUp;
  const RunSinks runSinks{records, sinks.console, sinks.warnings};
  if (s.from) {
    s.run.emplace(s.inputs, *s.from, runSinks);
  } else {
    s.run.emplace(s.inputs, runSinks);
  }
  if (!sinks.outputFile.empty()) {
    s.output.emplace(sinks.outputFile, sinks.outputOnThread);
    s.afterStartUp.file = &*s.output;
  }
}

bool RunSession::Impl::stepFromFile() {
  if (!file->readRecord(record)) return false;
  try {
    stepWith(record, {file->recordLine(), file->recordNumber()});
  } catch (const RecordRefused& refused) {
    file->refuseRecordItem(refused.item, refused.problem);
  }
  lastLine = file->recordLine();
  return true;
}

bool RunSession::Impl::stepFromMemory() {
  const std::span<const ForcingRecord> records = source.records;
  const RecordOrigin& origin = source.origin;
  if (next == records.size()) {
    if (!origin.error.empty()) throw InputError(origin.error);
    return false;
  }
  const std::size_t index = next++;
  const bool withLines = origin.lines.size() == records.size();
  try {
    stepWith(records[index], {withLines ? origin.lines[index] : 0, origin.skipped + static_cast<long long>(index) + 1});
  } catch (const RecordRefused& refused) {
    if (source.table) {
      throw InputError(tableRowMessage(*source.table, index, refused.item, run->clock(), refused.problem));
    }
    if (!withLines) throw;
    throw InputError(recordItemMessage(forcingName, origin.lines[index],
                                       origin.skipped + static_cast<long long>(index) + 1, refused.item,
                                       refused.problem));
  }
  lastLine = withLines ? origin.lines[index] : 0;
  return true;
}

bool RunSession::step() { return impl_->file ? impl_->stepFromFile() : impl_->stepFromMemory(); }

float RunSession::finish() { return impl_->run->finish(); }

void RunSession::close() {
  Impl& s = *impl_;
  if (s.file) s.file->close();
  if (s.output) s.output->close();
}

Run& RunSession::run() { return *impl_->run; }
const Run& RunSession::run() const { return *impl_->run; }
const RunInputs& RunSession::inputs() const { return impl_->inputs; }
const std::string& RunSession::forcingName() const { return impl_->forcingName; }
int RunSession::lastRecordLine() const { return impl_->lastLine; }

}  // namespace pointsnow
