// Reading a deck: the control file, the small input files and the forcing
// file, in the order of the program's start-up, so that a deck with several
// faults is refused for the same one whichever reads it.
#include "pointsnow/deck.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "model/run/deck_notes.hpp"
#include "model/run/deck_reader.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/input_files.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

// Joins a relative name to the control file's folder: "met.dat" named in "runs/a.ctl" becomes
// "met.dat" under "runs". The result is not normalised, and it stays relative when the control
// file's own path is relative.
std::string resolved(const std::string& name, const std::string& controlFile, RelativeNames relative) {
  if (relative == RelativeNames::fromWorkingDirectory) return name;
  const std::filesystem::path path(name);
  if (path.is_absolute()) return name;
  const std::filesystem::path folder = std::filesystem::path(controlFile).parent_path();
  if (folder.empty()) return name;
  return (folder / path).string();
}

// A name that reads as a number, as the first values of a forcing file do.
bool looksLikeNumber(const std::string& name) {
  // Without this test an empty name would pass, since strtod then leaves end at the terminating
  // null.
  if (name.empty()) return false;
  char* end = nullptr;
  (void)std::strtod(name.c_str(), &end);
  // The whole name has to be consumed: "12.5" passes, while "12.dat" stops at the "d" and does
  // not.
  return end != nullptr && *end == '\0';
}

// Reads one of the deck's files; a file that cannot be opened is named with
// the note of cannotOpenNote.
template <class Read>
void readNamed(const DeckFiles& files, const std::string& name, RelativeNames relative, Read read) {
  try {
    read();
  } catch (const InputError& error) {
    const std::string message = error.what();
    // The kind of error is recognised by the opening words of its message, so the readers' wording
    // must keep this prefix. Other input errors go on unchanged.
    if (message.rfind("cannot open the ", 0) != 0) throw;
    throw InputError(message + cannotOpenNote(files, name, relative));
  }
}

}  // namespace

// Picks one explanation, the most telling first: a forcing file given as the control file, then a
// relative name looked up in a folder the user may not expect. The result is empty when neither
// applies, so callers can append it unconditionally.
std::string cannotOpenNote(const DeckFiles& files, const std::string& name, RelativeNames relative) {
  const std::filesystem::path written[] = {files.forcing, files.output, files.param, files.site, files.transmission};
  bool allNumbers = true;
  std::string numbers;
  for (std::size_t n = 0; n < std::size(written); ++n) {
    // The names may already carry the control file's folder, so only the last part is tested:
    // "runs/12.5" counts as "12.5".
    const std::string text = written[n].filename().string();
    allNumbers = allNumbers && looksLikeNumber(text);
    numbers += (n == 0 ? "" : n + 1 == std::size(written) ? " and " : ", ") + quotedText(text);
  }
  if (allNumbers) {
    return " (" + shownFileName(files.control) +
           " looks like a forcing file, not a control file: the five file names it " + "gives, " + numbers +
           ", are numbers; a control file names the forcing, output, parameter, site and " +
           "transmission-factor files, then gives the radiation option)";
  }
  if (std::filesystem::path(name).is_absolute()) return "";
  const std::filesystem::path folder = std::filesystem::path(files.control).parent_path();
  std::error_code failed;
  // When both folders are the same, the choice of folder cannot explain the failure. If the
  // comparison itself fails, equivalent returns false and the note is still given.
  if (folder.empty() || std::filesystem::equivalent(folder, ".", failed)) return "";
  if (relative == RelativeNames::fromControlFolder)
    return " (relative names in a control file are taken from the control file's folder)";
  const std::filesystem::path here = std::filesystem::current_path(failed);
  return " (looked for in the current directory" + (failed ? std::string() : ", " + shownFileName(here.string())) +
         ": relative names in a control file are taken from the current directory, not from the folder " +
         shownFileName(folder.string()) + " of the control file)";
}

// Only the opening is inside the try block; errors met later while reading the header do not get
// the note.
ForcingFile openForcingFile(const DeckFiles& files, RelativeNames relative) {
  try {
    return ForcingFile(files.forcing);
  } catch (const InputError& error) {
    throw InputError(error.what() + cannotOpenNote(files, files.forcing, relative));
  }
}

// Resolves all five names but reads only the parameter, site and transmission-factor files; the
// forcing and output files are left unopened.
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
  // The paths are complete before the first read because cannotOpenNote examines all five of them,
  // whichever file failed.
  const DeckFiles& files = deck.files;
  readNamed(files, files.param, relative, [&] { readParamFile(in.params, files.param, ModelParams::count); });
  readNamed(files, files.site, relative, [&] { readSiteFile(in.site, files.site, SiteVars::count, in.geometry); });
  readNamed(files, files.transmission, relative, [&] { readTransmissionFile(in.transmission, files.transmission); });
  // Runs after the reads because it judges the parameters, site values and geometry they fill in.
  checkSupportedInputs(in.params, in.names.paramFile, in.site, in.geometry, in.names.siteFile);
  return deck;
}

Deck readDeck(const std::string& controlFile, RelativeNames relative) {
  Deck deck = readDeckWithoutForcing(controlFile, relative);
  ForcingFile forcing = openForcingFile(deck.files, relative);
  deck.inputs.header = forcing.readHeader();
  return deck;
}

// Failures in opening, in the header or in the skipped records are thrown to the caller. A faulty
// later record instead ends the series: if the fourth is bad, the first three are kept and the
// message goes into series.error.
ForcingSeries readForcingSeries(const std::string& forcingFile) {
  ForcingSeries series;
  series.fileName = forcingFile;
  ForcingFile file(forcingFile);
  series.header = file.readHeader();
  for (int n = 0; n < series.header.skipCount; ++n) {
    file.skipRecord(series.header.groundHeatOption);
    ++series.skipped;
  }
  ForcingRecord record;
  try {
    while (file.readRecord(record)) {
      // Both vectors grow together, so lines[n] always belongs to records[n].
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

}  // namespace pointsnow
