// Fuzz target: the start-up of pointsnow and a short run on an arbitrary
// input deck, through the same entry point the program calls.
//
// Input layout: the parts between NUL bytes are, in order, the control,
// parameter, site, transmission-factor and forcing files (a part that is not
// there is a missing file), then optionally the content an earlier run left in
// the output file, and a seventh part of any content that switches on the
// mass-conserving option. The forcing file is cut to its first lines, which
// bounds the run. A control file that names a file outside the scratch
// directory (a name with a slash) is not run, nor a time step so short that
// the 24-hour histories would be very long (legal, but slow to set up).
//
// Expected outcomes: a complete run, an InputError, an OutputError, or the
// model stopping the run (RunStopped). Any other exception, a crash, a hang,
// a leak or undefined behaviour is a finding. Checked after every run: the
// output file holds the earlier content untouched or whole records only
// (three lines, 67 numbers each, the first three integers); a complete run
// ends the console with the total mass-balance error, which is the last
// record's column 67; a stopped run ends it with the model's reason.
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "model/common/console.hpp"
#include "model/run/forcing_file.hpp"
#include "model/run/input_files.hpp"
#include "model/run/output_file.hpp"
#include "model/run/run_driver.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow::fuzz {

namespace {

namespace fs = std::filesystem;

// The run's console lines as the program prints them.
struct ConsoleText : ConsoleSink {
  void line(std::string_view text_) override { text.append(text_).push_back('\n'); }
  std::string text;
};

constexpr std::string_view inputFileNames[] = {"control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"};
constexpr std::size_t inputFileCount = std::size(inputFileNames);
constexpr std::size_t forcingPart = 4;
constexpr std::size_t earlierOutputPart = 5;
constexpr std::size_t conserveMassPart = 6;

constexpr std::size_t maxForcingLines = 64;  // header and records of the forcing file kept
constexpr float hoursPerDay = 24.0f;         // (hr)
constexpr float maxStepsPerDay = 10000.0f;   // longest 24-hour histories run (entries)

constexpr std::string_view totalLine = " TOTAL MASS BALANCE ERROR =";
constexpr std::string_view stopLine = " FMELT is NEGATIVE!";
constexpr std::string_view nonFiniteStopEnd = ": the run stops";

// Columns of the values a run carries from step to step and reports as its
// result (counted from 1): Ub, SWE, tausn, Tave, Ts, CumP, CumE, CumMelt,
// SWEc, MassError. A run accepted and reported as a success never holds one
// that is not a finite number (the refreezing depths may be infinite when the
// liquid holding capacity is 0, which switches their rule off).
constexpr std::size_t carriedColumns[] = {17, 18, 19, 30, 31, 32, 33, 34, 57, 67};

bool isCarriedColumn(std::size_t column) {
  for (const std::size_t carried : carriedColumns) {
    if (carried == column) return true;
  }
  return false;
}

std::vector<std::string_view> splitAtNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = all.find('\0', begin);
    parts.push_back(all.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return parts;
}

std::string_view firstLines(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < count && end != std::string_view::npos; ++line) {
    end = text.find('\n', end);
    if (end != std::string_view::npos) ++end;
  }
  return end == std::string_view::npos ? text : text.substr(0, end);
}

std::string_view lastLine(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return start == std::string_view::npos ? text : text.substr(start + 1);
}

bool isInputFile(const std::string& name) {
  for (const std::string_view input : inputFileNames) {
    if (name == input) return true;
  }
  return false;
}

// Checks that `text` is whole output records and returns the last record's
// column 67 (none when there is no record).
std::optional<float> checkWholeRecords(std::string_view text) {
  std::size_t lines = 0;
  std::size_t numbers = 0;
  float lastMassError = 0.0f;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    check(end != std::string_view::npos, "the output ends inside a line", text.substr(pos));
    const std::string_view line = text.substr(pos, end - pos);
    check(!line.empty() && line.front() == ' ', "an output line does not begin with a blank", line);
    ++lines;
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      if (at == line.size()) break;
      std::size_t stop = at;
      while (stop < line.size() && line[stop] != ' ') ++stop;
      const std::string_view number = line.substr(at, stop - at);
      const char* first = number.data();
      const char* last = first + number.size();
      if (numbers % recordColumnCount < 3) {
        int value = 0;
        const auto [ptr, error] = std::from_chars(first, last, value);
        check(error == std::errc() && ptr == last, "a date column is not an integer", number);
      } else {
        float value = 0.0f;
        const auto [ptr, error] = std::from_chars(first, last, value);
        check(error == std::errc() && ptr == last, "an output column is not a real number", number);
        if (isCarriedColumn(numbers % recordColumnCount + 1)) {
          check(std::isfinite(value), "a carried value of an output record is not a finite number", line);
        }
        lastMassError = value;
      }
      ++numbers;
      at = stop;
    }
    pos = end + 1;
  }
  check(numbers % recordColumnCount == 0, "the output is not a whole number of records", text);
  check(lines == 3 * (numbers / recordColumnCount), "a record is not three lines", text);
  if (numbers == 0) return std::nullopt;
  return lastMassError;
}

