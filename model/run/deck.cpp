// Reading a deck: the control file, the small input files and the forcing
// file, in the order of the program's start-up, so that a deck with several
// faults is refused for the same one whichever reads it.
#include "pointsnow/deck.hpp"

#include <filesystem>

#include "model/common/quoted_text.hpp"
#include "model/run/clock.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/input_files.hpp"

namespace pointsnow {

namespace {

std::string resolved(const std::string& name, const std::string& controlFile, RelativeNames relative) {
  if (relative == RelativeNames::fromWorkingDirectory) return name;
  const std::filesystem::path path(name);
  if (path.is_absolute()) return name;
  const std::filesystem::path folder = std::filesystem::path(controlFile).parent_path();
  if (folder.empty()) return name;
  return (folder / path).string();
}

}  // namespace

Deck readDeckWithoutForcing(const std::string& controlFile, RelativeNames relative) {
  const ControlFile control = readControlFile(controlFile);
  Deck deck;
  deck.files.control = controlFile;
  deck.files.forcing = resolved(control.forcingFile, controlFile, relative);
  deck.files.output = resolved(control.outputFile, controlFile, relative);
  deck.files.param = resolved(control.paramFile, controlFile, relative);
  deck.files.site = resolved(control.siteFile, controlFile, relative);
  deck.files.transmission = resolved(control.transmissionFile, controlFile, relative);

  RunInputs& in = deck.inputs;
  in.radiationOption = control.radiationOption;
  in.names = {shownFileName(deck.files.param), shownFileName(deck.files.site), shownFileName(deck.files.forcing),
              shownFileName(deck.files.transmission)};
  readParamFile(in.params, deck.files.param, ModelParams::count);
  readSiteFile(in.site, deck.files.site, SiteVars::count, in.geometry);
  readTransmissionFile(in.transmission, deck.files.transmission);
  checkSupportedInputs(in.params, in.names.paramFile, in.site, in.geometry, in.names.siteFile);
  return deck;
}

Deck readDeck(const std::string& controlFile, RelativeNames relative) {
  Deck deck = readDeckWithoutForcing(controlFile, relative);
  ForcingFile forcing(deck.files.forcing);
  deck.inputs.header = forcing.readHeader();
  return deck;
}

ForcingSeries readForcingSeries(const std::string& forcingFile) {
  ForcingSeries series;
  series.fileName = forcingFile;
  ForcingFile file(forcingFile);
  series.header = file.readHeader();
  for (int n = 0; n < series.header.skipCount; ++n) {
    file.skipRecord(series.header.groundHeatOption);
    advanceClock(series.header.start, series.header.dt);
    ++series.skipped;
  }
  ForcingRecord record;
  try {
    while (file.readRecord(record)) {
      series.records.push_back(record);
      series.lines.push_back(file.recordLine());
    }
  } catch (const InputError& error) {
    series.error = error.what();
  }
  series.records.shrink_to_fit();
  series.lines.shrink_to_fit();
  return series;
}

std::string refusalMessage(const ForcingSeries& series, long long recordIndex, const RecordRefused& refusal) {
  const std::size_t index = static_cast<std::size_t>(recordIndex - 1);
  const int line = index < series.lines.size() ? series.lines[index] : 0;
  return recordItemMessage(shownFileName(series.fileName), line, series.skipped + recordIndex, refusal.item,
                           refusal.problem);
}

}  // namespace pointsnow