// Removes `name` if it is a file (never a directory: the name may be "." or "..").
void removeIfFile(const std::string& name) {
  std::error_code ignored;
  if (fs::is_regular_file(fs::symlink_status(name, ignored))) fs::remove(name, ignored);
}

bool sameFloat(float a, float b) { return (a != a && b != b) || std::memcmp(&a, &b, sizeof a) == 0; }

enum class Outcome { complete, inputError, outputError, stopped };

}  // namespace

int fuzzStartUp(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = splitAtNul(data, size);
  static const fs::path directory = scratchDirectory() / "startup";
  fs::create_directories(directory);
  WorkingDirectory inScratch(directory);

  for (std::size_t n = 0; n < inputFileCount; ++n) {
    const std::string name(inputFileNames[n]);
    removeIfFile(name);
    if (n >= parts.size()) continue;
    writeWholeFile(name, n == forcingPart ? firstLines(parts[n], maxForcingLines) : parts[n]);
  }

  ControlFile control;
  try {
    control = readControlFile("control.dat");
  } catch (const InputError&) {
    return 0;  // the run would refuse the same control file
  }
  for (const std::string* name :
       {&control.forcingFile, &control.outputFile, &control.paramFile, &control.siteFile, &control.transmissionFile}) {
    if (name->find('/') != std::string::npos) return 0;
  }
  try {
    ForcingFile forcing(control.forcingFile);
    const ForcingHeader header = forcing.readHeader();
    if (!(hoursPerDay / header.dt <= maxStepsPerDay)) return 0;
  } catch (const InputError&) {
    // The run meets the same error.
  }

  const bool outputIsInput = isInputFile(control.outputFile);
  std::optional<std::string> earlierOutput;
  if (!outputIsInput) {
    removeIfFile(control.outputFile);
    std::error_code ignored;
    // (A name that cannot be a file, such as "..", gets no earlier content.)
    if (parts.size() > earlierOutputPart && !fs::exists(control.outputFile, ignored)) {
      std::ofstream file(control.outputFile, std::ios::binary);
      file << parts[earlierOutputPart];
      if (file.flush()) earlierOutput = std::string(parts[earlierOutputPart]);
    }
  }
  ModelOptions options;
  options.conserveMass = parts.size() > conserveMassPart;

  ConsoleText console;
  Outcome outcome = Outcome::complete;
  float MassError = 0.0f;
  try {
    RunRequest request;
    request.controlFile = "control.dat";
    request.options = options;
    MassError = runModel(request, &console).MassError;
  } catch (const InputError& error) {
    outcome = Outcome::inputError;
    check(*error.what() != '\0', "an input error without a message");
  } catch (const OutputError& error) {
    outcome = Outcome::outputError;
    check(*error.what() != '\0', "an output error without a message");
  } catch (const RunStopped&) {
    outcome = Outcome::stopped;
  }

  const std::string& text = console.text;
  if (outcome == Outcome::complete) {
    check(lastLine(text).substr(0, totalLine.size()) == totalLine, "a complete run without the final line", text);
  }
  if (outcome == Outcome::stopped) {
    const std::string_view reason = lastLine(text);
    const bool nonFinite = reason.size() > nonFiniteStopEnd.size() && reason.ends_with(nonFiniteStopEnd) &&
                           reason.find(" is not a finite number after step ") != std::string_view::npos;
    check(reason == stopLine || nonFinite, "a stopped run without its reason", text);
  }

  if (!outputIsInput) {
    std::error_code error;
    if (fs::is_regular_file(control.outputFile, error)) {
      const std::string output = readWholeFile(control.outputFile);
      if (!(earlierOutput && output == *earlierOutput)) {
        const std::optional<float> last = checkWholeRecords(output);
        check(!earlierOutput || last.has_value(), "the earlier output was lost without a record written");
        if (outcome == Outcome::complete && last) {
          check(sameFloat(*last, MassError), "the last record's mass-balance error is not the run's");
        }
      }
    }
    removeIfFile(control.outputFile);
  }
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzStartUp(data, size);
}
#endif
